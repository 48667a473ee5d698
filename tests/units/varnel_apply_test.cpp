// Applying received attribute messages: the reception frame and every scalar kind of the core types.
#include <varnel/Varnel.h>

#include <ZunGen/NboAttrLogApply>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "observer_support.h"

namespace {

using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Varnel::Config;
using Zun::AttributeId;
using Zun::EntityId;
using Zun::Ptr;
namespace Log = Zun::NboAttrLog;

// With this flag alone a change waits until the demuxer services its flow-outs, as the last
// demuxer test does with serviceFlowOuts().
constexpr unsigned enabled = Zun::streamFlag::enabled;  // anything may be sent
constexpr unsigned direct = Zun::streamFlag::direct;    // written at once while there is room
constexpr unsigned echoMark = Zun::streamFlag::echoMark;
constexpr unsigned readOnlyProxy = Zun::streamFlag::readOnlyProxy;
constexpr unsigned syncing = Zun::streamFlag::syncing;
// Both flags together let a test read sentBack() right after a setter call, without servicing the
// demuxer in between.
constexpr unsigned streaming = enabled | direct;
// The lowest bit matters to the sync mode tests: 5 has it set, while the same message under {4, 0}
// reaches no adapter.
constexpr EntityId assigned{5, 0};  // odd: as a demuxer assigns

// Two connected ends. The adapter under test writes to near's output; its reverse log is near's
// input, which far's output feeds, and what it sends back arrives in far's input.
class Link {
 public:
  // The far end's name is part of what is tested: a link called "apply" makes the read-only
  // refusal end in "peerName: apply-far".
  explicit Link(std::string const& name)
      : pair_(Log::connectionPair(Zun::Name(name + "-near"), Zun::Name(name + "-far"))) {}

  Ptr<Log::Out> nearOut() const { return Zun::ptr_cast<Log::Out>(pair_.first->out()); }
  Ptr<Log::In> nearIn() const { return Zun::ptr_cast<Log::In>(pair_.first->in()); }
  Ptr<Log::Out> farOut() const { return Zun::ptr_cast<Log::Out>(pair_.second->out()); }
  Ptr<Log::In> farIn() const { return Zun::ptr_cast<Log::In>(pair_.second->in()); }
  // Found through near's input, so an adapter registered here is the one that far's frames are
  // handed to.
  Ptr<Log::Demuxer> demuxer() const { return Zun::demuxFor(pair_.first->in()); }
  // A running total since the link was made. Where a test makes a local change first, it has to
  // take the count beforehand and compare with that.
  unsigned sentBack() const { return nearOut()->framesCommitted(); }

  // far sends one message; near's input then stands at its payload. Returns the payload's length.
  template <class Payload>
  unsigned deliver(EntityId eid, AttributeId id, unsigned char sizeKind, unsigned fixed, Payload payload) {
    Ptr<Log::Out> const out = farOut();
    // The size kind and fixed size must match what the payload writes: 0 with 4 for a sync mode's
    // four bytes, 1 with 0 for bytes of variable number.
    out->nextHeaderIs({eid, id, sizeKind, fixed, 0, 0});
    out << Zun::Connection::Out::beginToken;
    payload(out);
    out << Zun::Connection::Out::endToken;
    Log::MsgHeader header;
    unsigned n = 0;
    // Reading the header here takes the place of the demuxer's own loop, so a test can call the
    // adapter directly. The payload stays unread until the adapter consumes it or frameEnd() drops
    // it.
    EXPECT_TRUE(nearIn()->nextMsgHeader(header, n));
    return n;
  }
  // A message of raw payload bytes, of variable size.
  unsigned deliverBytes(EntityId eid, AttributeId id, std::vector<unsigned char> const& bytes) {
    return deliver(eid, id, 1, 0, [&](Ptr<Log::Out> const& out) {
      // An empty vector's data() may be null, so nothing is enqueued and the frame goes out with a
      // payload of length 0.
      if (!bytes.empty()) out->bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size()));
    });
  }
  // The next message that came back, positioned at its payload.
  Log::MsgHeader nextBack() const {
    // Frames come back in the order they were sent, so each call steps to the next one, and the
    // value is then read from farIn().
    Log::MsgHeader header;
    unsigned n = 0;
    EXPECT_TRUE(farIn()->nextMsgHeader(header, n));
    return header;
  }

 private:
  std::pair<Ptr<Zun::Connection>, Ptr<Zun::Connection>> pair_;
};

// Does for one entity what streaming through a demuxer would: makes the adapter on near's output,
// names it and enters it in the table. The defaults suit a single entity per link; a second
// adapter on another link is given its own id where the tests must tell them apart.
template <class X>
Ptr<typename X::ZunNboAttrLogSa> attach(Ptr<X> const& e, Link const& link, unsigned flags = streaming,
                                        EntityId id = assigned) {
  Ptr<Zun::Entity::ZunNboAttrLogSa> const sa = e->zunNboAttrLogSaIs(flags, 0, link.nearOut(), nullptr);
  // The id comes before the registration, because reactorIs() is given nothing but the adapter to
  // know its place in the table by.
  sa->entityIdIs(id);
  link.demuxer()->reactorIs(sa);
  // The cast is unchecked: it relies on X's own zunNboAttrLogSaIs() having made X's adapter class.
  return static_cast<typename X::ZunNboAttrLogSa*>(sa.ptr());
}

template <class V>
void writeValue(Ptr<Log::Out> const& out, V v) {
  // An enumeration travels as its number, so the insertion of int serves every enumeration type.
  // Other types need an insertion of their own, chosen by their exact type.
  if constexpr (std::is_enum_v<V>) {
    out << static_cast<int>(v);
  } else {
    out << v;
  }
}

// far sends v as attribute id of the adapter's entity.
template <class V>
unsigned deliverValue(Link& link, AttributeId id, V v, EntityId eid = assigned) {
  using E = Zun::ScalarEncoding<V>;
  // V decides the header as well as the payload, so a literal's type counts: 1u is sent as an
  // unsigned and 9.0 as a double.
  return link.deliver(eid, id, E::sizeKind, E::fixedSize,
                      [&](Ptr<Log::Out> const& out) { writeValue(out, v); });
}

struct ConfigWatcher : Config::Notifiee {
  // Counts stored changes rather than setter calls: the setter given the value it already has
  // leaves the count as it was.
  void onMaster() override { ++calls; }
  int calls = 0;
};

struct StatusWatcher : RedundancyStatus::Notifiee {
  void onMode() override { ++calls; }
  int calls = 0;
};

