// Streaming, each case beside a baseline in this binary: the message codec over the in-process
// loopback beside memcpy of the same bytes and beside Protocol Buffers, the whole road of a change
// (setter, message, apply, observer) beside the same road through Protocol Buffers, changes applied
// on the peer over a Unix-domain socket pair beside raw write/read of the same byte stream, many
// entities on one connection beside one, and what a stalled peer costs the writer.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <varnel/Varnel.h>

#include <Zun/SocketConnection>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "road.h"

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
    for (unsigned i = 0; i < kBatch; ++i) out->messageIs(kHeader, i);  // as a scalar slot writes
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

// The same changes serialised by Protocol Buffers into one buffer and parsed back.
void BM_LoopbackProtobuf(benchmark::State& state) {
  std::vector<unsigned char> buffer(kBatch * 16);
  varnelbench::Change change;
  unsigned sum = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    for (unsigned i = 0; i < kBatch; ++i) {
      road::changeIs(change, 3, 263, i);
      at += road::changeAppend(change, buffer.data() + at);
    }
    for (std::size_t read = 0; read < at;) {
      read += road::changeParse(change, buffer.data() + read, at - read);
      sum += change.value();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kBatch * kFrameBytes);
}

// The whole road in one process: the eight scalars changed on the origin, each message applied to
// the mirror through its setter, the mirror's observer called; over the in-process pipes.
constexpr unsigned kRoadRounds = kBatch / road::kScalars;

void BM_WholeRoadVarnel(benchmark::State& state) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("bench.road.a", "bench.road.b");
  Ptr<Redundancy::RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("bench");
  a->demuxer()->streamEntity(origin, Zun::streamFlag::enabled);
  a->demuxer()->serviceFlowOuts();
  b->demuxer()->processInput();
  auto const mirror = Zun::ptr_cast<Redundancy::RedundancyStatus>(b->demuxer()->mirror("bench"));
  if (!mirror) throw std::runtime_error("no mirror");
  Ptr<road::Watch> const watch = new road::Watch;
  watch->isRegisteredNotifieeIs(true);
  watch->notifierIs(mirror);
  unsigned round = 0;
  for (auto _ : state) {
    for (unsigned r = 0; r < kRoadRounds; ++r) road::changeAll(*origin, ++round);
    b->demuxer()->processInput();
  }
  if (watch->applied != static_cast<std::uint64_t>(state.iterations()) * kBatch) throw std::runtime_error("changes lost");
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same road through Protocol Buffers: a held value compared and stored, the change serialised,
// parsed, applied to the receiving state and its observer called.
void BM_WholeRoadProtobuf(benchmark::State& state) {
  std::vector<unsigned char> buffer(kBatch * 16);
  varnelbench::Change out, in;
  unsigned held[road::kScalars] = {};
  road::Mirror m;
  unsigned round = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    for (unsigned r = 0; r < kRoadRounds; ++r) {
      ++round;
      for (int k = 0; k < road::kScalars; ++k) {
        unsigned const v = road::valueOf(k, round);
        if (held[k] == v) continue;
        held[k] = v;
        road::changeIs(out, 3, road::kIds[k], v);
        at += road::changeAppend(out, buffer.data() + at);
      }
    }
    for (std::size_t read = 0; read < at;) {
      read += road::changeParse(in, buffer.data() + read, at - read);
      m.apply(in.attr(), in.value());
    }
  }
  if (m.applied != static_cast<std::uint64_t>(state.iterations()) * kBatch) throw std::runtime_error("changes lost");
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Polls both ends until done() holds; a benchmark that does not get there is broken.
template <class F>
void untilBoth(Zun::SocketConnection& a, Zun::SocketConnection& b, F const& done) {
  for (long i = 0; !done(); ++i) {
    if (i > 10'000'000) throw std::runtime_error("the peer did not get there");
    a.poll(0);
    b.poll(0);
  }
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
  template <class F>
  void until(F const& done) const {
    untilBoth(*a, *b, done);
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

// N entities streamed on one socket connection pair, their mirrors on the other end.
struct ManyStreams {
  explicit ManyStreams(int n) {
    auto [first, second] = Zun::SocketConnection::pair("bench.many.a", "bench.many.b");
    a = first;
    b = second;
    for (int i = 0; i < n; ++i) attach();
  }
  // One more entity streamed, until its mirror is made.
  void attach() {
    char name[32];
    std::snprintf(name, sizeof name, "e%zu", origins.size());
    origins.push_back(Redundancy::redundancyStatusFactory(name));
    a->streamEntity(origins.back(), Zun::streamFlag::enabled);
    unsigned const want = static_cast<unsigned>(origins.size());
    until([&] { return b->demuxer()->reactors().members() == want; });
  }
  template <class F>
  void until(F const& done) const {
    untilBoth(*a, *b, done);
  }
  Ptr<Zun::SocketConnection> a, b;
  std::vector<Ptr<Redundancy::RedundancyStatus>> origins;
};

// kBatch changes of one entity among N, each applied on the peer.
void BM_ManyEntitiesChange(benchmark::State& state) {
  ManyStreams s(static_cast<int>(state.range(0)));
  s.until([&] { return s.b->demuxer()->mirror("e0"); });
  auto const m = Zun::ptr_cast<Redundancy::RedundancyStatus>(s.b->demuxer()->mirror("e0"));
  unsigned v = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) s.origins[0]->activeCellIdIs(++v);
    s.until([&] { return m->activeCellId() == v; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One more entity streamed beside N and its mirror made on the peer.
void BM_ManyEntitiesAttach(benchmark::State& state) {
  ManyStreams s(static_cast<int>(state.range(0)));
  for (auto _ : state) s.attach();
}

// A poll of both ends with nothing to do, N entities streamed.
void BM_ManyEntitiesIdlePoll(benchmark::State& state) {
  ManyStreams s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    s.a->poll(0);
    s.b->poll(0);
  }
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
    // What is on its way already: queued at the writer and unread in the peer's socket.
    int unread = 0;
    if (::ioctl(s.b->fd(), FIONREAD, &unread) < 0) throw std::runtime_error("FIONREAD");
    std::uint64_t const onTheWay = s.a->pendingOutputBytes() + static_cast<unsigned>(unread);
    std::uint64_t const received = s.b->nboAttrLogIn()->bytesReceived();
    unsigned const queued = s.a->pendingOutputBytes();
    state.ResumeTiming();
    for (int i = 0; i < 1'000'000; ++i) {
      s.origin->activeCellIdIs(++v);
      if (i % 1024 == 0) s.a->poll(0);
    }
    state.PauseTiming();
    state.counters["queue_growth_bytes"] = s.a->pendingOutputBytes() - queued;
    s.until([&] { return s.mirror->activeCellId() == v; });
    state.counters["owed_bytes"] = double(s.b->nboAttrLogIn()->bytesReceived() - received - onTheWay);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_LoopbackEncodeDecode);
BENCHMARK(BM_LoopbackMemcpy);
BENCHMARK(BM_LoopbackProtobuf);
BENCHMARK(BM_WholeRoadVarnel);
BENCHMARK(BM_WholeRoadProtobuf);
BENCHMARK(BM_SocketChangesApplied);
BENCHMARK(BM_SocketRawBytes);
BENCHMARK(BM_ManyEntitiesChange)->Arg(1)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyEntitiesAttach)->Arg(1)->Arg(10'000)->Iterations(2'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyEntitiesIdlePoll)->Arg(1)->Arg(10'000);
BENCHMARK(BM_StalledPeerMillionChanges)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
