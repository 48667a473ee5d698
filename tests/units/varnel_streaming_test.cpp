// Streaming end to end: an origin entity, its record, the mirror made from it and the changes in
// both directions, over the in-process pipes and over a Unix-domain socket pair; and the answer of
// the receiving side to every kind of malformed input.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <varnel/Varnel.h>

#include <Zun/SocketConnection>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "attrlog_support.h"
#include "observer_support.h"
#include "stream_peers.h"

namespace {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Redundancy::RedundancySupportStatus;
using Varnel::Config;
using Varnel::Status;
using Varnel::ZtpRunState;
using Zun::EntityId;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using Bytes = std::vector<unsigned char>;

using streamPeers::kDirect;
using streamPeers::kEnabled;
using streamPeers::uniqueName;
constexpr unsigned kReadOnly = kEnabled | Zun::streamFlag::readOnly;

// -------------------------------------------------------------------------------------------------
// The seven streamed types: how to make one, change every streamed attribute, change one back from
// the mirror, and read the state that streaming carries.

struct TypeCase {
  std::string type;
  std::function<Ptr<Zun::Entity>(Name)> make;
  // Has to leave the defaults, or a mirror that received nothing would pass for equal. That is why
  // ssoSupported goes to false where the other flags go to true.
  std::function<void(Zun::Entity&)> changeAll;
  // Has to differ from what changeAll set in one attribute: the switchover count, for example,
  // goes from 7 to 8.
  std::function<void(Zun::Entity&)> changeOne;
  // One text for either end, so that a single comparison covers the whole printed state and a
  // failure shows both sides.
  std::function<std::string(Zun::Entity const&)> state;
};

// Wraps functions for the concrete type X into ones for any Zun::Entity. The dynamic_cast to a
// reference throws std::bad_cast if a case is handed an entity of another type. Callers spell out
// X, because a lambda converts to these function pointers only when X is already known; X cannot
// be deduced from it.
template <class X>
TypeCase typeCase(std::string type, Ptr<X> (*factory)(Name), void (*changeAll)(X&), void (*changeOne)(X&),
                  void (*state)(std::ostream&, X const&)) {
  return {std::move(type), [factory](Name n) { return Ptr<Zun::Entity>(factory(n)); },
          [changeAll](Zun::Entity& e) { changeAll(dynamic_cast<X&>(e)); },
          [changeOne](Zun::Entity& e) { changeOne(dynamic_cast<X&>(e)); },
          [state](Zun::Entity const& e) {
            std::ostringstream s;
            s << e.name().view() << " nondestructing=" << e.isNondestructing();
            state(s, dynamic_cast<X const&>(e));
            return s.str();
          }};
}

std::string text(String8 const& s) { return "'" + s.stdString() + "'"; }

// A text of n bytes in which a piece out of place shows.
String8 longText(std::size_t n) {
  std::string t(n, ' ');
  // The letter is 'a' + (i * 7) % 26: a, h, o, v, c and so on. As 7 and 26 share no factor, the
  // pattern repeats after 26 letters, and a piece shifted by anything but a multiple of 26 changes
  // the text.
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + i * 7 % 26);
  return String8(t.c_str());
}

// Built on the first call and kept unchanged for the rest of the run: tests hold pointers to
// single cases, which need a vector that outlives them.
std::vector<TypeCase> const& typeCases() {
  static std::vector<TypeCase> const cases = {
      typeCase<ZtpRunState>(
          "Varnel::ZtpRunState", Varnel::ztpRunStateFactory,
          [](ZtpRunState& x) { x.runStateIs(ZtpRunState::stateRun); },
          [](ZtpRunState& x) { x.runStateIs(ZtpRunState::stateShutdown); },
          [](std::ostream& s, ZtpRunState const& x) { s << " runState=" << x.runState(); }),
      typeCase<Config>(
          "Varnel::Config", Varnel::configFactory, [](Config& x) { x.masterIs(true); },
          [](Config& x) { x.masterIs(false); },
          [](std::ostream& s, Config const& x) { s << " master=" << x.master(); }),
      typeCase<Status>(
          "Varnel::Status", Varnel::statusFactory,
          [](Status& x) {
            x.startupConfigStatusIs(Varnel::completed);
            // Close to the top of the 32-bit range, so a detour through a signed or narrower
            // number would show in the printed state.
            x.startupConfigErrorCountIs(0xfffffffe);
            x.switchoverCountIs(7);
            x.initializedIs(true);
          },
          [](Status& x) { x.switchoverCountIs(8); },
          [](std::ostream& s, Status const& x) {
            s << " startupConfigStatus=" << x.startupConfigStatus()
              << " errors=" << x.startupConfigErrorCount() << " switchovers=" << x.switchoverCount()
              << " initialized=" << x.initialized();
          }),
      typeCase<RedundancyConfig>(
          "Redundancy::RedundancyConfig", Redundancy::redundancyConfigFactory,
          [](RedundancyConfig& x) {
            x.protocolIs(Redundancy::sso);
            // 0.125 has an exact binary form; the -1e300 of changeOne lies far outside the range
            // of a float, so a value narrowed on the way would not compare equal.
            x.globalStageCompletionTimeoutIs(0.125);
          },
          [](RedundancyConfig& x) { x.globalStageCompletionTimeoutIs(-1e300); },
          [](std::ostream& s, RedundancyConfig const& x) {
            s << " protocol=" << x.protocol() << " timeout=" << x.globalStageCompletionTimeout();
          }),
      typeCase<RedundancySupportStatus>(
          "Redundancy::RedundancySupportStatus", Redundancy::redundancySupportStatusFactory,
          [](RedundancySupportStatus& x) { x.ssoSupportedIs(false); },
          [](RedundancySupportStatus& x) { x.ssoSupportedIs(true); },
          [](std::ostream& s, RedundancySupportStatus const& x) {
            s << " ssoSupported=" << x.ssoSupported();
          }),
      typeCase<RedundancyStatus>(
          "Redundancy::RedundancyStatus", Redundancy::redundancyStatusFactory,
          [](RedundancyStatus& x) {
            x.protocolIs(Redundancy::rpr);
            x.modeIs(Redundancy::RedundancyMode::standby);
            x.switchoverCapableIs(true);
            x.hwModeIs(Election::RedundancyMode::active);
            x.activeCellIdIs(2);
            x.peerModeIs(Election::RedundancyMode::standby);
            x.peerStateIs(Election::inserted);
            x.peerActiveIs(true);
          },
          [](RedundancyStatus& x) { x.peerStateIs(Election::poweredOff); },
          [](std::ostream& s, RedundancyStatus const& x) {
            s << " protocol=" << x.protocol() << " mode=" << x.mode() << " capable=" << x.switchoverCapable()
              << " hwMode=" << x.hwMode() << " activeCell=" << x.activeCellId()
              << " peerMode=" << x.peerMode() << " peerState=" << x.peerState()
              << " peerActive=" << x.peerActive();
          }),
      typeCase<LocalCellStatus>(
          "Redundancy::LocalCellStatus", Redundancy::localCellStatusFactory,
          [](LocalCellStatus& x) {
            x.slaveIs(true);
            x.swVersionIs("17.3.1");
            // Longer than one message: it travels in pieces.
            x.swReleaseIs(longText(70000));
          },
          [](LocalCellStatus& x) { x.swVersionIs("17.3.2"); },
          [](std::ostream& s, LocalCellStatus const& x) {
            // The long release text is printed as length and hash, which keeps a failure readable;
            // both hashes come from the same process, where equal texts give equal hashes.
            s << " slave=" << x.slave() << " swVersion=" << text(x.swVersion())
              << " swRelease=" << x.swRelease().length() << ":"
              << std::hash<std::string_view>{}(x.swRelease().view());
          }),
  };
  return cases;
}

