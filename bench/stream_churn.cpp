// The churn a device process puts a long-lived connection through, between two processes over a
// Unix-domain socket pair: for each case of tests/stream_churn.h, 10^5 steps on a streamed
// configuration root, and at 10^3, 10^4 and 10^5 steps the registered adapters, the mirrors and the heap
// in use on each end (the heap as a figure per step since the first checkpoint), with whether the mirror
// equals its origin. A program, not a timed test: it prints figures, and fails only when a mirror differs
// from its origin.
//   stream_churn [steps] [case substring]
#include "stream_churn.h"

#include <Zun/SocketConnection>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace streamChurn;

// What one end measures at a checkpoint.
struct Figures {
  unsigned adapters;
  unsigned mirrors;
  std::size_t heap;
  std::size_t state;  // the hash of the entity's dump
};

Figures measure(Zun::NboAttrLog::Demuxer const& d, ConfigRoot const* entity) {
  return {d.reactors().members(), static_cast<unsigned>(d.mirrors()), mallinfo2().uordblks,
          entity ? std::hash<std::string>{}(dump(*entity)) : 0};
}

std::string checkpointKey(unsigned k) { return "checkpoint" + std::to_string(k); }

// The receiving end: applies everything, and reports its figures whenever the next checkpoint's key has
// arrived; ends after the last.
[[noreturn]] void receive(int fd, int report, unsigned checkpoints) {
  Ptr<Zun::SocketConnection> const c =
      Zun::SocketConnection::adopt(fd, Name("churn.b"), Zun::String8("churn.a"), Zun::SocketConnection::secondEnd);
  unsigned next = 0;
  while (next < checkpoints) {
    c->poll(100);
    auto const mirror = Zun::ptr_cast<ConfigRoot>(c->demuxer()->mirror(Name("churn")));
    while (mirror && next < checkpoints && mirror->rootMap()[Zun::String8(checkpointKey(next).c_str())]) {
      Figures const f = measure(*c->demuxer(), mirror.ptr());
      if (write(report, &f, sizeof f) != sizeof f) std::_Exit(2);
      ++next;
    }
  }
  std::_Exit(0);
}

bool run(ChurnCase const& c, unsigned steps) {
  int sv[2], report[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(report) != 0) {
    std::perror("stream_churn");
    return false;
  }
  unsigned const marks[] = {1000, 10000, 100000};
  unsigned checkpoints = 0;
  while (checkpoints < 3 && marks[checkpoints] <= steps) ++checkpoints;
  pid_t const pid = fork();
  if (pid == 0) {
    close(sv[0]);
    close(report[0]);
    receive(sv[1], report[1], checkpoints);
  }
  close(sv[1]);
  close(report[1]);
  bool same = true;
  {
    Ptr<Zun::SocketConnection> const a =
        Zun::SocketConnection::adopt(sv[0], Name("churn.a"), Zun::String8("churn.b"), Zun::SocketConnection::firstEnd);
    Ptr<ConfigRoot> const origin = Varnel::configRootFactory(Name("churn"));
    if (c.prepare) c.prepare(*origin);
    a->streamEntity(origin, Zun::streamFlag::enabled);
    std::printf("%s\n  %8s %18s %18s %26s\n", c.name, "steps", "adapters (a / b)", "mirrors (a / b)",
                "heap per step (a / b)");
    Figures first[2] = {};
    for (unsigned i = 0, k = 0; i < steps && k < checkpoints; ++i) {
      c.step(*origin, i);
      a->poll(0);
      if (i + 1 != marks[k]) continue;
      // Everything sent first, so that the receiver measures with all of it applied.
      for (unsigned idle = 0; idle < 3;) idle = a->poll(1) == 0 ? idle + 1 : 0;
      origin->rootIs(Zun::String8(checkpointKey(k).c_str()), true);
      Figures theirs{};
      for (;;) {
        a->poll(0);
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, 1) == 1) break;
      }
      if (read(report[0], &theirs, sizeof theirs) != sizeof theirs) return false;
      Figures const ours = measure(*a->demuxer(), origin.ptr());
      same &= ours.state == theirs.state;
      if (k == 0) {
        first[0] = ours;
        first[1] = theirs;
      }
      auto perStep = [&](Figures const& now, Figures const& then) {
        return k == 0 ? 0.0 : (static_cast<double>(now.heap) - static_cast<double>(then.heap)) / (i + 1 - marks[0]);
      };
      std::printf("  %8u %8u / %-8u %8u / %-8u %10.1f / %-10.1f B%s\n", i + 1, ours.adapters, theirs.adapters,
                  ours.mirrors, theirs.mirrors, perStep(ours, first[0]), perStep(theirs, first[1]),
                  ours.state == theirs.state ? "" : "  the mirror differs from its origin");
      ++k;
    }
  }
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return same && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned const steps = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  char const* const only = argc > 2 ? argv[2] : "";
  bool ok = true;
  for (ChurnCase const& c : churnCases) {
    if (std::strstr(c.name, only)) ok &= run(c, steps);
  }
  return ok ? 0 : 1;
}
