// The two roles of the example, over one attribute-log connection each:
//
//   publisher   streams a Redundancy::RedundancyStatus named "redundancyStatus", waits until the
//               subscriber is ready, changes its mode to standby and its peer state to inserted,
//               and waits until the subscriber has gone.
//   subscriber  waits for the mirror of that status, observes it, says it is ready (its own
//               Varnel::ZtpRunState "subscriber", streamed back, goes to stateRun), prints each
//               change it is notified of, and leaves once it saw both.
//
// Every wait is bounded by the timeout; a role returns 0 on success and prints why otherwise.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <varnel/Varnel.h>

#include <Zun/SocketConnection>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace twoProcess {

constexpr char const* statusName = "redundancyStatus";
constexpr char const* subscriberName = "subscriber";

// Polls c until done() holds; false when the timeout passed first or the peer went.
inline bool pollUntil(Zun::SocketConnection& c, std::function<bool()> const& done, int timeoutMs) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || c.peerClosed()) return done();
    c.poll(static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

// The mirror of the peer's entity of that name and type, or null.
template <class X>
Zun::Ptr<X> mirror(Zun::SocketConnection const& c, char const* name) {
  return Zun::ptr_cast<X>(c.demuxer()->mirror(name));
}

inline int publish(Zun::SocketConnection& c, std::ostream& log, int timeoutMs) {
  Zun::Ptr<Redundancy::RedundancyStatus> const status = Redundancy::redundancyStatusFactory(statusName);
  c.streamEntity(status, Zun::streamFlag::enabled);
  log << "publisher: streaming " << statusName << std::endl;

  auto const ready = [&] {
    Zun::Ptr<Varnel::ZtpRunState> const s = mirror<Varnel::ZtpRunState>(c, subscriberName);
    return s && s->runState() == Varnel::ZtpRunState::stateRun;
  };
  if (!pollUntil(c, ready, timeoutMs)) {
    log << "publisher: the subscriber did not get ready" << std::endl;
    return 1;
  }
  log << "publisher: mode standby, peer state inserted" << std::endl;
  status->modeIs(Redundancy::RedundancyMode::standby);
  status->peerStateIs(Election::inserted);

  if (!pollUntil(
          c, [&] { return c.peerClosed(); }, timeoutMs)) {
    log << "publisher: the subscriber did not leave" << std::endl;
    return 1;
  }
  log << "publisher: done" << std::endl;
  return 0;
}

// Prints the changes of the mirror it observes.
class ChangePrinter : public Redundancy::RedundancyStatus::Notifiee {
 public:
  explicit ChangePrinter(std::ostream& log) : log_(log) {}
  void onMode() override {
    log_ << "mode: " << notifier()->mode() << std::endl;
    sawMode = true;
  }
  void onPeerState() override {
    log_ << "peerState: " << notifier()->peerState() << std::endl;
    sawPeerState = true;
  }
  bool sawMode = false;
  bool sawPeerState = false;

 private:
  std::ostream& log_;
};

inline int subscribe(Zun::SocketConnection& c, std::ostream& log, int timeoutMs) {
  Zun::Ptr<Varnel::ZtpRunState> const self = Varnel::ztpRunStateFactory(subscriberName);
  c.streamEntity(self, Zun::streamFlag::enabled);

  Zun::Ptr<Redundancy::RedundancyStatus> status;
  if (!pollUntil(
          c, [&] { return static_cast<bool>(status = mirror<Redundancy::RedundancyStatus>(c, statusName)); },
          timeoutMs)) {
    log << "subscriber: no " << statusName << " arrived" << std::endl;
    return 1;
  }
  Zun::Ptr<ChangePrinter> const printer = new ChangePrinter(log);
  printer->isRegisteredNotifieeIs(true);
  printer->notifierIs(status);
  self->runStateIs(Varnel::ZtpRunState::stateRun);

  bool const both = pollUntil(
      c, [&] { return printer->sawMode && printer->sawPeerState; }, timeoutMs);
  printer->notifierIs(nullptr);
  if (!both) {
    log << "subscriber: the changes did not arrive" << std::endl;
    return 1;
  }
  return 0;
}

// The exit code of a child process, which is killed once the timeout passed (then -1).
inline int reap(pid_t child, int timeoutMs) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace twoProcess