// -------------------------------------------------------------------------------------------------
// Two ends in one process over the in-process pipes. a streams its origins; b holds the mirrors.

class Link {
 public:
  // The default holds the 70,000-byte text several times over; tests that need a pause or an
  // overflow pass less.
  explicit Link(unsigned capacity = 256 * 1024) {
    auto [first, second] =
        Zun::NboAttrLog::connectionPair(uniqueName("streaming.a"), uniqueName("streaming.b"), capacity);
    a = first;
    b = second;
  }

  Ptr<Zun::NboAttrLog::Demuxer> da() const { return a->demuxer(); }
  Ptr<Zun::NboAttrLog::Demuxer> db() const { return b->demuxer(); }
  Ptr<Zun::NboAttrLog::Out> outA() const { return a->nboAttrLogOut(); }
  Ptr<Zun::NboAttrLog::Out> outB() const { return b->nboAttrLogOut(); }
  Ptr<Zun::NboAttrLog::In> inB() const { return b->nboAttrLogIn(); }

  // Services and receives on both ends until nothing moves (at most `rounds` times).
  unsigned pump(unsigned rounds = 100) const {
    unsigned total = 0;
    for (unsigned i = 0; i < rounds; ++i) {
      // C++ does not fix the order in which these four calls run. The result does not depend on
      // it, as the loop goes on until a round in which all four report zero, and what one call
      // missed is picked up in the next round. The limit on rounds ends the loop should the two
      // ends keep answering each other.
      unsigned const moved =
          da()->serviceFlowOuts() + db()->processInput() + db()->serviceFlowOuts() + da()->processInput();
      if (!moved) break;
      total += moved;
    }
    return total;
  }

  Ptr<Zun::Connection> a, b;
};

template <class X>
Ptr<typename X::ZunNboAttrLogSa> adapterOf(Ptr<X> const& x, Ptr<Zun::NboAttrLog::Out> const& out) {
  // x must already be streamed through out with the adapter of its own type: the downcast is a
  // static_cast and is not checked. With X = Zun::Entity the result is the base adapter, which is
  // enough to ask for the id or the dirty attributes.
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = x->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(out));
  return static_cast<typename X::ZunNboAttrLogSa*>(sa.ptr());
}

// Both ends stream an origin of their own: the ids the two ends hand out never meet.
TEST(Link, BothEndsStreamWithoutAnIdClash) {
  Link link;
  Ptr<Config> const fromA = Varnel::configFactory("fromA");
  Ptr<Config> const fromB = Varnel::configFactory("fromB");
  fromA->masterIs(true);
  fromB->masterIs(true);
  link.da()->streamEntity(fromA, kEnabled);
  link.db()->streamEntity(fromB, kEnabled);
  link.pump();
  Ptr<Config> const mirrorOfA = Zun::ptr_cast<Config>(link.db()->mirror("fromA"));
  Ptr<Config> const mirrorOfB = Zun::ptr_cast<Config>(link.da()->mirror("fromB"));
  ASSERT_TRUE(mirrorOfA && mirrorOfB);
  EXPECT_TRUE(mirrorOfA->master());
  EXPECT_TRUE(mirrorOfB->master());
}

// -------------------------------------------------------------------------------------------------
// Every type, origin to mirror and back

class EveryType : public ::testing::TestWithParam<TypeCase> {};

// Walks through a stream in the order it must happen: the record makes a mirror with defaults, the
// first service brings the values, then one change goes forward and one comes back. The frame
// counter of the receiving side is compared around either change, because an echo would leave the
// values right and show only as extra frames.
TEST_P(EveryType, OriginRecordMirrorAndChangesBothWays) {
  TypeCase const& c = GetParam();
  Link link;
  Ptr<Zun::Entity> const origin = c.make("origin");
  c.changeAll(*origin);
  Ptr<Zun::Entity> const fresh = c.make("origin");
  // Without a difference from the defaults, the state comparisons below could not tell a mirror
  // that was just made from one that was filled.
  ASSERT_NE(c.state(*origin), c.state(*fresh));

  // Streaming writes the record at once, while the values wait for serviceFlowOuts(), so b finds a
  // single frame.
  link.da()->streamEntity(origin, kEnabled);
  ASSERT_EQ(link.db()->processInput(), 1u);  // the record alone: nothing was serviced yet
  Ptr<Zun::Entity> const mirror = link.db()->mirror("origin");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->fwkType(), origin->fwkType());
  EXPECT_EQ(mirror->name(), Name("origin"));
  EXPECT_EQ(c.state(*mirror), c.state(*fresh)) << "a mirror starts with the type's defaults";

  link.pump();  // the first service sends everything
  EXPECT_EQ(c.state(*mirror), c.state(*origin));

  // The mirror applies without echo: b writes nothing back.
  unsigned const fromB = link.outB()->framesCommitted();
  c.changeOne(*origin);
  link.pump();
  EXPECT_EQ(c.state(*mirror), c.state(*origin));
  EXPECT_EQ(link.outB()->framesCommitted(), fromB);

  // And the other way round: a change of the mirror reaches the origin, which sends nothing back.
  Ptr<Zun::Entity> const expected = c.make("origin");
  c.changeAll(*expected);
  // By now the mirror differs from changeAll's values in one attribute alone, the one changeOne
  // touched, so this carries that attribute back: the version text, for example, from 17.3.2 to
  // 17.3.1.
  c.changeAll(*mirror);
  unsigned const fromA = link.outA()->framesCommitted();
  link.pump();
  EXPECT_EQ(c.state(*origin), c.state(*expected));
  EXPECT_EQ(c.state(*mirror), c.state(*origin));
  EXPECT_EQ(link.outA()->framesCommitted(), fromA);
}

// A mirror's values came from the other end, so it must not count them as changes of its own. b is
// serviced once after its mirror was made and filled, and its frame count must still be zero.
TEST_P(EveryType, AMirrorSendsNothingOnItsFirstService) {
  TypeCase const& c = GetParam();
  Link link;
  Ptr<Zun::Entity> const origin = c.make("quiet");
  c.changeAll(*origin);
  link.da()->streamEntity(origin, kEnabled);
  link.da()->serviceFlowOuts();
  link.db()->processInput();
  ASSERT_TRUE(link.db()->mirror("quiet"));
  link.db()->serviceFlowOuts();
  EXPECT_EQ(link.outB()->framesCommitted(), 0u);
}

