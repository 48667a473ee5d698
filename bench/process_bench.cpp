// Changes carried from one process to another over a Unix-domain socket and applied there, each
// road beside the others in this binary: raw 32-byte records, one Protocol Buffers message per
// change, and libVarnel over Zun::SocketConnection. Every road makes the same changes (the eight
// streamed scalars of Redundancy::RedundancyStatus, all eight per round) and its receiver compares,
// stores and notifies an observer for each. An iteration is one batch: sent, then acknowledged by
// the receiver once it has applied the batch's last change.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <Zun/SocketConnection>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "road.h"

#include <benchmark/benchmark.h>

namespace {

using Redundancy::RedundancyStatus;
using Zun::Ptr;

constexpr unsigned kRounds = 625;                     // rounds per batch
constexpr unsigned kBatch = kRounds * road::kScalars;  // changes per batch
constexpr std::size_t kChunk = 32 * 1024;             // the baselines' writes
constexpr std::uint64_t kEntity = 3;

std::uint64_t cpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000'000u + std::uint64_t(t.tv_nsec);
}

void writeAll(int fd, void const* bytes, std::size_t n) {
  auto const* p = static_cast<unsigned char const*>(bytes);
  while (n > 0) {
    ssize_t const r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) std::_Exit(3);
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// What the receiver reports: the changes it applied and its CPU time so far.
struct Ack {
  std::uint64_t applied;
  std::uint64_t cpuNs;
};

void ackIs(int fd, std::uint64_t applied) {
  Ack const a{applied, cpuNs()};
  writeAll(fd, &a, sizeof a);
}

Ack ackRead(int fd) {
  Ack a;
  std::size_t got = 0;
  while (got < sizeof a) {
    ssize_t const r = ::read(fd, reinterpret_cast<char*>(&a) + got, sizeof a - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw std::runtime_error("the receiving process went away");
    got += static_cast<std::size_t>(r);
  }
  return a;
}

// The receiving process: receive(dataFd, ackFd) acknowledges once when it is ready and then after
// every batch; it ends when the sender closes.
struct Receiver {
  template <class F>
  explicit Receiver(F receive) {
    int data[2], ack[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) < 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ack) < 0) {
      throw std::runtime_error("socketpair");
    }
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::close(data[0]);
      ::close(ack[0]);
      receive(data[1], ack[1]);
      std::_Exit(0);
    }
    ::close(data[1]);
    ::close(ack[1]);
    dataFd = data[0];
    ackFd = ack[0];
  }
  ~Receiver() {
    if (dataFd >= 0) ::close(dataFd);
    ::close(ackFd);
    int status;
    ::waitpid(pid, &status, 0);
  }
  pid_t pid;
  int dataFd;
  int ackFd;
};

// Times the batches; the counters give both processes' CPU per change and the changes that did not
// arrive as changes (coalesced on the way).
template <class SendBatch>
void run(benchmark::State& state, Receiver& receiver, SendBatch sendBatch) {
  Ack const ready = ackRead(receiver.ackFd);
  std::uint64_t const cpu0 = cpuNs();
  Ack last = ready;
  unsigned round = 0;
  for (auto _ : state) {
    last = sendBatch(round);
    round += kRounds;
  }
  double const changes = double(state.iterations()) * kBatch;
  double const receiverCpu = double(last.cpuNs - ready.cpuNs);
  state.counters["cpu_ns_per_change"] = (double(cpuNs() - cpu0) + receiverCpu) / changes;
  state.counters["receiver_cpu_ns_per_change"] = receiverCpu / changes;
  state.counters["changes_lost"] = changes - double(last.applied - ready.applied);
  state.SetItemsProcessed(static_cast<std::int64_t>(changes));
}

