// The active cell between two processes over a Unix-domain socket: a change
// on the origin reaches the peer's mirror and notifies its observer; the
// peer's stream is read-only, so a change made on its mirror is refused there
// and never reaches the origin.
#include "attrlog_support.h"
#include "observer_support.h"
#include "process_support.h"

#include <cell/Cell.h>

#include <Zun/SocketConnection>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Cell::ActiveCell;
using Zun::Ptr;

unsigned number(ActiveCell const& a) { return a.cellId().value(); }

bool pollUntil(Zun::SocketConnection& c, std::function<bool()> const& done) {
  return twoProcess::pollUntil(c, done, kTimeoutMs);
}

Ptr<ActiveCell> mirrorOf(Zun::SocketConnection const& c, char const* name) {
  return twoProcess::mirror<ActiveCell>(c, name);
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
  Ptr<CellIdSeen> const watcher = observe(new CellIdSeen, mirror);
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
  Child child(peer);
  {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(child.socket(), "origin", "peer", Zun::SocketConnection::firstEnd);
    Ptr<ActiveCell> const active = Cell::activeCellFactory("active");
    c->streamEntity(active, Zun::streamFlag::enabled);
    ASSERT_TRUE(pollUntil(*c, [&] { return static_cast<bool>(mirrorOf(*c, "ready")); }));
    active->cellIdIs(Cell::CellId(7));
    Ptr<ActiveCell> const ready = mirrorOf(*c, "ready");
    // The peer's last word comes after its refused change.
    EXPECT_TRUE(pollUntil(*c, [&] { return number(*ready) == 1; }));
    EXPECT_EQ(number(*active), 7u) << "the peer's refused change came back";
  }
  std::string const text = child.report();
  EXPECT_EQ(child.exitCode(), 0) << text;
  EXPECT_EQ(text,
            "mirror 42\n"
            "seen 7\n"
            "mirror now 9, seen 2\n"
            "refused: read-only stream refuses cellId\n");
}

}  // namespace