// find(':') + 2 skips the namespace and both colons: in "Varnel::Config" the first colon is at 6,
// and the text from 8 on is "Config". Colons are not allowed in the names of parameterized tests.
INSTANTIATE_TEST_SUITE_P(Streaming, EveryType, ::testing::ValuesIn(typeCases()), [](auto const& info) {
  return info.param.type.substr(info.param.type.find(':') + 2);
});

TEST(Streaming, EveryTypeThroughASmallRingPausesAndResumes) {
  // Room for one largest message and a little: every walk pauses after a few messages.
  Link link(Zun::NboAttrLog::maxFrameBytes + 300);
  std::vector<std::pair<Ptr<Zun::Entity>, TypeCase const*>> origins;
  for (TypeCase const& c : typeCases()) {
    Ptr<Zun::Entity> const e = c.make(Name(c.type.c_str()));
    c.changeAll(*e);
    link.da()->streamEntity(e, kEnabled);
    origins.emplace_back(e, &c);
  }
  link.da()->serviceFlowOuts();
  unsigned paused = 0;
  // Attributes that did not fit stay marked as dirty; at least one origin must have some, or the
  // ring was too large to test a pause.
  for (auto const& [e, c] : origins) paused += adapterOf(e, link.outA())->flowOut()->hasDirtyAttributes();
  EXPECT_GT(paused, 0u) << "the first service must run out of room";

  // More rounds than the default, as the small ring limits what a round can move and the long text
  // alone needs at least three messages.
  link.pump(1000);
  for (auto const& [e, c] : origins) {
    Ptr<Zun::Entity> const mirror = link.db()->mirror(e->name());
    ASSERT_TRUE(mirror) << c->type;
    EXPECT_EQ(c->state(*mirror), c->state(*e));
    EXPECT_FALSE(adapterOf(e, link.outA())->flowOut()->hasDirtyAttributes()) << c->type;
  }
}

TEST(Streaming, NondestructingTravelsBothWays) {
  Link link;
  Ptr<Config> const origin = Varnel::configFactory("kept");
  link.da()->streamEntity(origin, kEnabled);
  link.pump();
  Ptr<Zun::Entity> const mirror = link.db()->mirror("kept");
  ASSERT_TRUE(mirror);
  // The flag belongs to the entity base, not to Config. It goes true from the origin and then
  // false from the mirror, so either direction is shown by a value that differs from the one
  // before.
  origin->isNondestructingIs(true);
  link.pump();
  EXPECT_TRUE(mirror->isNondestructing());
  mirror->isNondestructingIs(false);
  link.pump();
  EXPECT_FALSE(origin->isNondestructing());
}

// Scheduled and direct mode: with room a change leaves at once; without room any number of changes
// leave as one message per attribute, with the last value, once there is room again.
class Modes : public ::testing::TestWithParam<unsigned> {};

TEST_P(Modes, ImmediateWithRoomCoalescedWithout) {
  Link link;
  Ptr<RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("modes");
  link.da()->streamEntity(origin, GetParam());
  link.pump();
  Ptr<RedundancyStatus> const mirror = Zun::ptr_cast<RedundancyStatus>(link.db()->mirror("modes"));
  ASSERT_TRUE(mirror);

  unsigned const before = link.outA()->framesCommitted();
  origin->activeCellIdIs(1);
  EXPECT_EQ(link.outA()->framesCommitted(), before + 1) << "sent at once";
  link.db()->processInput();
  EXPECT_EQ(mirror->activeCellId(), 1u);

  // A limit of zero stops the output without having to fill the ring. The 999 rounds below change
  // two attributes each; the last round sets active cell 1000 and, as 1000 is even, standby.
  link.outA()->spaceLimitIs(0);
  for (unsigned i = 2; i <= 1000; ++i) {
    origin->activeCellIdIs(i);
    origin->modeIs(i % 2 ? Redundancy::RedundancyMode::active : Redundancy::RedundancyMode::standby);
  }
  EXPECT_EQ(link.outA()->framesCommitted(), before + 1) << "nothing leaves without room";
  link.outA()->spaceLimitIs(0xffffffffu);
  link.da()->serviceFlowOuts();
  // One frame from the change that had room and two for the attributes changed without it, however
  // often they changed: 1 + 2 = 3.
  EXPECT_EQ(link.outA()->framesCommitted(), before + 3) << "one message per changed attribute";
  link.pump();
  EXPECT_EQ(mirror->activeCellId(), 1000u);
  EXPECT_EQ(mirror->mode(), Redundancy::RedundancyMode::standby);
  EXPECT_FALSE(adapterOf(origin, link.outA())->flowOut()->hasDirtyAttributes());
}

INSTANTIATE_TEST_SUITE_P(Streaming, Modes, ::testing::Values(kEnabled, kDirect),
                         [](auto const& info) { return info.param == kEnabled ? "Scheduled" : "Direct"; });

// The counterpart to the tests above: there is room, yet with alwaysSchedule a change is only
// marked and leaves with the next serviceFlowOuts().
TEST(Streaming, DirectModeAskedToScheduleWaitsForTheService) {
  Link link;
  Ptr<Config> const origin = Varnel::configFactory("later");
  link.da()->streamEntity(origin, kDirect | Zun::streamFlag::alwaysSchedule);
  link.pump();
  unsigned const before = link.outA()->framesCommitted();
  origin->masterIs(true);
  EXPECT_EQ(link.outA()->framesCommitted(), before);
  link.da()->serviceFlowOuts();
  EXPECT_EQ(link.outA()->framesCommitted(), before + 1);
  link.db()->processInput();
  EXPECT_TRUE(Zun::ptr_cast<Config>(link.db()->mirror("later"))->master());
}

struct MasterWatcher : Config::Notifiee {
  void onMaster() override { ++calls; }
  int calls = 0;
};

TEST(Streaming, AReadOnlyStreamRefusesAChangeAndTheOtherObserversHearIt) {
  Link link;
  Ptr<Config> const origin = Varnel::configFactory("locked");
  link.da()->streamEntity(origin, kEnabled);
  link.pump();
  Ptr<MasterWatcher> const watcher = observe(new MasterWatcher, origin);
  Ptr<Config::ZunNboAttrLogSa> const sa = adapterOf(origin, link.outA());
  origin->zunNboAttrLogSaIs(kReadOnly, 0, link.outA(), nullptr);  // the same adapter, read-only now

  unsigned const before = link.outA()->framesCommitted();
  // The refusal does not come out of masterIs(): the adapter keeps the exception, the watcher is
  // still called, and no frame is written.
  origin->masterIs(true);
  EXPECT_EQ(watcher->calls, 1);
  EXPECT_EQ(link.outA()->framesCommitted(), before);
  // Asserted, because std::rethrow_exception must not be given a null pointer.
  ASSERT_TRUE(sa->lastNotificationError());
  EXPECT_EQ(errorOf([&] { std::rethrow_exception(sa->lastNotificationError()); }),
            "read-only stream refuses master");
  EXPECT_EQ(sa->lastNotificationErrorId(), 258);

  sa->convertedToWritableIs(true);
  origin->masterIs(false);
  EXPECT_EQ(link.outA()->framesCommitted(), before + 1);
  watcher->notifierIs(nullptr);
}

