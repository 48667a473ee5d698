// Streaming between two processes over a Unix-domain socket pair: the example's road of one change,
// a writer whose reader stalls while it makes 100,000 changes, and a connection whose framing is lost.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "../examples/two-process/TwoProcess.h"
#include "process_support.h"

namespace {

using Redundancy::RedundancyStatus;
using Zun::Ptr;

// The child process runs the subscribing half and the test process the publishing half. Success is
// read from both results, the values that arrived from the child's report, and the publisher's own
// view from the log.
TEST(TwoProcesses, TheRoadOfAChange) {
  Child subscriber([](int socket, std::ostream& report) {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(socket, "subscriber", "publisher", Zun::SocketConnection::secondEnd);
    return twoProcess::subscribe(*c, report, kTimeoutMs);
  });
  std::ostringstream log;
  {
    Ptr<Zun::SocketConnection> const c = Zun::SocketConnection::adopt(
        subscriber.socket(), "publisher", "subscriber", Zun::SocketConnection::firstEnd);
    EXPECT_EQ(twoProcess::publish(*c, log, kTimeoutMs), 0) << log.str();
  }
  EXPECT_EQ(subscriber.exitCode(), 0);
  EXPECT_EQ(subscriber.report(), "mode: standby\npeerState: inserted\n");
  EXPECT_EQ(log.str(),
            "publisher: streaming redundancyStatus\n"
            "publisher: mode standby, peer state inserted\n"
            "publisher: done\n");
}

// The state a stalled reader must end with: that of the writer after its last change.
constexpr unsigned kChanges = 100000;
// The state depends on i alone, so the reader can compute the writer's final state in its own
// process instead of being told it. For i = 100000 it is active cell 100000, mode standby (even)
// and peer state inserted (100000 % 3 is 1).
void change(RedundancyStatus& s, unsigned i) {
  s.activeCellIdIs(i);
  s.modeIs(i % 2 ? Redundancy::RedundancyMode::active : Redundancy::RedundancyMode::standby);
  s.peerStateIs(i % 3 ? Election::inserted : Election::notInserted);
}

// The writer makes all its changes while the child sits in poll() on the pipe; one byte then
// releases the child, which reads until it holds the final state. Frame counts taken at the
// middle, at the end of the stall and after the peer closed show how much the stall cost.
TEST(TwoProcesses, AStalledReaderCostsTheWriterOneMessagePerAttribute) {
  constexpr unsigned capacity = 64 * 1024;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  Child reader([&](int socket, std::ostream& report) {
    ::close(go[1]);
    // Stalled: the connection is not polled until the writer is done.
    pollfd p{go[0], POLLIN, 0};
    // Exit code 2 means the signal never came, 3 below that the final state was not reached in
    // time, so a failure tells which half went wrong.
    if (::poll(&p, 1, kTimeoutMs) != 1) return 2;
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(socket, "reader", "writer", Zun::SocketConnection::secondEnd, capacity);
    Ptr<RedundancyStatus> const expected = Redundancy::redundancyStatusFactory("expected");
    change(*expected, kChanges);
    unsigned handled = 0;
    // No mirror exists until the source's record has been handled, so a null mirror counts as not
    // yet equal.
    auto same = [&] {
      Ptr<RedundancyStatus> const m = twoProcess::mirror<RedundancyStatus>(*c, "source");
      return m && m->activeCellId() == expected->activeCellId() && m->mode() == expected->mode() &&
             m->peerState() == expected->peerState();
    };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!same() && std::chrono::steady_clock::now() < deadline) handled += c->poll(100);
    report << handled;
    return same() ? 0 : 3;
  });
  ::close(go[0]);

  Ptr<Zun::SocketConnection> c = Zun::SocketConnection::adopt(reader.socket(), "writer", "reader",
                                                              Zun::SocketConnection::firstEnd, capacity);
  // The socket's own buffer small, whatever the system's default: the stall comes early.
  int const socketBuffer = 64 * 1024;
  ASSERT_EQ(::setsockopt(c->fd(), SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer), 0);
  Ptr<RedundancyStatus> const source = Redundancy::redundancyStatusFactory("source");
  c->streamEntity(source, Zun::streamFlag::enabled);
  Ptr<Zun::NboAttrLog::Out> const out = c->nboAttrLogOut();
  unsigned maxPending = 0, framesAtHalf = 0;
  for (unsigned i = 1; i <= kChanges; ++i) {
    change(*source, i);
    c->poll(0);
    maxPending = std::max(maxPending, c->pendingOutputBytes());
    // Sampled after 50,000 changes: if the output is really stopped, this count equals the one
    // taken after all 100,000.
    if (i == kChanges / 2) framesAtHalf = out->framesCommitted();
  }
  unsigned const framesStalled = out->framesCommitted();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  // The writer has to go on polling here: what is queued and the attributes still marked as
  // changed leave through its own polls. The wait ends when the reader is done and drops its end.
  EXPECT_TRUE(twoProcess::pollUntil(
      *c, [&] { return c->peerClosed(); }, kTimeoutMs));
  unsigned const framesAfter = out->framesCommitted() - framesStalled;
  c = nullptr;

  EXPECT_EQ(reader.exitCode(), 0);
  // The leading 0 turns an empty report into 0, where std::stoul would throw; the base is ten, so
  // "0123" still reads as 123.
  unsigned const handled = std::stoul("0" + reader.report());
  EXPECT_LE(maxPending, capacity);
  EXPECT_EQ(framesStalled, framesAtHalf) << "nothing more was written while the reader stalled";
  EXPECT_LE(framesAfter, 3u) << "each changed attribute once";
  EXPECT_LT(handled, kChanges / 4) << "the reader got the changes coalesced";
  EXPECT_EQ(handled, framesStalled + framesAfter) << "every frame written was handled";
}

