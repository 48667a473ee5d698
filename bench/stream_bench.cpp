// Streaming, each case beside a baseline in this binary: the message codec over the in-process
// loopback beside memcpy of the same bytes, changes applied on the peer over a Unix-domain socket
// pair beside raw write/read of the same byte stream, and what a stalled peer costs the writer.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <varnel/Varnel.h>

#include <Zun/SocketConnection>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Zun::Ptr;
using Zun::NboAttrLog::MsgHeader;

constexpr int kBatch = 1000;                           // messages per iteration
constexpr MsgHeader kHeader{{3, 0}, 263, 0, 4, 0, 0};  // an unsigned attribute: 32-byte frames
constexpr unsigned kFrameBytes = Zun::NboAttrLog::frameOverhead + 4;

// kBatch unsigned messages written by the encoder and read back by the decoder, in the same ring.
void BM_LoopbackEncodeDecode(benchmark::State& state) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("bench.loop.a", "bench.loop.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  unsigned sum = 0;
  for (auto _ : state) {
    for (unsigned i = 0; i < kBatch; ++i) {
      Zun::NboAttrLog::Out::Frame frame(out, kHeader);
      out << i;
      frame.commit();
    }
    MsgHeader h;
    unsigned n;
    while (in->nextMsgHeader(h, n)) sum += in->nextU32();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kBatch * kFrameBytes);
}

// The same bytes, message by message, copied into a ring of the same size and out of it again.
void BM_LoopbackMemcpy(benchmark::State& state) {
  std::vector<unsigned char> ring(256 * 1024 + 1), message(kFrameBytes, 7), copy(kFrameBytes);
  std::size_t write = 0, read = 0;
  for (auto _ : state) {
    for (unsigned i = 0; i < kBatch; ++i) {
      if (write + kFrameBytes > ring.size()) write = 0;
      std::memcpy(ring.data() + write, message.data(), kFrameBytes);
      write += kFrameBytes;
      benchmark::ClobberMemory();
    }
    for (unsigned i = 0; i < kBatch; ++i) {
      if (read + kFrameBytes > ring.size()) read = 0;
      std::memcpy(copy.data(), ring.data() + read, kFrameBytes);
      read += kFrameBytes;
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kBatch * kFrameBytes);
}

// An origin on one end of a socket pair and its mirror on the other.
struct SocketStream {
  explicit SocketStream(unsigned capacity = Zun::SocketConnection::defaultCapacity) {
    auto [first, second] = Zun::SocketConnection::pair("bench.socket.a", "bench.socket.b", capacity);
    a = first;
    b = second;
    a->streamEntity(origin, Zun::streamFlag::enabled);
    until([&] {
      return static_cast<bool>(
          mirror = Zun::ptr_cast<Redundancy::RedundancyStatus>(b->demuxer()->mirror("bench")));
    });
  }
  // Polls both ends until done() holds; a benchmark that does not get there is broken.
  template <class F>
  void until(F const& done) const {
    for (long i = 0; !done(); ++i) {
      if (i > 10'000'000) throw std::runtime_error("the peer did not get there");
      a->poll(0);
      b->poll(0);
    }
  }
  Ptr<Zun::SocketConnection> a, b;
  Ptr<Redundancy::RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("bench");
  Ptr<Redundancy::RedundancyStatus> mirror;
};

// kBatch changes of one attribute, each written, carried and applied to the mirror.
void BM_SocketChangesApplied(benchmark::State& state) {
  SocketStream s;
  unsigned v = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) s.origin->activeCellIdIs(++v);
    s.until([&] { return s.mirror->activeCellId() == v; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The byte stream of those kBatch changes written to a socket pair and read on the other end, in
// the chunks the transport uses.
void BM_SocketRawBytes(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) < 0) throw std::runtime_error("socketpair");
  std::vector<unsigned char> stream(kBatch * kFrameBytes, 7), chunk(16 * 1024);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < stream.size();) {
      std::size_t const n = std::min<std::size_t>(32 * 1024, stream.size() - sent);
      sent += static_cast<std::size_t>(::write(fds[0], stream.data() + sent, n));
    }
    for (std::size_t got = 0; got < stream.size();) {
      got +=
          static_cast<std::size_t>(::read(fds[1], chunk.data(), std::min(chunk.size(), stream.size() - got)));
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// 10^6 changes of one attribute while the peer reads nothing and the output is full: the counters
// give what the writer owes the peer afterwards (target: one message) and how much its queue grew.
void BM_StalledPeerMillionChanges(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SocketStream s(2 * Zun::NboAttrLog::maxFrameBytes);
    Ptr<Zun::NboAttrLog::Out> const out = s.a->nboAttrLogOut();
    unsigned v = 0;
    while (out->hasSufficientBuffer() || s.a->flush() > 0) s.origin->activeCellIdIs(++v);  // fills the path
    unsigned const frames = out->framesCommitted(), queued = s.a->pendingOutputBytes();
    state.ResumeTiming();
    for (int i = 0; i < 1'000'000; ++i) {
      s.origin->activeCellIdIs(++v);
      if (i % 1024 == 0) s.a->poll(0);
    }
    state.PauseTiming();
    state.counters["queue_growth_bytes"] = s.a->pendingOutputBytes() - queued;
    s.until([&] { return s.mirror->activeCellId() == v; });
    state.counters["owed_bytes"] = (out->framesCommitted() - frames) * kFrameBytes;
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_LoopbackEncodeDecode);
BENCHMARK(BM_LoopbackMemcpy);
BENCHMARK(BM_SocketChangesApplied);
BENCHMARK(BM_SocketRawBytes);
BENCHMARK(BM_StalledPeerMillionChanges)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