// -------------------------------------------------------------------------------------------------
// Malformed input. Frames are made by the encoder with forged headers and payloads, some bytes
// patched afterwards, and put straight into the receiving ring.

using Zun::NboAttrLog::MsgHeader;
using Writer = std::function<void(Ptr<Zun::NboAttrLog::Out> const&)>;

// Byte offsets in a frame.
constexpr std::size_t kSizeKindAt = 12, kTrailingAt = 21, kLengthAt = 22, kBeginAt = 26;

// One message as the encoder writes it.
Bytes encoded(MsgHeader const& h, Writer const& payload) {
  // Each frame comes from a pair of its own, so making it leaves the link under test alone. Its
  // length is 28 bytes plus the payload: 26 up to the begin token, then the token, the payload and
  // the end token. A bool frame is thus 29 bytes.
  auto [a, b] =
      Zun::NboAttrLog::connectionPair(uniqueName("streaming.forge.a"), uniqueName("streaming.forge.b"));
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  // The header stands in front of the begin token in the frame, so the forged one has to be set
  // first.
  out->nextHeaderIs(h);
  out << Zun::Connection::Out::beginToken;
  payload(out);
  out << Zun::Connection::Out::endToken;
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  return Bytes(in->buffer(), in->buffer() + in->bufferedBytes());  // written from offset 0
}

Bytes patched(Bytes b, std::size_t at, unsigned char v) {
  b.at(at) = v;
  return b;
}

Bytes withLength(Bytes b, unsigned length) {
  // Writes the length in network order, highest byte first: 9000 is 0x2328 and becomes 0, 0, 0x23,
  // 0x28. The payload stays as it is, so the header claims bytes that are not there.
  for (int i = 0; i < 4; ++i) b.at(kLengthAt + i) = static_cast<unsigned char>(length >> (24 - 8 * i));
  return b;
}

Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Payload without any typing, for values that are too short, too long or out of range for their
// attribute. The bytes are copied into the function, which may be called after the argument has
// gone.
Writer bytesOf(Bytes const& b) {
  return
      [b](Ptr<Zun::NboAttrLog::Out> const& out) { out->bytesEnq(b.data(), static_cast<unsigned>(b.size())); };
}

// Writes the sections of a whole-entity record in order: type, name, entity id. withName = false
// leaves out the name section alone, so the id still follows. type and name are captured as
// pointers; the callers pass literals, which last long enough.
Writer recordOf(char const* type, char const* name, EntityId id, bool withName = true) {
  return [=](Ptr<Zun::NboAttrLog::Out> const& out) {
    out->currentPayloadSectionIs(Zun::NboAttrLog::Out::typeSection);
    out << Zun::TypeId(Name(type));
    if (withName) {
      out->currentPayloadSectionIs(Zun::NboAttrLog::Out::nameSection);
      out << String8(name);
    }
    out->currentPayloadSectionIs(Zun::NboAttrLog::Out::entityIdSection);
    out << id;
  };
}

// A text piece: total length, offset, count and the bytes given.
Writer pieceOf(unsigned total, unsigned offset, unsigned count, std::string const& chars) {
  // count is what the piece claims and chars what it holds. They are passed apart so that a test
  // can make them disagree.
  return [=](Ptr<Zun::NboAttrLog::Out> const& out) {
    out << total << offset << count;
    out->bytesEnq(chars.data(), static_cast<unsigned>(chars.size()));
  };
}

// The receiving end: origins on a, their mirrors on b (made from the records alone: the ring is too
// small for the first service), and the ids the frames address.
struct Receiver {
  explicit Receiver(unsigned mirrorFlags) : link(kCapacity) {
    // Set before any record is handled, because the mirrors are made with these flags when
    // processInput() reads the records.
    link.db()->mirrorFlagsIs(mirrorFlags);
    // The order matters for the ids: config comes first and gets {3, 0}, the id that the
    // RecordOfAnIdInUse case collides with.
    for (Ptr<Zun::Entity> const& e : {Ptr<Zun::Entity>(config), Ptr<Zun::Entity>(redundancyConfig),
                                      Ptr<Zun::Entity>(status), Ptr<Zun::Entity>(cell)}) {
      link.da()->streamEntity(e, kEnabled);
    }
    // Reads the four records and goes no further. a is not serviced in these tests, so the mirrors
    // hold the defaults, as the origins do, until a forged frame changes them.
    link.db()->processInput();
  }
  static constexpr unsigned kCapacity = 8192;

  EntityId id(Ptr<Zun::Entity> const& e) const {
    return e->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.outA()))->entityId();
  }
  template <class X>
  Ptr<X> mirror(Ptr<X> const& origin) const {
    return Zun::ptr_cast<X>(link.db()->mirror(origin->name()));
  }

  Ptr<Config> const config = Varnel::configFactory("cfg");
  Ptr<RedundancyConfig> const redundancyConfig = Redundancy::redundancyConfigFactory("rcfg");
  Ptr<RedundancyStatus> const status = Redundancy::redundancyStatusFactory("rs");
  Ptr<LocalCellStatus> const cell = Redundancy::localCellStatusFactory("lcs");
  // Declared last, so it is destroyed first and the origins outlive the connections that stream
  // them.
  Link link;
};

struct BadInput {
  std::string name;
  // A function rather than finished bytes, because the ids to address exist only once the receiver
  // has been set up.
  std::function<Bytes(Receiver const&)> frame;
  std::string error;
  bool closes = false;      // the framing is lost: the input closes
  bool peerClosed = false;  // the peer closed after the bytes
  unsigned mirrorFlags = kEnabled;
  std::function<void(Receiver const&)> nothingApplied = [](Receiver const&) {};
  std::function<void(Receiver&)> before = [](Receiver&) {};
};

MsgHeader header(EntityId id, Zun::AttributeId aid, unsigned char sizeKind, unsigned fixed) {
  // Size kind 0 goes with a fixed payload size; kind 1 with a payload whose size is not fixed, and
  // then fixed is 0. The encoder fills in the length.
  return {id, aid, sizeKind, fixed, 0, 0};
}

// The frames around the bad one: the first sets cfg's master, the last rs's active cell.
Bytes firstGood(Receiver const& r) {
  return encoded(header(r.id(r.config), 258, 0, 1), [](auto const& out) { out << true; });
}
Bytes lastGood(Receiver const& r) {
  // 42 differs from the mirror's starting value, so its presence or absence shows whether anything
  // after the bad frame was handled.
  return encoded(header(r.id(r.status), 263, 0, 4), [](auto const& out) { out << 42u; });
}

// A whole-entity record of "nope" that must make nothing.
BadInput badRecord(std::string name, Writer const& record, std::string error) {
  // Records are addressed to the id {1, 0} and attribute 136, not to an entity of their own. The
  // two false values mean that such a frame is skipped and the input stays open; afterwards
  // neither the name "nope" nor the id {101, 0} may be known to b.
  return {std::move(name),
          [record](Receiver const&) {
            return encoded(header({1, 0}, 136, 1, 0), record);
          },
          std::move(error),
          false,
          false,
          kEnabled,
          [](Receiver const& r) {
            EXPECT_FALSE(r.link.db()->mirror("nope"));
            EXPECT_FALSE(r.link.db()->reactor({101, 0}));
          }};
}