using Closure = Zun::SocketConnection::Closure;

// Raw frames, written past the sender's own output. Lost framing: a size kind the log does not have.
constexpr unsigned char kLostFraming[27] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0, 1};
// Framing kept: a whole frame for an entity id that nobody streams (0xff).
constexpr unsigned char kUnknownEntity[29] = {0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1,
                                              0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 3};

// The raw bytes go straight to the descriptor, so the queue must be empty first; otherwise they
// could land in the middle of a frame that is partly sent. A short or failed send throws, and
// MSG_NOSIGNAL turns a closed peer into such a failure in place of a SIGPIPE.
void sendRaw(Zun::SocketConnection& c, unsigned char const* bytes, std::size_t n) {
  while (c.pendingOutputBytes()) c.poll(10);
  if (::send(c.fd(), bytes, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) throw std::runtime_error("send");
}

// How long poll(timeoutMs) took, in milliseconds.
long long pollTime(Zun::SocketConnection& c, int timeoutMs) {
  auto const start = std::chrono::steady_clock::now();
  c.poll(timeoutMs);
  // The cast drops fractions of a millisecond; callers compare against 150 for a timeout of 200,
  // which leaves room for that.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The change to standby is sent ahead of the bad bytes and the change to active after them, so the
// receiver's mirror shows where handling stopped: it must stay at standby.
TEST(TwoProcesses, LostFramingClosesTheConnectionForBothEnds) {
  Child sender([](int socket, std::ostream& report) {
    Ptr<Zun::SocketConnection> const c =
        Zun::SocketConnection::adopt(socket, "sender", "receiver", Zun::SocketConnection::secondEnd);
    Ptr<RedundancyStatus> const status = Redundancy::redundancyStatusFactory("status");
    c->streamEntity(status, Zun::streamFlag::enabled);
    status->modeIs(Redundancy::RedundancyMode::standby);
    sendRaw(*c, kLostFraming, sizeof kLostFraming);
    status->modeIs(Redundancy::RedundancyMode::active);  // never arrives: the receiver must say so
    bool const closed = twoProcess::pollUntil(*c, [&] { return c->peerClosed(); }, kTimeoutMs);
    // Three findings are joined to one text, which the receiver compares as a whole: whether the
    // close was seen, whether it is put down to the peer, and whether poll() on the dead
    // connection still waits instead of spinning its caller.
    report << (closed ? "closed" : "open") << (c->closure() == Closure::peerClosed ? " by the peer" : "")
           << (pollTime(*c, 200) >= 150 ? ", poll waits" : ", poll returns at once");
    return closed ? 0 : 1;
  });
  Ptr<Zun::SocketConnection> const c =
      Zun::SocketConnection::adopt(sender.socket(), "receiver", "sender", Zun::SocketConnection::firstEnd);
  std::string error;
  bool closedId = false;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (error.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      c->poll(100);
    } catch (Zun::AttrLogFormatException const& e) {
      error = e.what();
      // The id tells an error that ended the connection from one that cost a single frame; the
      // test below expects it to be absent.
      closedId = e.hasId(Zun::Exception::connectionClosedId);
    }
  }
  EXPECT_EQ(error, "attribute log: bad frame (size kind 2)");
  EXPECT_TRUE(closedId);
  EXPECT_EQ(c->closure(), Closure::framingLost);
  EXPECT_TRUE(c->peerClosed());
  EXPECT_EQ(c->fd(), -1);
  // The mirror outlives the connection's socket and keeps the last value applied before the bad
  // frame.
  Ptr<RedundancyStatus> const m = twoProcess::mirror<RedundancyStatus>(*c, "status");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mode(), Redundancy::RedundancyMode::standby);
  EXPECT_GE(pollTime(*c, 200), 150) << "a closed connection's poll waits its timeout";
  EXPECT_EQ(c->poll(0), 0u) << "and raises nothing more";
  EXPECT_EQ(sender.exitCode(), 0);
  EXPECT_EQ(sender.report(), "closed by the peer, poll waits");
}

TEST(SocketConnection, ASkippedFrameRaisesOnceAndKeepsTheConnection) {
  auto const ends = Zun::SocketConnection::pair("a", "b");
  Ptr<Zun::SocketConnection> const a = ends.first, b = ends.second;
  Ptr<RedundancyStatus> const status = Redundancy::redundancyStatusFactory("status");
  a->streamEntity(status, Zun::streamFlag::enabled);
  ASSERT_TRUE(twoProcess::pollUntil(
      *b, [&] { return a->poll(0), bool(twoProcess::mirror<RedundancyStatus>(*b, "status")); }, kTimeoutMs));
  sendRaw(*a, kUnknownEntity, sizeof kUnknownEntity);
  status->activeCellIdIs(7);
  a->poll(0);
  std::string error;
  try {
    while (b->poll(100) == 0) {}
  } catch (Zun::AttrLogFormatException const& e) {
    error = e.what();
    EXPECT_FALSE(e.hasId(Zun::Exception::connectionClosedId));
  }
  EXPECT_EQ(error, "attribute log: unknown entity id 0x00000000000000ff (attribute 258)");
  EXPECT_EQ(b->closure(), Closure::open);
  // The change to 7 was sent behind the bad frame, so its arrival shows that the reader resumed at
  // the right byte.
  EXPECT_TRUE(twoProcess::pollUntil(
      *b, [&] { return twoProcess::mirror<RedundancyStatus>(*b, "status")->activeCellId() == 7u; }, kTimeoutMs));
  EXPECT_EQ(a->closure(), Closure::open);
}

}  // namespace
