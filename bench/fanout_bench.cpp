// One publisher streams a path trie of 10^4 recorded mount paths to 1, 10 and 50 subscriber processes
// at once over Unix-domain sockets; each subscriber acknowledges once its mirror holds every node. A
// subscriber is this program started again with kSubscriberFlag, its ends of the socket and of the
// acknowledgements at fixed descriptors; so the publisher can be profiled alone (callgrind without
// --trace-children).
// Measured in the publisher alone: its CPU time from the first stream until the last acknowledgement
// (CPU, not wall time: the machine is shared, and the subscribers' processes wait for cores), and
// the heap its connections hold once every subscriber is whole. The case with one subscriber is the
// baseline: scripts/bench prints the cost per subscriber of 10 and 50 as a ratio to it. Counters:
// publisher CPU (and the system part of it, the pages it faulted in and its context switches,
// voluntary and not) and heap per subscriber, heap per streamed entity per subscriber, and the heap
// left once the connections are gone. The subscribers load the machine themselves, 50 of them more
// than one, which slows the publisher's every instruction a little.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <pathtrie/PathTrie.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <Zun/SocketConnection>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "recorded_paths.h"

namespace {

using Hul::PathTrie;
using Zun::Ptr;

constexpr int kTimeoutMs = 120000;

std::uint64_t cpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000'000u + std::uint64_t(t.tv_nsec);
}

// The publisher's own use of the kernel: its system time (socket calls, page faults), in nanoseconds,
// the pages it faulted in, and how often it gave up its core or had it taken.
struct KernelUse {
  double systemNs, minorFaults, voluntarySwitches, involuntarySwitches;
  static KernelUse now() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_stime.tv_sec) * 1e9 + double(u.ru_stime.tv_usec) * 1e3, double(u.ru_minflt),
            double(u.ru_nvcsw), double(u.ru_nivcsw)};
  }
  KernelUse& operator+=(KernelUse const& o) {
    systemNs += o.systemNs;
    minorFaults += o.minorFaults;
    voluntarySwitches += o.voluntarySwitches;
    involuntarySwitches += o.involuntarySwitches;
    return *this;
  }
  KernelUse operator-(KernelUse const& o) const {
    return {systemNs - o.systemNs, minorFaults - o.minorFaults, voluntarySwitches - o.voluntarySwitches,
            involuntarySwitches - o.involuntarySwitches};
  }
};

double heapBytes() {
  struct mallinfo2 const m = mallinfo2();
  return double(m.uordblks) + double(m.hblkhd);
}

// The streamed entities below node: each node and its state.
unsigned entities(PathTrie const& node) {
  unsigned n = 1 + (node.state() ? 1 : 0);
  for (PathTrie::PathChildMap::IteratorConst i(&node.pathChildMap()); i; i.advance()) n += entities(*i.ptr());
  return n;
}

Ptr<PathTrie> const& trie() {
  static Ptr<PathTrie> const t = [] {
    Ptr<PathTrie> const root = Hul::pathTrieFactory("root");
    for (auto const& [path, type] : bench::recordedPaths()) {
      Ptr<Hul::PathTrieState> const s = Hul::pathTrieStateFactory();
      s->pTypenameIs(Zun::String8(type.c_str()));
      s->flagsIs("r");
      root->prefixIs(Zun::String8(path.c_str()), s);
    }
    return root;
  }();
  return t;
}

// A subscriber: receives until its mirror holds every entity, says so on ack, then waits for the end.
[[noreturn]] void subscribe(int socket, int ack, unsigned expected) {
  Ptr<Zun::SocketConnection> const c =
      Zun::SocketConnection::adopt(socket, "subscriber", "publisher", Zun::SocketConnection::secondEnd);
  bool whole = false;
  while (!c->peerClosed()) {
    unsigned const moved = c->poll(whole ? -1 : 20);
    if (whole || moved != 0) continue;
    auto const mirror = Zun::ptr_cast<PathTrie>(c->demuxer()->mirror("root"));
    if (mirror && entities(*mirror) == expected) {
      whole = true;
      char const byte = 1;
      if (::write(ack, &byte, 1) != 1) std::_Exit(3);
    }
  }
  std::_Exit(whole ? 0 : 2);
}

// The subscriber's ends of its socket and of the acknowledgements, in the program it runs.
constexpr int kSubscriberSocket = 100, kSubscriberAck = 101;
constexpr char kSubscriberFlag[] = "--fanout-subscriber";

// A subscriber is this program run afresh, not a fork: a forked child would share the publisher's pages
// until it wrote them, and the publisher would pay a copy for each page it wrote afterwards, the more
// the fewer subscribers shared the cost.
pid_t spawnSubscriber(int socket, int ack, unsigned expected) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, socket, kSubscriberSocket);
  posix_spawn_file_actions_adddup2(&actions, ack, kSubscriberAck);
  std::string const count = std::to_string(expected);
  char const* const argv[] = {"fanout_bench", kSubscriberFlag, count.c_str(), nullptr};
  // The program's path read from the link, not spawned through it: under valgrind the link names valgrind.
  static std::string const self = [] {
    char path[4096];
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("readlink /proc/self/exe");
    return std::string(path, std::size_t(n));
  }();
  pid_t pid = 0;
  int const err = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("posix_spawn");
  return pid;
}