std::vector<BadInput> badInputs() {
  auto unchangedStatus = [](Receiver const& r) { EXPECT_EQ(r.mirror(r.status)->mode(), r.status->mode()); };
  return {
      {"TruncatedHeaderAtClose",
       [](Receiver const& r) {
         // An incomplete frame is an error only because the peer closes; otherwise more bytes
         // could still come. With 10 bytes the length is not readable yet, so the text counts
         // against 27, the header and begin token; with the header complete, the next case counts
         // against the whole frame of 29.
         Bytes const f = firstGood(r);
         return Bytes(f.begin(), f.begin() + 10);
       },
       "attribute log: truncated frame (10 of 27 bytes)", true, true},
      {"TruncatedPayloadAtClose",
       [](Receiver const& r) {
         Bytes const f = firstGood(r);
         return Bytes(f.begin(), f.end() - 1);
       },
       "attribute log: truncated frame (28 of 29 bytes)", true, true},
      {"SizeKind", [](Receiver const& r) { return patched(firstGood(r), kSizeKindAt, 2); },
       "attribute log: bad frame (size kind 2)", true},
      {"TrailingByte", [](Receiver const& r) { return patched(firstGood(r), kTrailingAt, 1); },
       "attribute log: bad frame (trailing byte 1)", true},
      {"BeginToken", [](Receiver const& r) { return patched(firstGood(r), kBeginAt, 5); },
       "attribute log: bad frame (begin token 5)", true},
      {"EndToken",
       [](Receiver const& r) {
         Bytes const f = firstGood(r);
         return patched(f, f.size() - 1, 4);
       },
       "attribute log: bad frame (end token 4)", true},
      {"LongerThanAnyMessage", [](Receiver const& r) { return withLength(firstGood(r), 32741); },
       "attribute log: message of 32769 bytes exceeds 32768", true},
      {"LongerThanTheRing", [](Receiver const& r) { return withLength(firstGood(r), 9000); },
       "attribute log: message of 9028 bytes larger than the buffer (8192)", true},
      {"FixedSizeMismatch",
       [](Receiver const& r) {
         // The header promises one byte and the payload has two. The length field agrees with the
         // payload, so the framing holds and the frame alone is refused.
         return encoded(header(r.id(r.config), 258, 0, 1), bytesOf({1, 1}));
       },
       "attribute log: payload of 2 bytes for fixed size 1 (attribute 258)"},
      {"BoolMissing",
       [](Receiver const& r) { return encoded(header(r.id(r.config), 258, 1, 0), bytesOf({})); },
       "attribute log: truncated value: bool needs 1 bytes, 0 left (attribute 258)"},
      {"DoubleShort",
       [](Receiver const& r) {
         // Four bytes are half a double. The value must not be applied in part, so the mirror is
         // compared with the origin, which still has the same default.
         return encoded(header(r.id(r.redundancyConfig), 261, 1, 0), bytesOf({1, 2, 3, 4}));
       },
       "attribute log: truncated value: double needs 8 bytes, 4 left (attribute 261)", false, false, kEnabled,
       [](Receiver const& r) {
         EXPECT_EQ(r.mirror(r.redundancyConfig)->globalStageCompletionTimeout(),
                   r.redundancyConfig->globalStageCompletionTimeout());
       }},
      {"EnumShort",
       [](Receiver const& r) {
         return encoded(header(r.id(r.status), 259, 1, 0), bytesOf({0, 3}));
       },
       "attribute log: truncated value: u32 needs 4 bytes, 2 left (attribute 259)", false, false, kEnabled,
       unchangedStatus},
      {"BadBoolean",
       [](Receiver const& r) { return encoded(header(r.id(r.config), 258, 0, 1), bytesOf({2})); },
       "attribute log: bad boolean 0x02 (attribute 258)"},
      {"UnknownEntity",
       [](Receiver const&) {
         return encoded(header({0xff, 0}, 258, 0, 1), bytesOf({1}));
       },
       "attribute log: unknown entity id 0x00000000000000ff (attribute 258)"},
      badRecord("RecordOfAnUnknownType", recordOf("Varnel::Nope", "nope", {101, 0}),
                "attribute log: unknown type name 'Varnel::Nope'"),
      badRecord("RecordOfATypeWithoutFactory", recordOf("Zun::Entity", "nope", {101, 0}),
                "attribute log: record of 'Zun::Entity': no factory for Zun::Entity"),
      badRecord("RecordOfANonEntityType", recordOf("Varnel::StartupConfigStatus", "nope", {101, 0}),
                "attribute log: 'Varnel::StartupConfigStatus' is not an entity type"),
      badRecord("RecordWithoutName", recordOf("Varnel::Config", "nope", {101, 0}, false),
                "attribute log: record section 3 missing"),
      // cfg, the first entity streamed, has {3, 0}.
      badRecord("RecordOfAnIdInUse", recordOf("Varnel::Config", "nope", {3, 0}),
                "attribute log: entity id 0x0000000000000003 already in use"),
      badRecord("RecordOfTheRecordsId", recordOf("Varnel::Config", "nope", {1, 0}),
                "attribute log: entity id 0x0000000000000001 is reserved"),
      {"UnknownSyncMode",
       [](Receiver const& r) {
         // Attribute 135 carries the adapter's sync mode rather than a value of Config; a number
         // outside the known modes leaves the adapter at syncModeNone.
         return encoded(header(r.id(r.config), 135, 0, 4), [](auto const& out) { out << 9u; });
       },
       "unknown sync mode 9", false, false, kEnabled,
       [](Receiver const& r) {
         EXPECT_EQ(adapterOf(r.mirror(r.config), r.link.outB())->syncMode(),
                   Zun::StreamAdapter::syncModeNone);
       }},
      {"RefusedValue",
       [](Receiver const& r) {
         // The payload decodes without trouble. The value 0 is refused by RedundancyConfig itself,
         // as the message without the log's usual prefix shows.
         return encoded(header(r.id(r.redundancyConfig), 258, 1, 0), [](auto const& out) { out << 0; });
       },
       "RedundancyConfig::protocol == RedundancyProtocol::unknownProtocol not allowed", false, false,
       kEnabled,
       [](Receiver const& r) {
         EXPECT_EQ(r.mirror(r.redundancyConfig)->protocol(), r.redundancyConfig->protocol());
       }},
      {"TextPieceLongerThanItsMessage",
       [](Receiver const& r) {
         return encoded(header(r.id(r.cell), 260, 1, 0), pieceOf(50, 0, 50, "0123456789"));
       },
       "attribute log: bad text piece (50 bytes in a message of 10) for attribute 260", false, false,
       kEnabled, [](Receiver const& r) { EXPECT_EQ(r.mirror(r.cell)->swVersion(), String8("")); }},
      {"TextPieceBeyondItsTotal",
       [](Receiver const& r) {
         // Offset 4 plus 8 bytes ends at 12, beyond the announced total of 10.
         return encoded(header(r.id(r.cell), 260, 1, 0), pieceOf(10, 4, 8, "01234567"));
       },
       "attribute log: bad text piece (offset 4 and 8 bytes beyond 10) for attribute 260"},
      {"TextTooLong",
       [](Receiver const& r) {
         // One byte is sent, but the announced total is one above the limit of 16777216, and that
         // alone is enough for the refusal, before anything so large is awaited.
         return encoded(header(r.id(r.cell), 261, 1, 0),
                        pieceOf(Zun::NboAttrLog::textMaxLength + 1, 0, 1, "x"));
       },
       "attribute log: bad text piece (text of 16777217 bytes) for attribute 261"},
      {"TextPieceOutOfOrder",
       [](Receiver const& r) { return encoded(header(r.id(r.cell), 260, 1, 0), pieceOf(10, 5, 5, "56789")); },
       "attribute log: bad text piece (out of order: offset 5 of 10, 0 of 0 received) for attribute 260"},
      {"TextPieceRefusedWhileATransferIsOpen",
       [](Receiver const& r) {
         // The first frame, whose begin token is replaced by a marker token, opens a transfer for
         // attribute 259; the second starts a text at offset 5 instead of 0. The refused text must
         // not take over or end the open transfer, which the checks below read from the flow
         // record.
         Bytes const open = encoded(header(r.id(r.cell), 259, 0, 8), [](auto const& out) { out << 0u << 0u; });
         return patched(open, kBeginAt, Zun::Connection::Out::markerToken) +
                encoded(header(r.id(r.cell), 260, 1, 0), pieceOf(10, 5, 5, "56789"));
       },
       "attribute log: bad text piece (out of order: offset 5 of 10, 0 of 0 received) for attribute 260", false, false,
       kEnabled,
       [](Receiver const& r) {
         Ptr<Zun::NboAttrLog::FlowIn> const record = r.link.db()->flowIn(r.id(r.cell));
         ASSERT_TRUE(record) << "the transfer is still open";
         EXPECT_EQ(record->aid(), 259) << "and still the collection's";
         EXPECT_EQ(record->iter(), nullptr);
       }},
      {"TextPieceWhileTheOtherIsIncomplete",
       [](Receiver const& r) {
         // 10 of 20 bytes of swVersion arrive, then a whole swRelease. The entity takes one text
         // at a time, so the second is refused and the first keeps the bytes it has.
         return encoded(header(r.id(r.cell), 260, 1, 0), pieceOf(20, 0, 10, "0123456789")) +
                encoded(header(r.id(r.cell), 261, 1, 0), pieceOf(3, 0, 3, "rel"));
       },
       "attribute log: text piece of swRelease (261) while swVersion (260) is incomplete", false, false,
       kEnabled,
       [](Receiver const& r) {
         EXPECT_EQ(r.mirror(r.cell)->swRelease(), String8(""));
         EXPECT_TRUE(r.link.db()->flowIn(r.id(r.cell))) << "the partial text stays";
       }},
      {"WriteUpdateToAReadOnlyProxy",
       [](Receiver const& r) {
         return encoded(header(r.id(r.status), 259, 1, 0), [](auto const& out) {
           out << static_cast<int>(Redundancy::RedundancyMode::standby);
         });
       },
       "write-update from readonly proxy: rs peerName: <peer>", false, false,
       kEnabled | Zun::streamFlag::readOnlyProxy, unchangedStatus,
       [](Receiver& r) {
         // The frames around it (and the filler) are let through.
         adapterOf(r.mirror(r.config), r.link.outB())->readOnlyRemoteOkIs(258, true);
         // Attribute 259 is the filler's, 258 above is that of the first good frame and 263 below
         // that of the last. The mode of status, its own attribute 259, gets no such permission
         // and is what the case tests.
         adapterOf(r.mirror(r.redundancyConfig), r.link.outB())->readOnlyRemoteOkIs(259, true);
         adapterOf(r.mirror(r.status), r.link.outB())->readOnlyRemoteOkIs(263, true);
       }},
  };
}