template <class W, class X>
Ptr<W> watch(Ptr<X> const& e) {
  Ptr<W> w = observe(new W, e);
  return w;
}

// Returns the whole word, so that a test can mask one flag or compare everything before and after
// a call.
unsigned flagWord(Zun::StreamAdapter const& sa) { return sa.zun_bitSet().value(); }

// An entity of X with an observer W and a stream adapter on a link.
template <class X, class W>
class Rig : public ::testing::Test {
 protected:
  // The order of the members is needed: each initializer uses those above it, and attach() needs
  // both the link and the entity. Destruction runs the other way, so the link goes after what was
  // attached to it.
  Link link{"apply"};
  Ptr<X> entity = new X(Zun::Name("entity"));
  Ptr<W> watcher = watch<W>(entity);
  Ptr<typename X::ZunNboAttrLogSa> sa = attach(entity, link);
};

// Config: the reference type of the frame.
class ConfigApply : public Rig<Config, ConfigWatcher> {};

// A null input means that the value is read from the reverse log and applied. The echo mark, set
// meanwhile, is what keeps the adapter from sending the change back to the peer it came from.
TEST_F(ConfigApply, FromTheReverseLogTheSetterRunsAndNothingGoesBack) {
  unsigned const n = deliverValue(link, 258, true);
  sa->handleAttrDeserialization(258, 0, n, nullptr);
  EXPECT_TRUE(entity->master());
  EXPECT_EQ(watcher->calls, 1);
  EXPECT_EQ(link.sentBack(), 0u);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
  // The boolean's single byte was read. A byte left here would show that the setter had run on
  // something other than the payload.
  EXPECT_EQ(link.nearIn()->bytesLeft(), 0u);
  // The adapter is not numb afterwards: a local change leaves.
  entity->masterIs(false);
  EXPECT_EQ(link.sentBack(), 1u);
}

// master starts false, so the setter stores nothing and no notification reaches the adapter's
// slot. The mark must therefore be cleared at the end of the apply itself; left set, it would make
// the next message look like re-entry.
TEST_F(ConfigApply, TheEqualValueChangesNothingAndTheMarkStillGoes) {
  unsigned const n = deliverValue(link, 258, false);
  sa->handleAttrDeserialization(258, 0, n, nullptr);
  EXPECT_EQ(watcher->calls, 0);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
  EXPECT_EQ(link.sentBack(), 0u);
}

// The mark belongs to one adapter, not to the entity. The receiving adapter under id 5 stays
// silent, and the one under id 7 on the other link forwards the change to its own peer.
TEST_F(ConfigApply, TheEntitysOtherAdaptersSendTheChange) {
  Link other("apply-other");
  Ptr<Config::ZunNboAttrLogSa> const second = attach(entity, other, streaming, {7, 0});
  unsigned const n = deliverValue(link, 258, true);
  sa->handleAttrDeserialization(258, 0, n, nullptr);
  EXPECT_EQ(link.sentBack(), 0u);
  ASSERT_EQ(other.sentBack(), 1u);
  Log::MsgHeader const h = other.nextBack();
  EXPECT_EQ(h.attrId, 258);
  EXPECT_TRUE(h.entityId == (EntityId{7, 0}));
  EXPECT_TRUE(other.farIn()->nextbool());
}