// A stream of fixed- or variable-size messages read in what recv gives: whole ones are handed to
// each(bytes), returning how many bytes a message takes (0: not whole yet).
template <class Each>
void receiveStream(int fd, Each each) {
  std::vector<unsigned char> buffer(2 * kChunk);
  std::size_t have = 0;
  for (;;) {
    ssize_t const r = ::read(fd, buffer.data() + have, buffer.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    have += static_cast<std::size_t>(r);
    std::size_t at = 0;
    while (at < have) {
      std::size_t const used = each(buffer.data() + at, have - at);
      if (used == 0) break;
      at += used;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
}

// The receivers' batch end: the last change of a batch's last round.
bool batchEnds(road::Mirror const& m, int attr) { return attr == 267 && m.values[4] % kRounds == 0; }

// Raw records: the change in place, 32 bytes each, written 32 KiB at a time.
void BM_ProcessRawRecords(benchmark::State& state) {
  Receiver receiver([](int fd, int ack) {
    road::Mirror m;
    ackIs(ack, 0);
    receiveStream(fd, [&](unsigned char const* p, std::size_t n) -> std::size_t {
      if (n < sizeof(road::Record)) return 0;
      road::Record r;
      std::memcpy(&r, p, sizeof r);
      m.apply(r.attr, r.value);
      if (batchEnds(m, r.attr)) ackIs(ack, m.applied);
      return sizeof r;
    });
  });
  std::vector<road::Record> chunk(kChunk / sizeof(road::Record));
  run(state, receiver, [&](unsigned round) {
    std::size_t n = 0;
    for (unsigned r = round + 1; r <= round + kRounds; ++r) {
      for (int k = 0; k < road::kScalars; ++k) {
        chunk[n++] = road::Record{kEntity, road::kIds[k], road::valueOf(k, r), {}};
        if (n == chunk.size()) {
          writeAll(receiver.dataFd, chunk.data(), n * sizeof(road::Record));
          n = 0;
        }
      }
    }
    writeAll(receiver.dataFd, chunk.data(), n * sizeof(road::Record));
    return ackRead(receiver.ackFd);
  });
}

// Protocol Buffers: one message per change behind its length (one byte), in 32 KiB writes.
void BM_ProcessProtobuf(benchmark::State& state) {
  Receiver receiver([](int fd, int ack) {
    road::Mirror m;
    varnelbench::Change change;
    ackIs(ack, 0);
    receiveStream(fd, [&](unsigned char const* p, std::size_t n) {
      std::size_t const used = road::changeParse(change, p, n);
      if (used == 0) return used;
      m.apply(change.attr(), change.value());
      if (batchEnds(m, change.attr())) ackIs(ack, m.applied);
      return used;
    });
  });
  std::vector<unsigned char> chunk(kChunk);
  varnelbench::Change change;
  run(state, receiver, [&](unsigned round) {
    std::size_t n = 0;
    for (unsigned r = round + 1; r <= round + kRounds; ++r) {
      for (int k = 0; k < road::kScalars; ++k) {
        road::changeIs(change, kEntity, road::kIds[k], road::valueOf(k, r));
        if (chunk.size() - n < 128) {  // a change with its length takes less
          writeAll(receiver.dataFd, chunk.data(), n);
          n = 0;
        }
        n += road::changeAppend(change, chunk.data() + n);
      }
    }
    writeAll(receiver.dataFd, chunk.data(), n);
    return ackRead(receiver.ackFd);
  });
}

// The mirror's observer on the receiving side: acknowledges each batch's end.
struct Watch : road::Watch {
  explicit Watch(int ack) : ack(ack) {}
  void roundEnd() override {
    if (notifier()->activeCellId() % kRounds == 0) ackIs(ack, applied);
  }
  int const ack;
};

// libVarnel: the origin streamed over a socket connection, its mirror in the other process.
void BM_ProcessVarnel(benchmark::State& state) {
  Receiver receiver([](int fd, int ack) {
    Ptr<Zun::SocketConnection> const b =
        Zun::SocketConnection::adopt(fd, "bench.process.b", "bench.process.a", Zun::SocketConnection::secondEnd);
    Ptr<RedundancyStatus> mirror;
    while (!mirror && !b->peerClosed()) {
      b->poll(-1);
      mirror = Zun::ptr_cast<RedundancyStatus>(b->demuxer()->mirror("bench"));
    }
    Ptr<Watch> const watch = new Watch(ack);
    watch->isRegisteredNotifieeIs(true);
    watch->notifierIs(mirror);
    ackIs(ack, 0);
    while (!b->peerClosed()) b->poll(-1);
  });
  Ptr<Zun::SocketConnection> const a = Zun::SocketConnection::adopt(
      receiver.dataFd, "bench.process.a", "bench.process.b", Zun::SocketConnection::firstEnd);
  receiver.dataFd = -1;  // the connection's now
  Ptr<RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("bench");
  a->streamEntity(origin, Zun::streamFlag::enabled);
  // Until the receiver is ready, and then until each batch is acknowledged, the output is driven.
  auto ackWait = [&] {
    for (;;) {
      a->poll(0);
      pollfd p[2] = {{receiver.ackFd, POLLIN, 0}, {a->fd(), 0, 0}};
      if (a->pendingOutputBytes() > 0) p[1].events = POLLOUT;
      if (::poll(p, 2, -1) < 0 && errno != EINTR) throw std::runtime_error("poll");
      if (p[0].revents) return ackRead(receiver.ackFd);
    }
  };
  // The record and the entity's state leave before the receiver can be ready.
  while (a->poll(0) > 0 || a->pendingOutputBytes() > 0) {
  }
  run(state, receiver, [&](unsigned round) {
    for (unsigned v = round + 1; v <= round + kRounds; ++v) road::changeAll(*origin, v);
    return ackWait();
  });
  a->poll(0);
}

}  // namespace

BENCHMARK(BM_ProcessRawRecords)->Iterations(1'000'000 / kBatch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessProtobuf)->Iterations(1'000'000 / kBatch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessVarnel)->Iterations(1'000'000 / kBatch)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