// GoogleTest finds this function by its name and signature and prints the case's name; otherwise
// it would dump the bytes of the struct.
void PrintTo(BadInput const& bad, std::ostream* os) { *os << bad.name; }

class Malformed : public ::testing::TestWithParam<std::tuple<BadInput, bool>> {};

// The bad frame between two good ones, at the start of the ring or across its end.
TEST_P(Malformed, AnsweredWithoutHarm) {
  // One call to processInput() has to handle the first good frame and then throw on the bad one.
  // What follows depends on the framing: if it is lost, the input closes and drops the rest; if it
  // holds, the next call handles the last good frame as though nothing had happened.
  auto const& [bad, wrapped] = GetParam();
  Receiver r(bad.mirrorFlags);
  bad.before(r);
  Ptr<Zun::NboAttrLog::In> const in = r.link.inB();
  ASSERT_EQ(in->bufferedBytes(), 0u);
  Bytes const good1 = firstGood(r), frame = bad.frame(r), good2 = lastGood(r);
  if (wrapped) {
    // A frame for an attribute the type leaves to the framework, long enough that the bad frame
    // starts a few bytes before the end of the ring.
    unsigned const ahead = Receiver::kCapacity + 1 - 7 - static_cast<unsigned>(good1.size());
    // With a first frame of 29 bytes, ahead is 8192 + 1 - 7 - 29 = 8157. The filler's payload is
    // 28 bytes less, 8129, to make up for its own framing. Filler and first good frame together
    // take 8186 bytes, so the frame under test begins just short of 8192 and runs across the end.
    Bytes const filler = encoded(header(r.id(r.redundancyConfig), 259, 1, 0), bytesOf(Bytes(ahead - 28, 0)));
    in->bytesEnq(filler.data(), static_cast<unsigned>(filler.size()));
    // Consumed before the rest is put in: with 8157 of 8192 bytes taken, the frames that follow
    // would not fit.
    ASSERT_EQ(r.link.db()->processInput(), 1u);
  }
  std::string expected = bad.error;
  if (auto const at = expected.find("<peer>"); at != std::string::npos) {
    expected.replace(at, 6, r.link.a->name().view());
  }
  // A cut frame gets nothing behind it, since further bytes would be taken for the rest of it.
  Bytes const bytes = good1 + frame + (bad.peerClosed ? Bytes() : good2);
  in->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
  if (bad.peerClosed) in->endOfInputIs(true);

  EXPECT_EQ(errorOf([&] { r.link.db()->processInput(); }), expected);
  EXPECT_TRUE(r.mirror(r.config)->master()) << "the frame before was handled";
  bad.nothingApplied(r);
  EXPECT_EQ(in->closed(), bad.closes);
  if (bad.closes) {
    EXPECT_EQ(in->bufferedBytes(), 0u);
    EXPECT_EQ(r.link.db()->processInput(), 0u);
    EXPECT_NE(r.mirror(r.status)->activeCellId(), 42u) << "nothing after the lost framing";
    EXPECT_TRUE(r.link.db()->reactor(r.id(r.status))) << "the adapters stay";
    return;
  }
  EXPECT_EQ(in->bufferedBytes(), good2.size()) << "the bad frame was skipped whole";
  EXPECT_EQ(r.link.db()->processInput(), 1u);
  EXPECT_EQ(r.mirror(r.status)->activeCellId(), 42u) << "later frames are still handled";
  EXPECT_EQ(in->bufferedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streaming, Malformed,
                         ::testing::Combine(::testing::ValuesIn(badInputs()), ::testing::Bool()),
                         [](auto const& info) {
                           return std::get<0>(info.param).name + (std::get<1>(info.param) ? "Wrapped" : "");
                         });

TEST(Streaming, AnEnumerationNumberOutsideItIsCountedAndStored) {
  Receiver r(kEnabled);
  Bytes const frame =
      encoded(header(r.id(r.status), 259, 1, 0), [](auto const& out) { out << 7; }) + lastGood(r);
  r.link.inB()->bytesEnq(frame.data(), static_cast<unsigned>(frame.size()));
  unsigned const counted = r.link.db()->unknownEnums();
  // Both frames are handled in one call and nothing is thrown: 7 is stored as it came and raises
  // the counter by one. A boolean out of range, by contrast, is refused.
  EXPECT_EQ(r.link.db()->processInput(), 2u);
  EXPECT_EQ(r.mirror(r.status)->mode(), static_cast<Redundancy::RedundancyMode>(7));
  EXPECT_EQ(r.link.db()->unknownEnums(), counted + 1);
  EXPECT_EQ(r.mirror(r.status)->activeCellId(), 42u);
}

// -------------------------------------------------------------------------------------------------
// Over a Unix-domain socket pair in this process

class SocketLink {
 public:
  explicit SocketLink(unsigned capacity = Zun::SocketConnection::defaultCapacity) {
    auto [first, second] =
        Zun::SocketConnection::pair(uniqueName("socket.a"), uniqueName("socket.b"), capacity);
    a = first;
    b = second;
  }

  // Polls both ends until done() holds, for ten seconds at most.
  bool until(std::function<bool()> const& done) const {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Either end may be null, as tests drop or replace them. a is polled without waiting and b
      // for up to 1 ms, which keeps the loop from spinning at full speed.
      if (a) a->poll(0);
      if (b) b->poll(1);
    }
    // Asked once more, so that a condition met in the last round counts even if the deadline has
    // passed.
    return done();
  }

  Ptr<Zun::SocketConnection> a, b;
};

