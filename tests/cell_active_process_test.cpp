// The active cell between two processes over a Unix-domain socket: a change
// on the origin reaches the peer's mirror and notifies its observer; the
// peer's stream is read-only, so a change made on its mirror is refused there
// and never reaches the origin.
#include "attrlog_support.h"

#include <cell/Cell.h>

#include <Zun/SocketConnection>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cell::ActiveCell;
using Zun::Ptr;

constexpr int kTimeoutMs = 20000;

unsigned number(ActiveCell const& a) { return a.cellId().value(); }

bool pollUntil(Zun::SocketConnection& c, std::function<bool()> const& done) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline || c.peerClosed()) return done();
    c.poll(50);
  }
  return true;
}

Ptr<ActiveCell> mirrorOf(Zun::SocketConnection const& c, char const* name) {
  return Zun::ptr_cast<ActiveCell>(c.demuxer()->mirror(name));
}

struct CellIdSeen : ActiveCell::Notifiee {
  void onCellId() override { seen.push_back(number(*notifier())); }
  std::vector<unsigned> seen;
};

// The peer: its stream is read-only. It watches the mirror of "active", says it is ready through an active
// cell of its own ("ready", streamed back), and once it saw the change tries one of its own.
int peer(int socket, std::ostream& report) {
  Ptr<Zun::SocketConnection> const c =
      Zun::SocketConnection::adopt(socket, "peer", "origin", Zun::SocketConnection::secondEnd);
  c->demuxer()->mirrorFlagsIs(Zun::streamFlag::enabled | Zun::streamFlag::readOnly);
  Ptr<ActiveCell> mirror;
  if (!pollUntil(*c, [&] { return static_cast<bool>(mirror = mirrorOf(*c, "active")); })) return 2;
  report << "mirror " << number(*mirror) << "\n";
  Ptr<CellIdSeen> const watcher = new CellIdSeen;
  watcher->isRegisteredNotifieeIs(true);
  watcher->notifierIs(mirror);
  Ptr<ActiveCell> const ready = Cell::activeCellFactory("ready");
  c->streamEntity(ready, Zun::streamFlag::enabled);

  if (!pollUntil(*c, [&] { return !watcher->seen.empty(); })) return 3;
  report << "seen " << watcher->seen.front() << "\n";

  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa =
      mirror->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(c->nboAttrLogOut()));
  if (!sa) return 4;
  mirror->cellIdIs(Cell::CellId(9));
  report << "mirror now " << number(*mirror) << ", seen " << watcher->seen.size() << "\n";
  if (sa->lastNotificationError()) {
    report << "refused: " << errorOf([&] { std::rethrow_exception(sa->lastNotificationError()); }) << "\n";
  }
  // Gone only when the origin has had time to see anything the refused change might have sent.
  ready->cellIdIs(Cell::CellId(1));
  pollUntil(*c, [&] { return c->peerClosed(); });
  watcher->notifierIs(nullptr);
  return 0;
}

TEST(ActiveCellProcesses, AChangeReachesThePeerAndThePeersOwnIsRefused) {
  int sockets[2], report[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ASSERT_EQ(::pipe(report), 0);
  pid_t const pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(sockets[0]);
    ::close(report[0]);
    std::ostringstream text;
    int code = 1;
    try {
      code = peer(sockets[1], text);
    } catch (std::exception const& e) {
      text << "peer: " << e.what() << "\n";
    }
    std::string const s = text.str();
    bool const whole = ::write(report[1], s.data(), s.size()) == static_cast<ssize_t>(s.size());
    std::_Exit(whole ? code : 1);
  }
  ::close(sockets[1]);
  ::close(report[1]);
  {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(sockets[0], "origin", "peer", Zun::SocketConnection::firstEnd);
    Ptr<ActiveCell> const active = Cell::activeCellFactory("active");
    c->streamEntity(active, Zun::streamFlag::enabled);
    ASSERT_TRUE(pollUntil(*c, [&] { return static_cast<bool>(mirrorOf(*c, "ready")); }));
    active->cellIdIs(Cell::CellId(7));
    Ptr<ActiveCell> const ready = mirrorOf(*c, "ready");
    // The peer's last word comes after its refused change.
    EXPECT_TRUE(pollUntil(*c, [&] { return number(*ready) == 1; }));
    EXPECT_EQ(number(*active), 7u) << "the peer's refused change came back";
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_EQ(text,
            "mirror 42\n"
            "seen 7\n"
            "mirror now 9, seen 2\n"
            "refused: read-only stream refuses cellId\n");
}

}  // namespace