void BM_FanOut(benchmark::State& state) {
  auto const subscribers = static_cast<unsigned>(state.range(0));
  Ptr<PathTrie> const& root = trie();
  unsigned const expected = entities(*root);
  double cpu = 0, heap = 0, left = 0;
  KernelUse kernel{};
  int serial = 0;
  for (auto _ : state) {
    int acks[2];
    if (::pipe2(acks, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    std::vector<pid_t> children;
    std::vector<int> sockets;
    for (unsigned i = 0; i < subscribers; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) throw std::runtime_error("socketpair");
      pid_t const pid = spawnSubscriber(pair[1], acks[1], expected);
      ::close(pair[1]);
      children.push_back(pid);
      sockets.push_back(pair[0]);
    }
    ::close(acks[1]);
    double const heap0 = heapBytes();
    std::uint64_t const cpu0 = cpuNs();
    KernelUse const kernel0 = KernelUse::now();
    std::vector<Ptr<Zun::SocketConnection>> connections;
    ++serial;
    for (unsigned i = 0; i < subscribers; ++i) {
      std::string const name = "fanout." + std::to_string(serial) + "." + std::to_string(i);
      connections.push_back(Zun::SocketConnection::adopt(sockets[i], Zun::Name(name.c_str()), "subscriber",
                                                         Zun::SocketConnection::firstEnd));
      connections.back()->streamEntity(root, Zun::streamFlag::enabled);
    }
    // A connection is polled again while its last poll moved something, else once its socket is ready:
    // the publisher's loop touches only the connections that have work, as a device's would.
    unsigned whole = 0;
    std::vector<pollfd> fds(subscribers + 1);
    std::vector<char> busy(subscribers, 1);
    while (whole < subscribers) {
      bool moved = false;
      for (unsigned i = 0; i < subscribers; ++i) {
        if (!busy[i] && !fds[i + 1].revents) continue;
        busy[i] = connections[i]->poll(0) != 0;
        moved |= busy[i] != 0;
      }
      fds[0] = {acks[0], POLLIN, 0};
      for (unsigned i = 0; i < subscribers; ++i) {
        auto const& c = connections[i];
        fds[i + 1] = {c->fd(), short(POLLIN | (c->pendingOutputBytes() ? POLLOUT : 0)), 0};
      }
      if (::poll(fds.data(), fds.size(), moved ? 0 : kTimeoutMs) < 0) throw std::runtime_error("poll");
      if (!moved && fds[0].revents == 0 &&
          std::none_of(fds.begin() + 1, fds.end(), [](pollfd const& f) { return f.revents != 0; })) {
        throw std::runtime_error("the subscribers stalled");
      }
      if (fds[0].revents & POLLIN) {
        char bytes[64];
        ssize_t const n = ::read(acks[0], bytes, sizeof bytes);
        if (n <= 0) throw std::runtime_error("a subscriber went before it was whole");
        whole += static_cast<unsigned>(n);
      }
    }
    double const spent = double(cpuNs() - cpu0);
    cpu += spent;
    kernel += KernelUse::now() - kernel0;
    heap += heapBytes() - heap0;
    connections.clear();
    left += heapBytes() - heap0;
    ::close(acks[0]);
    for (pid_t const pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a subscriber failed");
    }
    state.SetIterationTime(spent * 1e-9);
  }
  double const runs = double(state.iterations()) * subscribers;
  state.counters["publisher_cpu_ms_per_subscriber"] = cpu / runs * 1e-6;
  state.counters["publisher_system_ms_per_subscriber"] = kernel.systemNs / runs * 1e-6;
  state.counters["publisher_minor_faults_per_subscriber"] = kernel.minorFaults / runs;
  state.counters["publisher_voluntary_switches_per_subscriber"] = kernel.voluntarySwitches / runs;
  state.counters["publisher_involuntary_switches_per_subscriber"] = kernel.involuntarySwitches / runs;
  state.counters["heap_mb_per_subscriber"] = heap / runs / (1 << 20);
  state.counters["heap_bytes_per_entity_per_subscriber"] = heap / runs / expected;
  state.counters["heap_left_bytes"] = left / double(state.iterations());
  state.counters["streamed_entities"] = expected;
}

}  // namespace

// Manual time: the publisher's CPU from the first stream to the last acknowledgement.
BENCHMARK(BM_FanOut)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kSubscriberFlag) {
    subscribe(kSubscriberSocket, kSubscriberAck, static_cast<unsigned>(std::stoul(argv[2])));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