TEST(SocketConnection, EveryTypeBothWays) {
  SocketLink link;
  std::vector<std::pair<Ptr<Zun::Entity>, TypeCase const*>> origins;
  for (TypeCase const& c : typeCases()) {
    Ptr<Zun::Entity> const e = c.make(Name(c.type.c_str()));
    c.changeAll(*e);
    link.a->streamEntity(e, kEnabled);
    origins.emplace_back(e, &c);
  }
  auto allEqual = [&] {
    for (auto const& [e, c] : origins) {
      Ptr<Zun::Entity> const m = link.b->demuxer()->mirror(e->name());
      if (!m || c->state(*m) != c->state(*e)) return false;
    }
    return true;
  };
  ASSERT_TRUE(link.until(allEqual));
  // Each mirror now differs from its origin, so allEqual is false until the two have met again.
  for (auto const& [e, c] : origins) c->changeOne(*link.b->demuxer()->mirror(e->name()));
  ASSERT_TRUE(link.until(allEqual));
  for (auto const& [e, c] : origins) {
    // Equality of the two ends would also hold if the mirror had fallen back to the origin's old
    // value. The expected state is therefore built afresh, with both changes applied.
    Ptr<Zun::Entity> const expected = c->make(e->name());
    c->changeAll(*expected);
    c->changeOne(*expected);
    EXPECT_EQ(c->state(*e), c->state(*expected));
  }
  EXPECT_EQ(link.a->pendingOutputBytes(), 0u);
  EXPECT_EQ(link.b->pendingOutputBytes(), 0u);
}

TEST(SocketConnection, BothEndsStreamUnderIdsThatNeverMeet) {
  SocketLink link;
  Ptr<Config> const fromA = Varnel::configFactory("fromA"), fromB = Varnel::configFactory("fromB");
  fromA->masterIs(true);
  fromB->masterIs(true);
  EntityId const a = link.a->streamEntity(fromA, kEnabled)->entityId();
  EntityId const b = link.b->streamEntity(fromB, kEnabled)->entityId();
  EXPECT_EQ(a, (EntityId{3, 0}));
  EXPECT_EQ(b, (EntityId{3, 1}));
  auto mirrored = [](Ptr<Zun::SocketConnection> const& c, char const* name) {
    Ptr<Config> const m = Zun::ptr_cast<Config>(c->demuxer()->mirror(name));
    return m && m->master();
  };
  EXPECT_TRUE(link.until([&] { return mirrored(link.b, "fromA") && mirrored(link.a, "fromB"); }));
}

TEST(SocketConnection, APeerThatClosesEndsTheInputCleanly) {
  SocketLink link;
  Ptr<Config> const origin = Varnel::configFactory("closing");
  link.a->streamEntity(origin, kEnabled);
  ASSERT_TRUE(link.until([&] { return static_cast<bool>(link.b->demuxer()->mirror("closing")); }));
  origin->masterIs(true);  // still queued as the connection goes: it leaves at the close
  EXPECT_GT(link.a->pendingOutputBytes(), 0u);
  // The change queued above has to be flushed on the way out: the mirror is expected to be true
  // although a is never polled again.
  link.a = nullptr;

  ASSERT_TRUE(link.until([&] { return link.b->peerClosed(); }));
  EXPECT_TRUE(Zun::ptr_cast<Config>(link.b->demuxer()->mirror("closing"))->master());
  EXPECT_TRUE(link.b->nboAttrLogIn()->closed());
  EXPECT_EQ(link.b->poll(10), 0u);
}

TEST(SocketConnection, AFrameCutByTheCloseIsAnErrorAndTheInputCloses) {
  SocketLink link;
  Ptr<Config> const origin = Varnel::configFactory("cut");
  link.a->streamEntity(origin, kEnabled);
  ASSERT_TRUE(link.until([&] { return static_cast<bool>(link.b->demuxer()->mirror("cut")); }));
  Bytes const frame = encoded(header(adapterOf(origin, link.a->nboAttrLogOut())->entityId(), 258, 0, 1),
                              [](auto const& out) { out << true; });
  ASSERT_EQ(::send(link.a->fd(), frame.data(), 10, MSG_NOSIGNAL), 10);
  link.a = nullptr;

  std::string error = "no error";
  link.until([&] {
    // errorOf() gives "no error" when nothing is thrown. The guard keeps the first error, so a
    // later quiet poll cannot overwrite it.
    if (error == "no error") error = errorOf([&] { link.b->poll(1); });
    return error != "no error";
  });
  EXPECT_EQ(error, "attribute log: truncated frame (10 of 27 bytes)");
  EXPECT_TRUE(link.b->nboAttrLogIn()->closed());
  EXPECT_EQ(errorOf([&] { EXPECT_EQ(link.b->poll(10), 0u); }), "no error");
  EXPECT_FALSE(Zun::ptr_cast<Config>(link.b->demuxer()->mirror("cut"))->master());
}