// Passing the input turns the message into a request for the current value: true arrives, is read
// and dropped, and the entity's false goes back.
TEST_F(ConfigApply, WithAnInputTheValueIsDroppedAndTheCurrentOneResent) {
  unsigned const n = deliverValue(link, 258, true);
  sa->handleAttrDeserialization(258, 0, n, link.nearIn());
  EXPECT_FALSE(entity->master());
  EXPECT_EQ(watcher->calls, 0);
  EXPECT_EQ(link.nearIn()->bytesLeft(), 0u);  // the boolean was consumed
  ASSERT_EQ(link.sentBack(), 1u);
  Log::MsgHeader const h = link.nextBack();
  EXPECT_EQ(h.attrId, 258);
  EXPECT_FALSE(link.farIn()->nextbool());
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

TEST_F(ConfigApply, WithoutOutputOrReverseLogNothingHappens) {
  unsigned const before = flagWord(*sa);
  // Held here so that the output can still be asked for its reverse log once the connection is
  // gone.
  Ptr<Log::Out> const out = link.nearOut();
  link = Link("apply-again");  // the connection goes: the output has no reverse log now
  ASSERT_EQ(out->reverseLog(), nullptr);
  // One id for each route: an attribute of Config, the sync mode and one left to the framework.
  // The last must not even be recorded in baseMsgs().
  sa->handleAttrDeserialization(258, 0, 1, nullptr);
  sa->handleAttrDeserialization(135, 0, 4, nullptr);
  sa->handleAttrDeserialization(5, 0, 0, nullptr);
  EXPECT_EQ(flagWord(*sa), before);
  EXPECT_FALSE(entity->master());
  EXPECT_TRUE(sa->baseMsgs().empty());
}

TEST_F(ConfigApply, AMessageWhileTheEchoMarkIsSetIsReEntry) {
  unsigned const n = deliverValue(link, 258, true);
  // Set by hand to stand for an apply still in progress on this adapter.
  sa->zun_bitSet().bitsIs(echoMark, true);
  try {
    sa->handleAttrDeserialization(258, 0, n, nullptr);
    FAIL() << "no error";
  } catch (Zun::Exception const& e) {
    EXPECT_STREQ(e.what(), "entity reactor is already active");
  }
  // Clearing the mark on this error path would end the protection of the outer call, which is
  // still running.
  EXPECT_NE(flagWord(*sa) & echoMark, 0u);  // the call that set it keeps it
  EXPECT_EQ(link.nearIn()->bytesLeft(), 1u);  // nothing read
  EXPECT_FALSE(entity->master());
  // With an input there is no such test.
  sa->handleAttrDeserialization(258, 0, n, link.nearIn());
  EXPECT_EQ(link.nearIn()->bytesLeft(), 0u);
}

// The outer call sets the mark and runs masterIs(true), whose notification calls the action. The
// inner call throws, the action catches the error, and the outer call then finishes as if nothing
// had happened.
TEST_F(ConfigApply, ReEntryFromTheSettersNotificationIsRefused) {
  // With the adapter switched off its slot never clears the mark: an observer that applies a second
  // message from the reverse log meets the first one's mark.
  struct Reenter : Config::Notifiee {
    std::function<void()> action;
    void onMaster() override { action(); }
  };
  std::string error;
  Ptr<Reenter> const other = watch<Reenter>(entity);
  other->action = [&] {
    try {
      // The length of 1 is never used to read anything, since the mark is tested before the
      // payload is touched.
      sa->handleAttrDeserialization(258, 0, 1, nullptr);
    } catch (Zun::Exception const& e) {
      error = e.what();
    }
  };
  sa->hasNotificationActiveIs(false);
  unsigned const n = deliverValue(link, 258, true);
  sa->handleAttrDeserialization(258, 0, n, nullptr);
  EXPECT_EQ(error, "entity reactor is already active");
  EXPECT_TRUE(entity->master());
  EXPECT_EQ(watcher->calls, 1);
  EXPECT_EQ(link.sentBack(), 0u);
  // The outer call clears the mark when it ends, although the slot that would have done so earlier
  // was switched off.
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

// An observer that answers an applied change of the mode with a change of switchoverCapable (261):
// that change leaves for the peer, the applied one never goes back, wherever the receiving adapter
// stands in the entity's list, and the adapter is not numb afterwards, also after a change that
// stored nothing.
TEST(StatusApply, AnObserversAnswerToAnAppliedChangeLeavesAndTheChangeDoesNot) {
  struct Answer : RedundancyStatus::Notifiee {
    // A plain pointer: the test's own status keeps the entity alive for as long as modes are
    // changed.
    RedundancyStatus* status = nullptr;
    // Flipping the current value makes every answer a real change, so each stored mode is followed
    // by exactly one change of 261.
    void onMode() override { status->switchoverCapableIs(!status->switchoverCapable()); }
  };
  struct Case {
    char const* name;
    bool behindAnother;  // another adapter joined the list's head after the receiving one
    bool syncing;        // the receiving adapter's slots hold everything
  };
  for (Case const c : {Case{"first in the list", false, false}, Case{"behind another adapter", true, false},
                       Case{"syncing", false, true}}) {
    SCOPED_TRACE(c.name);
    Link link("apply-answer");
    Link other("apply-answer-other");
    Ptr<RedundancyStatus> const status = new RedundancyStatus(Zun::Name("status"));
    Ptr<Answer> const answer = watch<Answer>(status);
    answer->status = status.ptr();
    Ptr<RedundancyStatus::ZunNboAttrLogSa> const sa = attach(status, link);
    Ptr<RedundancyStatus::ZunNboAttrLogSa> const second =
        c.behindAnother ? attach(status, other, streaming, {7, 0}) : nullptr;
    // Set after attaching, and on the receiving adapter alone.
    if (c.syncing) sa->zun_bitSet().bitsIs(syncing, true);

    unsigned const n = deliverValue(link, 259, Redundancy::standby);
    sa->handleAttrDeserialization(259, 0, n, nullptr);
    EXPECT_EQ(status->mode(), Redundancy::standby);
    EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
    // A syncing adapter holds back the answer as well, so there is no frame for nextBack() to read
    // and the rest of the case does not apply.
    if (c.syncing) {
      EXPECT_EQ(link.sentBack(), 0u);
      continue;
    }
    // The one frame is the answer, 261. Had the applied mode gone back too, there would be two,
    // with 259 ahead of it.
    ASSERT_EQ(link.sentBack(), 1u);
    EXPECT_EQ(link.nextBack().attrId, 261);
    if (second) {
      EXPECT_EQ(other.sentBack(), 2u);  // the applied change and the answer
    }

    // The same value again stores nothing; a local change then leaves as ever.
    unsigned const again = deliverValue(link, 259, Redundancy::standby);
    // The mode is standby already, so the observer is not called and the count stays at 1.
    sa->handleAttrDeserialization(259, 0, again, nullptr);
    EXPECT_EQ(link.sentBack(), 1u);
    status->modeIs(Redundancy::active);
    // The count goes from 1 to 3: the local mode change is sent, and so is the observer's answer
    // to it.
    EXPECT_EQ(link.sentBack(), 3u);  // the mode and the answer
  }
}

TEST_F(ConfigApply, AReadOnlyProxyRefusesWriteUpdates) {
  Ptr<Zun::Entity> const parent = new Config(Zun::Name("sys"));
  // The parent is there for the message, which names the entity by its path: "sys/entity" rather
  // than "entity".
  entity->parentIs(parent);
  sa->zun_bitSet().bitsIs(readOnlyProxy, true);
  std::string const expected = "write-update from readonly proxy: sys/entity peerName: apply-far";
  // The refusal comes before the id is looked at, so every route gives the same error: Config's
  // own attribute, isNondestructing, the sync mode, an id for the framework and an unknown one.
  for (AttributeId id : {258, 6, 135, 5, 999}) {
    SCOPED_TRACE(id);
    // A boolean serves for every id, even the sync mode with its four bytes, because no payload is
    // read.
    unsigned const n = deliverValue(link, id, true);
    try {
      sa->handleAttrDeserialization(id, 0, n, nullptr);
      FAIL() << "no error";
    } catch (Zun::Exception const& e) {
      EXPECT_EQ(std::string(e.what()), expected);
      EXPECT_TRUE(e.hasId(Zun::Exception::internalId));
      EXPECT_FALSE(e.hasId(Zun::Exception::rangeId));
    }
    EXPECT_EQ(link.nearIn()->bytesLeft(), 1u);  // nothing read
    EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
    // Drops the unread byte, so that the next round's header is read from the start of a frame.
    link.nearIn()->frameEnd();
  }
  EXPECT_FALSE(entity->master());
  EXPECT_TRUE(sa->baseMsgs().empty());
  entity->parentIs(nullptr);
}

// Three ways past the refusal, each switched off again before the next, so that none of them
// succeeds because of the one before it.
TEST_F(ConfigApply, AReadOnlyProxyAppliesWhatTheFrameworkAllows) {
  sa->zun_bitSet().bitsIs(readOnlyProxy, true);
  // The attribute allowed.
  sa->readOnlyRemoteOkIs(258, true);
  // The nested call runs first, as an argument, so the frame is delivered and its header read
  // before the adapter starts.
  sa->handleAttrDeserialization(258, 0, deliverValue(link, 258, true), nullptr);
  EXPECT_TRUE(entity->master());
  sa->readOnlyRemoteOkIs(258, false);
  // The stream converted to writable.
  sa->convertedToWritableIs(true);
  sa->handleAttrDeserialization(258, 0, deliverValue(link, 258, false), nullptr);
  EXPECT_FALSE(entity->master());
  sa->convertedToWritableIs(false);
  // A message with an input is no write-update.
  sa->handleAttrDeserialization(258, 0, deliverValue(link, 258, true), link.nearIn());
  // The two applied values sent nothing back, so this single frame is the re-sent current value,
  // false.
  EXPECT_EQ(link.sentBack(), 1u);
  EXPECT_EQ(link.nearIn()->bytesLeft(), 0u);
}

// The attribute belongs to the entity's base, yet it must pass through the setter like any other:
// the observer hears of it, and the mark keeps it from going back.
TEST_F(ConfigApply, IsNondestructingGoesThroughTheEntitysOwnSetter) {
  struct Nondestructing : Config::Notifiee {
    void onIsNondestructing() override { ++calls; }
    int calls = 0;
  };
  Ptr<Nondestructing> const w = watch<Nondestructing>(entity);
  sa->handleAttrDeserialization(6, 0, deliverValue(link, 6, true), nullptr);
  EXPECT_TRUE(entity->isNondestructing());
  EXPECT_EQ(w->calls, 1);
  EXPECT_EQ(link.sentBack(), 0u);
  // With an input: the current state is re-sent, the state stays.
  sa->handleAttrDeserialization(6, 0, deliverValue(link, 6, false), link.nearIn());
  EXPECT_TRUE(entity->isNondestructing());
  ASSERT_EQ(link.sentBack(), 1u);
  EXPECT_EQ(link.nextBack().attrId, 6);
  EXPECT_TRUE(link.farIn()->nextbool());
  entity->isNondestructingIs(false);
}

TEST_F(ConfigApply, OtherIdsGoToTheFrameworkWithTheSameInput) {
  // 259 is an attribute of other types but not of Config, and -258 checks that the sign is not
  // lost on the way to a known id.
  for (AttributeId id : {5, 136, 154, 259, -258, 0}) {
    unsigned const n = link.deliverBytes(assigned, id, {1, 2, 3});
    sa->handleAttrDeserialization(id, 7, n, nullptr);
    // The framework's part records these messages without reading them, so one frame serves both
    // calls with its length still 3.
    sa->handleAttrDeserialization(id, 7, n, link.nearIn());
    link.nearIn()->frameEnd();
  }
  // Each message is flattened to id, length and input, as in "136/3/in", so that a mismatch prints
  // legibly.
  std::vector<std::string> got;
  for (auto const& m : sa->baseMsgs()) {
    got.push_back(std::to_string(m.id) + "/" + std::to_string(m.n) + (m.hasInput ? "/in" : "/none"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"5/3/none", "5/3/in", "136/3/none", "136/3/in", "154/3/none",
                                           "154/3/in", "259/3/none", "259/3/in", "-258/3/none", "-258/3/in",
                                           "0/3/none", "0/3/in"}));
  EXPECT_FALSE(entity->master());
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

TEST_F(ConfigApply, TheFrameGivesTheBodyTheInputAndTheRecord) {
  // The record must exist under the adapter's id before the call for the body to see it; after
  // flowInDel() the second call gets null.
  Ptr<Log::FlowIn> const record = link.demuxer()->flowInIs(assigned);
  unsigned const n = link.deliverBytes(assigned, 300, {9});
  bool ran = false;
  // Calls the frame directly with a body of the test's own and an id that Config does not have.
  Zun::zunDeserialize(*sa, 300, 0, n, nullptr, [&](Zun::AttrApply& a) {
    ran = true;
    // input() gives the log to read from even where the caller passed null; hasInput() tells
    // whether the caller passed one.
    EXPECT_EQ(a.input(), link.nearIn());
    EXPECT_FALSE(a.hasInput());
    EXPECT_EQ(a.record(), record.ptr());
    EXPECT_NE(flagWord(*sa) & echoMark, 0u);
    // True means that the body dealt with the message, so nothing goes to the framework. The
    // second body returns false, and the message is then recorded in baseMsgs().
    return true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
  EXPECT_TRUE(sa->baseMsgs().empty());
  link.demuxer()->flowInDel(assigned);
  Zun::zunDeserialize(*sa, 300, 0, n, link.nearIn(), [&](Zun::AttrApply& a) {
    EXPECT_TRUE(a.hasInput());
    EXPECT_EQ(a.record(), nullptr);
    EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
    return false;
  });
  ASSERT_EQ(sa->baseMsgs().size(), 1u);
  EXPECT_TRUE(sa->baseMsgs()[0].hasInput);
}

// A mark that outlived the exception would make the adapter refuse every later message from the
// reverse log as re-entry. The error itself passes through with its type unchanged.
TEST_F(ConfigApply, AnErrorOfTheBodyClearsTheMarkAndPassesOut) {
  unsigned const n = link.deliverBytes(assigned, 300, {});
  EXPECT_THROW(Zun::zunDeserialize(*sa, 300, 0, n, nullptr,
                                   [](Zun::AttrApply&) -> bool { throw std::runtime_error("body"); }),
               std::runtime_error);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

TEST_F(ConfigApply, ADetachedAdapterReadsNothing) {
  sa->notifierIs(nullptr);
  unsigned const n = deliverValue(link, 258, true);
  sa->handleAttrDeserialization(258, 0, n, nullptr);
  // An id outside Config is tried too: without an entity, messages are not passed on to the
  // framework either.
  sa->handleAttrDeserialization(259, 0, n, nullptr);
  EXPECT_EQ(link.nearIn()->bytesLeft(), 1u);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
  EXPECT_TRUE(sa->baseMsgs().empty());
}

// Every scalar of the seven types, both ways: from the reverse log the setter stores the value and
// nothing goes back; with an input the entity keeps its value and the adapter re-sends it.
struct ScalarCase {
  std::string name;
  std::function<void(Link&, bool withInput)> run;
};

// V is deduced from both the getter and the value, so they must agree exactly: an unsigned
// attribute needs 3u, and plain 3 would not compile.
template <class X, class V>
ScalarCase scalar(std::string name, AttributeId id, V (X::*getter)() const, V value) {
  return {name, [=](Link& link, bool withInput) {
            Ptr<X> const e = new X(Zun::Name("e"));
            Ptr<typename X::ZunNboAttrLogSa> const sa = attach(e, link);
            V const before = (e.ptr()->*getter)();
            // A value equal to the initial one would prove nothing, since a dropped message would
            // look the same as an applied one.
            ASSERT_FALSE(before == value);
            unsigned const n = deliverValue(link, id, value);
            sa->handleAttrDeserialization(id, 0, n, withInput ? link.nearIn() : nullptr);
            EXPECT_EQ(link.nearIn()->bytesLeft(), 0u);
            EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
            EXPECT_EQ(link.demuxer()->unknownEnums(), 0u);
            EXPECT_TRUE(sa->baseMsgs().empty());
            if (!withInput) {
              EXPECT_TRUE((e.ptr()->*getter)() == value);
              EXPECT_EQ(link.sentBack(), 0u);
              return;
            }
            EXPECT_TRUE((e.ptr()->*getter)() == before);
            ASSERT_EQ(link.sentBack(), 1u);
            Log::MsgHeader const h = link.nextBack();
            EXPECT_EQ(h.attrId, id);
            EXPECT_EQ(h.sizeKind, Zun::ScalarEncoding<V>::sizeKind);
            // The re-sent value has to be read back in the form it was written: one byte for a
            // boolean, a double as seconds, and numbers and enumerations as 32 bits.
            if constexpr (std::is_same_v<V, bool>) {
              EXPECT_EQ(link.farIn()->nextbool(), before);
            } else if constexpr (std::is_same_v<V, double>) {
              EXPECT_EQ(link.farIn()->nextSeconds(), before);
            } else {
              EXPECT_EQ(link.farIn()->nextU32(), static_cast<unsigned>(before));
            }
          }};
}

std::vector<ScalarCase> const& scalarCases() {
  using Redundancy::LocalCellStatus;
  using Redundancy::RedundancySupportStatus;
  using Varnel::Status;
  using Varnel::ZtpRunState;
  // Each value differs from what a new entity holds, which is why ssoSupported is tried with
  // false. 0xfffffffe checks that a count above the signed range keeps its value.
  static std::vector<ScalarCase> const cases = {
      scalar("ZtpRunState.runState", 258, &ZtpRunState::runState, ZtpRunState::stateShutdown),
      scalar("Config.master", 258, &Config::master, true),
      scalar("Status.startupConfigStatus", 258, &Status::startupConfigStatus, Varnel::completed),
      scalar("Status.startupConfigErrorCount", 259, &Status::startupConfigErrorCount, 0xfffffffeu),
      scalar("Status.switchoverCount", 260, &Status::switchoverCount, 3u),
      scalar("Status.initialized", 261, &Status::initialized, true),
      scalar("RedundancyConfig.protocol", 258, &RedundancyConfig::protocol, Redundancy::sso),
      scalar("RedundancyConfig.globalStageCompletionTimeout", 261,
             &RedundancyConfig::globalStageCompletionTimeout, 2.5),
      scalar("RedundancySupportStatus.ssoSupported", 258, &RedundancySupportStatus::ssoSupported, false),
      scalar("RedundancyStatus.protocol", 258, &RedundancyStatus::protocol, Redundancy::rpr),
      scalar("RedundancyStatus.mode", 259, &RedundancyStatus::mode, Redundancy::standby),
      scalar("RedundancyStatus.switchoverCapable", 261, &RedundancyStatus::switchoverCapable, true),
      scalar("RedundancyStatus.hwMode", 262, &RedundancyStatus::hwMode, Election::disabled),
      scalar("RedundancyStatus.activeCellId", 263, &RedundancyStatus::activeCellId, 2u),
      scalar("RedundancyStatus.peerMode", 265, &RedundancyStatus::peerMode, Election::active),
      scalar("RedundancyStatus.peerState", 266, &RedundancyStatus::peerState, Election::poweringOn),
      scalar("RedundancyStatus.peerActive", 267, &RedundancyStatus::peerActive, true),
      scalar("LocalCellStatus.slave", 258, &LocalCellStatus::slave, true),
  };
  return cases;
}

TEST(ScalarApply, EveryScalarFromTheReverseLogIsStored) {
  for (ScalarCase const& c : scalarCases()) {
    SCOPED_TRACE(c.name);
    // A new link for every case, so that sentBack() starts at 0 and id 5 has a single adapter in
    // the table.
    Link link("scalar");
    c.run(link, false);
  }
}

TEST(ScalarApply, EveryScalarWithAnInputIsResent) {
  for (ScalarCase const& c : scalarCases()) {
    SCOPED_TRACE(c.name);
    Link link("scalar");
    c.run(link, true);
  }
}

// Constants have no storage: their ids are the framework's.
TEST(ScalarApply, ConstantsGoToTheFramework) {
  // The constants' ids lie among those of stored attributes, 259 and 260 after the protocol's 258,
  // so a wrong dispatch could write a neighbour. The last two checks show that protocol and
  // activeCellId kept their initial values.
  Link link("constants");
  Ptr<RedundancyConfig> const rc = new RedundancyConfig(Zun::Name("rc"));
  Ptr<RedundancyConfig::ZunNboAttrLogSa> const sa = attach(rc, link);
  sa->handleAttrDeserialization(259, 0, deliverValue(link, 259, Redundancy::sso), nullptr);
  sa->handleAttrDeserialization(260, 0, deliverValue(link, 260, 9.0), link.nearIn());
  Link other("constants-status");
  Ptr<RedundancyStatus> const rs = new RedundancyStatus(Zun::Name("rs"));
  Ptr<RedundancyStatus::ZunNboAttrLogSa> const ssa = attach(rs, other);
  ssa->handleAttrDeserialization(264, 0, deliverValue(other, 264, 1u), nullptr);
  ASSERT_EQ(sa->baseMsgs().size(), 2u);
  EXPECT_EQ(sa->baseMsgs()[0].id, 259);
  EXPECT_FALSE(sa->baseMsgs()[0].hasInput);
  EXPECT_EQ(sa->baseMsgs()[1].id, 260);
  EXPECT_TRUE(sa->baseMsgs()[1].hasInput);
  ASSERT_EQ(ssa->baseMsgs().size(), 1u);
  EXPECT_EQ(ssa->baseMsgs()[0].id, 264);
  EXPECT_EQ(rc->protocol(), Redundancy::rpr);
  EXPECT_EQ(rs->activeCellId(), 0xffffffffu);
}

// Enumeration numbers outside the enumeration.
class EnumApply : public Rig<RedundancyStatus, StatusWatcher> {
 protected:
  void receive(unsigned number, bool withInput) {
    // The number is written directly, not through the enumeration's type, so that values without
    // an enumerator can be sent.
    unsigned const n = link.deliver(assigned, 259, 1, 0, [&](Ptr<Log::Out> const& out) { out << number; });
    sa->handleAttrDeserialization(259, 0, n, withInput ? link.nearIn() : nullptr);
  }
};

// A newer peer may know more modes than this end, so the number is kept, observers are told, and
// the text shows it as "RedundancyMode(7)". The count is the one sign that something was unknown.
TEST_F(EnumApply, AnUnknownNumberIsCountedAndStored) {
  receive(7, false);
  EXPECT_EQ(static_cast<int>(entity->mode()), 7);
  EXPECT_EQ(watcher->calls, 1);
  EXPECT_EQ(link.demuxer()->unknownEnums(), 1u);
  EXPECT_TRUE(Redundancy::stringValue(entity->mode()) == "RedundancyMode(7)");
  EXPECT_EQ(link.sentBack(), 0u);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

TEST_F(EnumApply, AKnownNumberIsNotCounted) {
  // active, number 5, is the initial mode, so without this step receiving 5 would change nothing.
  // The step itself calls the watcher and sends a frame, hence the reset of calls and the count
  // taken in sent.
  entity->modeIs(Redundancy::standby);
  watcher->calls = 0;
  unsigned const sent = link.sentBack();
  receive(5, false);
  EXPECT_EQ(entity->mode(), Redundancy::active);
  EXPECT_EQ(watcher->calls, 1);
  EXPECT_EQ(link.demuxer()->unknownEnums(), 0u);
  EXPECT_EQ(link.sentBack(), sent);
}

TEST_F(EnumApply, AnUnknownNumberWithAnInputIsCountedAndTheCurrentValueResent) {
  receive(0x80000000u, true);
  EXPECT_EQ(entity->mode(), Redundancy::active);
  EXPECT_EQ(watcher->calls, 0);
  // Counting happens while the number is decoded, before it is decided whether the value is stored
  // or dropped.
  EXPECT_EQ(link.demuxer()->unknownEnums(), 1u);
  ASSERT_EQ(link.sentBack(), 1u);
  EXPECT_EQ(link.nextBack().attrId, 259);
  EXPECT_EQ(link.farIn()->nextU32(), 5u);
}

TEST_F(EnumApply, TheLargestNumberIsKeptAsItIs) {
  receive(0xffffffffu, false);
  // All 32 bits set reads as -1 once converted to int, and the name text follows the signed value.
  EXPECT_EQ(static_cast<int>(entity->mode()), -1);
  EXPECT_EQ(link.demuxer()->unknownEnums(), 1u);
  EXPECT_TRUE(Redundancy::stringValue(entity->mode()) == "RedundancyMode(-1)");
}

// The refusal of a setter.
TEST(RefusedValue, TheSettersErrorPassesOutWithNothingStored) {
  Link link("refused");
  Ptr<RedundancyConfig> const rc = new RedundancyConfig(Zun::Name("rc"));
  Ptr<RedundancyConfig::ZunNboAttrLogSa> const sa = attach(rc, link);
  // unknownProtocol is a real enumerator, so it decodes without being counted as unknown. The
  // refusal comes from the setter, and its RangeException leaves the adapter unchanged.
  unsigned const n = deliverValue(link, 258, Redundancy::unknownProtocol);
  try {
    sa->handleAttrDeserialization(258, 0, n, nullptr);
    FAIL() << "no error";
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "RedundancyConfig::protocol == RedundancyProtocol::unknownProtocol not allowed");
  }
  EXPECT_EQ(rc->protocol(), Redundancy::rpr);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
  EXPECT_EQ(link.sentBack(), 0u);
  EXPECT_EQ(link.demuxer()->unknownEnums(), 0u);
  // With an input the setter is not called: the current value is re-sent.
  sa->handleAttrDeserialization(258, 0, deliverValue(link, 258, Redundancy::unknownProtocol), link.nearIn());
  EXPECT_EQ(rc->protocol(), Redundancy::rpr);
  ASSERT_EQ(link.sentBack(), 1u);
  EXPECT_EQ(link.nextBack().attrId, 258);
  EXPECT_EQ(link.farIn()->nextU32(), static_cast<unsigned>(Redundancy::rpr));
}

// Payloads that do not decode: the reader's error, nothing applied, the mark cleared.
TEST(BadPayload, NothingIsHalfApplied) {
  using Varnel::Status;
  struct Case {
    char const* name;
    AttributeId id;
    std::vector<unsigned char> bytes;
    char const* error;
  };
  // The truncated payloads are one byte or more short of their type, such as three of a number's
  // four bytes. The bad boolean has the right length but a byte that is neither 0 nor 1.
  Case const cases[] = {
      {"short number", 259, {0, 0, 1}, "attribute log: truncated value: "},
      {"short enumeration", 258, {0, 2}, "attribute log: truncated value: "},
      {"empty boolean", 261, {}, "attribute log: truncated value: "},
      {"bad boolean", 261, {2}, "attribute log: bad boolean 0x02 (attribute 261)"},
      {"short nondestructing", 6, {}, "attribute log: truncated value: "},
      {"short sync mode", 135, {0, 0, 0}, "attribute log: truncated value: "},
  };
  for (Case const& c : cases) {
    for (bool withInput : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withInput ? " with input" : ""));
      Link link("bad");
      Ptr<Status> const status = new Status(Zun::Name("status"));
      Ptr<Status::ZunNboAttrLogSa> const sa = attach(status, link);
      unsigned const n = link.deliverBytes(assigned, c.id, c.bytes);
      try {
        sa->handleAttrDeserialization(c.id, 0, n, withInput ? link.nearIn() : nullptr);
        // Unlike FAIL, this does not leave the test, so the remaining cases still run.
        ADD_FAILURE() << "no error";
      } catch (Zun::AttrLogFormatException const& e) {
        // Compares the beginning of the text, since the truncation message goes on with details
        // that the table leaves out.
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      }
      // A failed read takes nothing: the whole payload is still there, even the bad boolean's
      // byte, which had to be looked at.
      EXPECT_EQ(link.nearIn()->bytesLeft(), c.bytes.size());
      EXPECT_EQ(status->startupConfigErrorCount(), 0u);
      EXPECT_EQ(status->startupConfigStatus(), Varnel::notLoaded);
      EXPECT_FALSE(status->initialized());
      EXPECT_FALSE(status->isNondestructing());
      EXPECT_EQ(sa->syncMode(), Zun::StreamAdapter::syncModeNone);
      EXPECT_EQ(link.sentBack(), 0u);
      EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
    }
  }
}

TEST(BadPayload, ADoubleShorterThanEightBytes) {
  Link link("bad-double");
  Ptr<RedundancyConfig> const rc = new RedundancyConfig(Zun::Name("rc"));
  Ptr<RedundancyConfig::ZunNboAttrLogSa> const sa = attach(rc, link);
  double const before = rc->globalStageCompletionTimeout();
  // Four of a double's eight bytes: they must not be taken for a shorter number.
  unsigned const n = link.deliverBytes(assigned, 261, {0x40, 0, 0, 0});
  EXPECT_THROW(sa->handleAttrDeserialization(261, 0, n, nullptr), Zun::AttrLogFormatException);
  EXPECT_EQ(rc->globalStageCompletionTimeout(), before);
  EXPECT_EQ(flagWord(*sa) & echoMark, 0u);
}

// Through the demuxer: frames from the reverse log by default, with the input when it re-sends.
TEST(DemuxerApply, FramesReachTheAdapterOfTheirEntityId) {
  Link link("demuxer");
  Ptr<Config> const config = new Config(Zun::Name("config"));
  Ptr<Config::ZunNboAttrLogSa> const sa = attach(config, link);
  Ptr<Log::Out> const out = link.farOut();
  // Written by hand instead of with deliver(), which would read the header from near's input
  // before processInput() could.
  auto send = [&](bool v) {
    out->nextHeaderIs({assigned, 258, 0, 1, 0, 0});
    out << Zun::Connection::Out::beginToken << v << Zun::Connection::Out::endToken;
  };
  send(true);
  EXPECT_EQ(link.demuxer()->processInput(), 1u);
  EXPECT_TRUE(config->master());
  EXPECT_EQ(link.sentBack(), 0u);
  // From here on the demuxer passes its input to the adapter, so the false that follows is dropped
  // and master's true is sent back.
  link.demuxer()->resendOnReceiveIs(true);
  send(false);
  EXPECT_EQ(link.demuxer()->processInput(), 1u);
  EXPECT_TRUE(config->master());
  EXPECT_EQ(link.sentBack(), 1u);
}

// An observer of the mirror lets both connections go while a received change is applied: the
// apply ends on the input that the demuxer keeps while it hands frames over, and the frame after
// it finds its entity gone with the tables.
TEST(DemuxerApply, TheConnectionsLetGoFromAnObserverWhileAChangeIsApplied) {
  auto [a, b] = Log::connectionPair("letgo.a", "letgo.b");
  Ptr<RedundancyStatus> const origin = Redundancy::redundancyStatusFactory("letgo");
  a->demuxer()->streamEntity(origin, enabled);
  a->demuxer()->serviceFlowOuts();
  b->demuxer()->processInput();
  Ptr<RedundancyStatus> const mirror = Zun::ptr_cast<RedundancyStatus>(b->demuxer()->mirror("letgo"));
  ASSERT_TRUE(mirror);
  struct LetGo : RedundancyStatus::Notifiee {
    void onActiveCellId() override {
      ++calls;
      // Through these two members the observer has both connections, so clearing them lets both go
      // in the middle of the apply.
      a = nullptr;
      b = nullptr;
    }
    Ptr<Zun::Connection> a, b;
    int calls = 0;
  };
  Ptr<LetGo> const letGo = observe(new LetGo, mirror);
  // Two changes are needed: the first lets the connections go from the observer, and the second is
  // the frame that no longer finds its entity.
  origin->activeCellIdIs(7);
  origin->peerActiveIs(true);
  // Taken before b is moved into the observer, after which b could no longer be asked for its
  // demuxer.
  Zun::NboAttrLog::Demuxer* const d = b->demuxer().ptr();
  letGo->a = std::move(a);
  letGo->b = std::move(b);
  EXPECT_THROW(d->processInput(), Zun::AttrLogFormatException);
  EXPECT_EQ(letGo->calls, 1);
  // The first change is complete in the mirror although its connection went meanwhile, while the
  // second, peerActive, was not applied.
  EXPECT_EQ(mirror->activeCellId(), 7u);
  EXPECT_FALSE(mirror->peerActive());
}

// The framework's sync mode: every adapter of the entity's id on every demuxer gets it.
class SyncModeProbe : public Config::ZunNboAttrLogSa {
 public:
  using ZunNboAttrLogSa::ZunNboAttrLogSa;
  // The call is logged before anything can fail, with a note of whether the syncing flag was set
  // at that moment. When fail is set the base class is not reached, so the mode is not stored.
  void syncModeIs(SyncMode mode) override {
    log->push_back(tag + ":" + std::to_string(mode) + ((zun_bitSet().value() & syncing) ? " syncing" : ""));
    // Changes the entity from inside the call, to show which of its adapters are silent at that
    // time.
    if (change) notifier()->masterIs(!notifier()->master());
    if (fail) throw std::runtime_error("syncModeIs fails");
    ZunNboAttrLogSa::syncModeIs(mode);
  }
  std::string tag;
  std::vector<std::string>* log = nullptr;
  bool change = false;
  bool fail = false;
};

class SyncModeApply : public ::testing::Test {
 protected:
  Ptr<SyncModeProbe> probe(Ptr<Config> const& e, Link const& link, std::string tag, EntityId id = assigned) {
    // Made directly, since the entity's own zunNboAttrLogSaIs() would not make a probe. What
    // attach() gets without asking, such as active notifications, has to be set here.
    Ptr<SyncModeProbe> const p = new SyncModeProbe(streaming, e, 0, link.nearOut(), nullptr);
    p->hasNotificationActiveIs(true);
    p->tag = std::move(tag);
    // Must be set before a sync mode can arrive, because syncModeIs() writes through this pointer
    // without a test.
    p->log = &log;
    p->entityIdIs(id);
    link.demuxer()->reactorIs(p);
    return p;
  }
  unsigned deliverMode(unsigned mode, EntityId eid = assigned) {
    // The message always arrives on the first link, so the adapter called with the returned length
    // has to be the one attached there.
    return first.deliver(eid, 135, 0, 4, [&](auto& out) { out << mode; });
  }

  // Declared ahead of the links, so it is destroyed after them and outlives the probes' use of it
  // while they are being torn down.
  std::vector<std::string> log;
  Link first{"sync-1"};
  Link second{"sync-2"};
  Link third{"sync-3"};
  Ptr<Config> config = new Config(Zun::Name("config"));
  Ptr<Config> otherConfig = new Config(Zun::Name("other"));
};

TEST_F(SyncModeApply, EveryAdapterOfTheEntityIdOnEveryDemuxer) {
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  Ptr<SyncModeProbe> const b = probe(config, second, "b");
  // An adapter must match in both the id and the entity: c shares the id 5 alone, and d the entity
  // alone, so neither gets the mode.
  Ptr<SyncModeProbe> const c = probe(otherConfig, third, "c");  // the same id, another entity
  Ptr<SyncModeProbe> const d = probe(config, third, "d", {9, 0});  // the entity under another id
  b->change = true;
  a->handleAttrDeserialization(135, 0, deliverMode(2), nullptr);
  std::sort(log.begin(), log.end());  // the demuxers' order is the manager's
  EXPECT_EQ(log, (std::vector<std::string>{"a:2 syncing", "b:2 syncing"}));
  EXPECT_EQ(a->syncMode(), Zun::StreamAdapter::syncModeFull);
  EXPECT_EQ(b->syncMode(), Zun::StreamAdapter::syncModeFull);
  EXPECT_EQ(c->syncMode(), Zun::StreamAdapter::syncModeNone);
  EXPECT_EQ(d->syncMode(), Zun::StreamAdapter::syncModeNone);
  for (auto const& p : {a, b, c, d}) EXPECT_EQ(flagWord(*p) & (syncing | echoMark), 0u);
  // b changed the entity inside its syncModeIs: b was silent, and so was a, which was applying; d,
  // another adapter of the entity, sent the change.
  EXPECT_TRUE(config->master());
  EXPECT_EQ(second.sentBack(), 0u);
  EXPECT_EQ(first.sentBack(), 0u);
  // d's frame is the change of master that b made. The applying adapter a and the syncing adapter
  // b held it back, which also shows that silence is not extended to the entity's other adapters.
  EXPECT_EQ(third.sentBack(), 1u);
}

TEST_F(SyncModeApply, AlsoWithAnInputAndTheEntryGetsMode3) {
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  a->msgChannelEntryIs(entry);
  // An input does not turn a sync mode into a request for the current value: the mode is applied
  // just as it is from the reverse log.
  a->handleAttrDeserialization(135, 0, deliverMode(3), first.nearIn());
  EXPECT_EQ(log, (std::vector<std::string>{"a:3 syncing"}));
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeSynced);
  EXPECT_TRUE(a->baseMsgs().empty());
}

TEST_F(SyncModeApply, AnIdWithItsLowestBitClearReachesNoAdapter) {
  // 4 is 100 in binary and 5 is 101, so this id fails the test of the lowest bit although both
  // adapters are registered under it.
  Ptr<SyncModeProbe> const a = probe(config, first, "a", {4, 0});
  Ptr<SyncModeProbe> const b = probe(config, second, "b", {4, 0});
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  a->msgChannelEntryIs(entry);
  a->handleAttrDeserialization(135, 0, deliverMode(2, {4, 0}), nullptr);
  EXPECT_TRUE(log.empty());
  // The receiving adapter's entry is marked all the same; the id's lowest bit decides about the
  // adapters, not about the entry.
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeSynced);
}

TEST_F(SyncModeApply, AnUnknownNumberReachesNoAdapter) {
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  Ptr<SyncModeProbe> const b = probe(config, second, "b");
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  a->msgChannelEntryIs(entry);
  try {
    // Unlike an attribute's enumeration, where an unknown number is counted and stored, a sync
    // mode must be one that is known. The number is tested before the adapters or the entry are
    // touched.
    a->handleAttrDeserialization(135, 0, deliverMode(9), nullptr);
    FAIL() << "no error";
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "unknown sync mode 9");
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeNone);
  EXPECT_EQ(flagWord(*a) & echoMark, 0u);
}

TEST_F(SyncModeApply, ARefusingAdapterIsNotLeftSilent) {
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  a->fail = true;
  EXPECT_THROW(a->handleAttrDeserialization(135, 0, deliverMode(2), nullptr), std::runtime_error);
  // Both flags must go even when the mode is refused. Otherwise the adapter would hold back the
  // change of master below, and the peer would miss it.
  EXPECT_EQ(flagWord(*a) & (syncing | echoMark), 0u);
  config->masterIs(true);
  EXPECT_EQ(first.sentBack(), 1u);
}

TEST_F(SyncModeApply, Mode1MarksTheEntitysDirectoryEntrySynced) {
  Ptr<Zun::Dir> const dir = new Zun::Dir;
  config->parentIs(dir);
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  auto state = [&] { return dir->entry(Zun::Name("config"))->syncState(); };
  // The name holds another entity: its entry is left.
  dir->entityIs(Zun::Name("config"), otherConfig);
  a->handleAttrDeserialization(135, 0, deliverMode(1), nullptr);
  EXPECT_EQ(state(), 0u);
  dir->entityIs(Zun::Name("config"), config);
  a->handleAttrDeserialization(135, 0, deliverMode(2), nullptr);
  // The entry now holds the right entity, but mode 2 does not mark it; mode 1 then takes the state
  // from 0 to 3.
  EXPECT_EQ(state(), 0u);
  a->handleAttrDeserialization(135, 0, deliverMode(1), nullptr);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1 syncing", "a:2 syncing", "a:1 syncing"}));
  EXPECT_EQ(flagWord(*a) & echoMark, 0u);
  config->parentIs(nullptr);
}

TEST_F(SyncModeApply, Mode1UnderADirectoryClearsTheEchoMark) {
  // Seen with an input, where the frame neither sets nor clears the mark.
  Ptr<Zun::Dir> const dir = new Zun::Dir;
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  struct Case {
    Ptr<Zun::Entity> parent;
    unsigned mode;
    bool cleared;
  };
  // Both conditions are needed, a directory as parent and mode 1. Each later case drops one of
  // them: another mode, a parent of another type, and no parent.
  Case const cases[] = {
      {dir, 1, true}, {dir, 2, false}, {new Config(Zun::Name("parent")), 1, false}, {nullptr, 1, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mode);
    config->parentIs(c.parent);
    a->zun_bitSet().bitsIs(echoMark, true);
    // Without the input, the mark set above would make this call fail as re-entry.
    a->handleAttrDeserialization(135, 0, deliverMode(c.mode), first.nearIn());
    EXPECT_EQ((flagWord(*a) & echoMark) == 0, c.cleared);
  }
  // The last case leaves the mark set, so it is taken off before the adapter goes.
  a->zun_bitSet().bitsIs(echoMark, false);
  config->parentIs(nullptr);
}

TEST_F(SyncModeApply, Mode1WithAParentThatIsNoDirectory) {
  Ptr<Zun::Entity> const parent = new Config(Zun::Name("parent"));
  config->parentIs(parent);
  Ptr<SyncModeProbe> const a = probe(config, first, "a");
  Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const entry = new Zun::MsgChannel::Constrainer::ZunEntry;
  a->msgChannelEntryIs(entry);
  // With a parent that is no directory there is no entry to mark; the adapter still gets its mode,
  // the channel entry still becomes synced, and no error is raised.
  a->handleAttrDeserialization(135, 0, deliverMode(1), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1 syncing"}));
  EXPECT_EQ(entry->mode(), Zun::MsgChannel::modeSynced);
  config->parentIs(nullptr);
}

}  // namespace