TEST(SocketConnection, AfterLostFramingBothEndsSeeTheClose) {
  SocketLink link;
  // Nothing has been streamed yet, so the id {3, 0} is unknown to b as well. The size kind is
  // judged first, since without a reliable header the end of the frame cannot be found.
  Bytes const garbage = patched(encoded(header({3, 0}, 258, 0, 1), [](auto const& out) { out << true; }), kSizeKindAt, 7);
  ASSERT_EQ(::send(link.a->fd(), garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
  std::string error = "no error";
  link.until([&] {
    if (error == "no error") error = errorOf([&] { link.b->poll(1); });
    return error != "no error";
  });
  EXPECT_EQ(error, "attribute log: bad frame (size kind 7)");
  ASSERT_TRUE(link.b->nboAttrLogIn()->closed());
  // The connection is over: this end says so at once and shut its socket, so the peer sees its end too.
  EXPECT_EQ(link.b->closure(), Zun::SocketConnection::Closure::framingLost);
  EXPECT_TRUE(link.until([&] { return link.a->peerClosed(); }));
  EXPECT_EQ(link.b->poll(0), 0u);
}

// While the peer reads nothing, a writer's output stays bounded: once the socket and the queue are
// full, changes only mark their attributes, and the peer later gets one message per attribute.
class StalledPeer : public ::testing::TestWithParam<unsigned> {};

TEST_P(StalledPeer, CostsOneMessagePerAttribute) {
  constexpr unsigned capacity = 64 * 1024;
  SocketLink link(capacity);
  Ptr<RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("stalled");
  link.a->streamEntity(origin, GetParam());
  ASSERT_TRUE(link.until([&] { return static_cast<bool>(link.b->demuxer()->mirror("stalled")); }));

  // The socket's own buffer small, whatever the system's default: the stall comes early.
  int const socketBuffer = 64 * 1024;
  ASSERT_EQ(::setsockopt(link.a->fd(), SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer), 0);
  Ptr<Zun::NboAttrLog::Out> const out = link.a->nboAttrLogOut();
  unsigned maxPending = 0, framesAtHalf = 0;
  constexpr unsigned changes = 100000;
  // Polling a alone makes the stall: b is left untouched from here until the loop is over, so one
  // thread can play both the busy writer and the reader that does not read.
  for (unsigned i = 1; i <= changes; ++i) {
    origin->activeCellIdIs(i);
    origin->modeIs(i % 2 ? Redundancy::RedundancyMode::active : Redundancy::RedundancyMode::standby);
    link.a->poll(0);
    maxPending = std::max(maxPending, link.a->pendingOutputBytes());
    if (i == changes / 2) framesAtHalf = out->framesCommitted();
  }
  EXPECT_LE(maxPending, capacity);
  EXPECT_EQ(out->framesCommitted(), framesAtHalf) << "nothing more is written while the peer is stalled";
  // Without a stall or any coalescing, the first half alone would have written up to 100,000
  // frames, two for each of its 50,000 rounds.
  EXPECT_LT(framesAtHalf, changes / 4);

  unsigned received = 0;
  ASSERT_TRUE(link.until([&] {
    Ptr<RedundancyStatus> const m = Zun::ptr_cast<RedundancyStatus>(link.b->demuxer()->mirror("stalled"));
    // Equal values and an empty queue are both needed: the count below is to be taken when no
    // frame is still on its way out of a.
    return m->activeCellId() == changes && m->mode() == origin->mode() && link.a->pendingOutputBytes() == 0;
  }));
  received = out->framesCommitted() - framesAtHalf;
  EXPECT_LE(received, 2u) << "the two changed attributes, once each";
  EXPECT_FALSE(adapterOf(origin, out)->flowOut()->hasDirtyAttributes());
}

INSTANTIATE_TEST_SUITE_P(SocketConnection, StalledPeer, ::testing::Values(kEnabled, kDirect),
                         [](auto const& info) { return info.param == kEnabled ? "Scheduled" : "Direct"; });

TEST(SocketConnection, ListenAcceptAndConnectWithBoundedWaits) {
  // Per process: two runs of the suite at once must not meet at one socket.
  std::string const path = ::testing::TempDir() + "varnel_streaming." + std::to_string(::getpid()) + ".socket";
  ::unlink(path.c_str());
  Ptr<Zun::SocketConnection::Listener> const listener = Zun::SocketConnection::listen(path.c_str());
  EXPECT_FALSE(listener->accept(uniqueName("socket.nobody"), 30));

  SocketLink link(Zun::SocketConnection::defaultCapacity);
  // One thread can connect before it accepts, because the kernel completes a connect to a
  // listening Unix socket and keeps it in the backlog.
  link.b = Zun::SocketConnection::connect(path.c_str(), uniqueName("socket.connecting"), 1000);
  ASSERT_TRUE(link.b);
  link.a = listener->accept(uniqueName("socket.accepted"), 1000);
  ASSERT_TRUE(link.a);
  EXPECT_EQ(link.b->nboAttrLogOut()->peerName(), String8(path.c_str()));

  Ptr<Config> const origin = Varnel::configFactory("listened");
  origin->masterIs(true);
  link.a->streamEntity(origin, kEnabled);
  EXPECT_TRUE(link.until([&] {
    Ptr<Config> const m = Zun::ptr_cast<Config>(link.b->demuxer()->mirror("listened"));
    return m && m->master();
  }));
}

// No socket file is reported at once, naming the path; a socket that refuses (bound, not yet listening) is
// retried for the whole wait, as a listener that is starting may still take the call.
TEST(SocketConnection, ConnectTellsAMissingSocketFromARefusingOne) {
  std::string const dir = ::testing::TempDir() + "varnel_connect." + std::to_string(::getpid());
  std::string const path = dir + "/socket";
  auto const started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      errorOf([&] { Zun::SocketConnection::connect(path.c_str(), uniqueName("socket.missing"), 5000); }),
      "connect to " + path + ": No such file or directory");
  // The bound of 4 seconds lies below the 5 seconds allowed to connect(), so waiting out the time
  // would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
      << "no wait for a missing file";
  EXPECT_EQ(errorOf([&] { Zun::SocketConnection::listen(path.c_str()); }),
            "listen at " + path + ": No such file or directory")
      << "a missing directory is named with the path";

  // Now the directory exists and a socket is bound in it without listen(): connecting to it is
  // refused, whereas before there was no file at all.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a), 0);
  // After 30 ms of refusals the result is null and no exception; the inner check covers the first,
  // the outer text the second.
  EXPECT_EQ(errorOf([&] {
              EXPECT_FALSE(Zun::SocketConnection::connect(path.c_str(), uniqueName("socket.refused"), 30));
            }),
            "no error");
  ::close(fd);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

TEST(SocketConnection, RefusesAPathTooLongAndATooSmallCapacity) {
  // On Linux sun_path holds 108 bytes with the closing zero, which leaves 107 for the path.
  EXPECT_EQ(errorOf([] { Zun::SocketConnection::listen(String8(std::string(200, 'p').c_str())); }),
            "socket path of 200 bytes (1 to 107 allowed)");
  EXPECT_EQ(errorOf([] {
              Zun::SocketConnection::pair(uniqueName("socket.small"), uniqueName("socket.small"), 1000);
            }),
            "socket connection capacity 1000 below 65536");
}

}  // namespace
