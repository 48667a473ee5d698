// Streaming the collection attributes between two peers in one process: the key messages, the whole
// transfer between its markers that replaces the peer's collection, resuming at a bookmarked key (the
// empty key included), dirty keys, and the transactions on the receiving side.
#include "observer_support.h"
#include "stream_peers.h"

#include <gtest/gtest.h>
#include <varnel/Varnel.h>

#include <Zun/Bits>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyStatus;
using Zun::AttributeId;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using Keys = std::map<std::string, bool>;
using namespace streamPeers;

std::vector<Frame> pendingFrames(Ptr<Zun::NboAttrLog::In> const& in) {
  return streamPeers::pendingFrames(in, {259, 260});
}

// What an observer of a RedundancyStatus is told: "<key>=<value>" or "<key> absent".
struct StageLog : RedundancyStatus::Notifiee {
  void onSwitchoverStage(String8 key) override {
    auto const* const r = notifier()->switchoverStageMap()[key];
    log.push_back(key.stdString() + (r ? (r->value() ? "=1" : "=0") : " absent"));
  }
  std::vector<std::string> log;
};

Keys keysOf(RedundancyStatus const& x) {
  Keys out;
  for (RedundancyStatus::ZunSwitchoverStageMap::IteratorConst i(&x.switchoverStageMap()); i; i.advance()) {
    out[i->key().stdString()] = i->value();
  }
  return out;
}

// The keys in the order a walk over a collection meets them.
std::vector<std::string> inIterationOrder(std::vector<std::string> keys) {
  auto place = [](std::string const& k) { return std::tuple(Zun::bitReverse(String8(k).hash()), k); };
  std::sort(keys.begin(), keys.end(), [&](auto const& a, auto const& b) { return place(a) < place(b); });
  return keys;
}

// A RedundancyStatus pair whose mirror is observed from its start.
struct StatusPeers : Peers<RedundancyStatus> {
  explicit StatusPeers(unsigned flags = kEnabled, unsigned capacity = 256 * 1024)
      : Peers(Redundancy::redundancyStatusFactory, flags, capacity) {}
  void started() override {
    observe(log, mirror);
  }
  // Started and flushed; then the mirror holds `keys` that the origin never had.
  void syncedWhilePeerHolds(Keys const& keys) {
    start();
    flush();
    beforehand([&](RedundancyStatus& x) {
      for (auto const& [k, v] : keys) x.switchoverStageIs(k.c_str(), v);
    });
  }
  Ptr<StageLog> log = new StageLog;
};

// -------------------------------------------------------------------------------------------------

// The transfer replaces the peer's collection: b is added, c takes A's value, d goes; a, unchanged, is
// not notified; and nothing goes back.
TEST(CollectionStream, TransferReplacesThePeersCollection) {
  StatusPeers p;
  for (char const* k : {"a", "b", "c"}) p.origin->switchoverStageIs(k, true);
  p.start();
  p.beforehand([](RedundancyStatus& x) {
    x.switchoverStageIs("a", true);
    x.switchoverStageIs("c", false);
    x.switchoverStageIs("d", true);
  });
  p.log->log.clear();
  unsigned const sentByB = p.b->nboAttrLogOut()->framesCommitted();
  std::vector<Frame> const frames = p.flush();
  EXPECT_EQ(count(frames, 260, 2, 0), 1u);
  EXPECT_EQ(count(frames, 260, 1), 3u);
  EXPECT_EQ(count(frames, 260, 2, 2), 1u);
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}, {"b", true}, {"c", true}}));
  std::vector<std::string> told = p.log->log;
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"b=1", "c=1", "d absent"}));
  p.b->demuxer()->serviceFlowOuts();
  EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);
  EXPECT_FALSE(p.saB->flowOut()->hasDirtyAttributes());
  EXPECT_FALSE(p.saB->handlingFlowInFor(260));
  EXPECT_EQ(p.a->demuxer()->processInput(), 0u);
}

// After the transfer only changes leave, one message each, and they reach the peer.
TEST(CollectionStream, AfterTheTransferKeysLeaveOneByOne) {
  StatusPeers p;
  p.origin->switchoverStageIs("a", true);
  p.start();
  p.flush();
  p.log->log.clear();
  p.origin->switchoverStageIs("b", false);
  p.origin->switchoverStageDel("a");
  std::vector<Frame> const frames = pendingFrames(p.b->nboAttrLogIn());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].aid, 260);
  EXPECT_EQ(frames[1].aid, -260);
  p.b->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"b", false}}));
  EXPECT_EQ(p.log->log, (std::vector<std::string>{"b=0", "a absent"}));
  // The mirror's own change goes the other way, and is not sent back.
  p.mirror->switchoverStageIs("c", true);
  unsigned const sentByA = p.a->nboAttrLogOut()->framesCommitted();
  p.a->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.origin), (Keys{{"b", false}, {"c", true}}));
  EXPECT_EQ(p.a->nboAttrLogOut()->framesCommitted(), sentByA);
}

// 5,000 keys over a ring that holds a few hundred messages: the transfer pauses, the key it would resume
// at is removed meanwhile, and it goes on from the key after it, with one begin marker in all.
TEST(CollectionStream, LargeTransferResumesPastARemovedBookmark) {
  StatusPeers p(kEnabled, 48 * 1024);
  for (int i = 0; i < 5000; ++i) p.origin->switchoverStageIs(("k" + std::to_string(i)).c_str(), i % 3 != 0);
  p.start();
  std::vector<Frame> frames;
  auto service = [&] {
    p.a->demuxer()->serviceFlowOuts();
    std::vector<Frame> const now = pendingFrames(p.b->nboAttrLogIn());
    frames.insert(frames.end(), now.begin(), now.end());
    p.b->demuxer()->processInput();
  };
  service();
  auto const fo = p.saA->flowOut();
  ASSERT_NE(fo->bookmark(), nullptr);
  std::string const bookmarked = static_cast<String8 const*>(fo->bookmark())->stdString();
  EXPECT_EQ(count(frames, 260, 2, 2), 0u);
  p.origin->switchoverStageDel(bookmarked.c_str());
  std::vector<Frame> const rest = p.flush();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(count(frames, 260, 2, 0), 1u);
  EXPECT_EQ(count(frames, 260, 2, 2), 1u);
  EXPECT_EQ(count(frames, 260, 1), 4999u);
  EXPECT_EQ(keysOf(*p.mirror), keysOf(*p.origin));
  EXPECT_EQ(keysOf(*p.mirror).size(), 4999u);
  EXPECT_EQ(fo->bookmark(), nullptr);
}

// The empty key is a member like any other: a transfer that stops on it, or that parks it as the key to
// resume at, sends it once and every other key once, and ends.
TEST(CollectionStream, TransferStoppedAtTheEmptyKeyResumesThere) {
  // Keys that a walk meets after the empty one, and one before it.
  std::vector<std::string> after, before;
  for (int i = 0; after.size() < 3 || before.empty(); ++i) {
    std::string const k = "m" + std::to_string(i);
    (inIterationOrder({"", k})[0].empty() ? after : before).push_back(k);
  }
  after.resize(3);
  enum class Stop { refusedOnIt, parkedAsNext };
  for (Stop stop : {Stop::refusedOnIt, Stop::parkedAsNext}) {
    SCOPED_TRACE(stop == Stop::refusedOnIt ? "refused on the empty key" : "parked as the next key");
    StatusPeers p;
    std::vector<std::string> keys = after;
    if (stop == Stop::parkedAsNext) keys.push_back(before[0]);
    keys.push_back("");
    for (std::string const& k : keys) p.origin->switchoverStageIs(k.c_str(), true);
    p.start();
    std::vector<std::string> const order = inIterationOrder(keys);
    ASSERT_EQ(order[stop == Stop::refusedOnIt ? 0 : 1], "");
    if (stop == Stop::refusedOnIt) {
      p.saA->immediateTransmissionRefusedIs(true);
    } else {
      p.a->demuxer()->flowOutBudgetIs(0);  // stops after the first member
    }
    EXPECT_EQ(p.saA->handleAttrFlowOut(260), 260);
    auto const fo = p.saA->flowOut();
    ASSERT_NE(fo->bookmark(), nullptr);
    EXPECT_EQ(*static_cast<String8 const*>(fo->bookmark()), String8(""));
    p.saA->immediateTransmissionRefusedIs(false);
    p.a->demuxer()->flowOutBudgetIs(0xffffffffu);
    std::vector<Frame> frames = pendingFrames(p.b->nboAttrLogIn());
    p.b->demuxer()->processInput();
    EXPECT_EQ(p.saA->handleAttrFlowOut(260), 0);
    std::vector<Frame> const rest = p.flush();
    std::vector<Frame> const second = pendingFrames(p.b->nboAttrLogIn());
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(count(frames, 260, 2, 0), 1u);
    EXPECT_EQ(count(frames, 260, 2, 2), 1u);
    std::vector<std::string> sent;
    for (Frame const& f : frames) {
      if (f.aid == 260 && f.token == 1) sent.push_back(f.key);
    }
    EXPECT_EQ(sent, order);
    EXPECT_EQ(keysOf(*p.mirror).size(), keys.size());
    EXPECT_EQ(keysOf(*p.mirror), keysOf(*p.origin));
  }
}

// A key refused during the whole pass stops the pass there: the end marker never leaves without it, so
// the peer never removes a key it should keep.
TEST(CollectionStream, RefusedKeyIsKeptForTheNextPass) {
  StatusPeers p;
  for (char const* k : {"a", "b", "c"}) p.origin->switchoverStageIs(k, true);
  p.start();
  p.beforehand([](RedundancyStatus& x) {
    for (char const* k : {"a", "b", "c"}) x.switchoverStageIs(k, true);
  });
  p.log->log.clear();
  p.saA->immediateTransmissionRefusedIs(true);
  EXPECT_EQ(p.saA->handleAttrFlowOut(260), 260);
  std::vector<Frame> const first = pendingFrames(p.b->nboAttrLogIn());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].markerType, 0u);
  p.b->demuxer()->processInput();
  p.saA->immediateTransmissionRefusedIs(false);
  std::vector<Frame> const rest = p.flush();
  EXPECT_EQ(count(rest, 260, 1), 3u);
  EXPECT_EQ(count(rest, 260, 2, 0), 0u);
  EXPECT_EQ(count(rest, 260, 2, 2), 1u);
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}, {"b", true}, {"c", true}}));
  EXPECT_TRUE(p.log->log.empty());
}

// A key removed while it waits: one the peer holds leaves as one removal, the key alone; one added while
// it waits leaves nothing, and nothing of it stays on the flow-out. Only a key's notified insertion tells
// the sender that the peer lacks it: a key re-sent unchanged, or changed by an observer of its insertion
// after the insertion left, is one the peer holds.
TEST(CollectionStream, RemovedWhileWaitingLeavesAsOneRemovalOrNothing) {
  // Inserts k with the sent value: the observer of its insertion then stalls the output and changes k.
  struct ChangesOnInsertion : RedundancyStatus::Notifiee {
    void onSwitchoverStage(String8 key) override {
      if (key != "k" || !sa || done) return;
      done = true;
      sa->immediateTransmissionRefusedIs(true);
      origin->switchoverStageIs("k", false);
    }
    Ptr<RedundancyStatus> origin;
    Ptr<RedundancyStatus::ZunNboAttrLogSa> sa;
    bool done = false;
  };
  struct Case {
    char const* what;
    std::optional<bool> before;  // k's value when the peer starts, none: absent
    std::function<void(StatusPeers&)> whileWaiting;
    bool held;
  };
  std::vector<Case> const cases{
      {"held by the peer, changed", false, [](StatusPeers& p) { p.origin->switchoverStageIs("k", true); }, true},
      {"added while waiting", std::nullopt,
       [](StatusPeers& p) {
         p.origin->switchoverStageIs("k", true);
         p.origin->switchoverStageIs("k", false);
       },
       false},
      {"held by the peer, re-sent unchanged", true,
       [](StatusPeers& p) {
         String8 key("k");
         p.saA->doNotification(260, &key);
       },
       true},
      {"added and sent, changed by an observer of its insertion", std::nullopt,
       [](StatusPeers& p) {
         Ptr<ChangesOnInsertion> const o = observe(new ChangesOnInsertion, p.origin);
         o->sa = p.saA;
         o->origin = p.origin;
         p.saA->immediateTransmissionRefusedIs(false);
         p.origin->switchoverStageIs("k", true);
         o->notifierIs(nullptr);
       },
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    StatusPeers p;
    if (c.before) p.origin->switchoverStageIs("k", *c.before);
    p.start();
    p.flush();
    ASSERT_EQ(keysOf(*p.mirror).size(), c.before ? 1u : 0u);
    p.saA->immediateTransmissionRefusedIs(true);
    c.whileWaiting(p);
    p.origin->switchoverStageDel("k");
    EXPECT_EQ(p.saA->flowOut()->zunSwitchoverStageDirtyMap().members(), c.held ? 1u : 0u);
    p.saA->immediateTransmissionRefusedIs(false);
    std::vector<Frame> const frames = p.flush();
    if (c.held) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.back().aid, -260);
      EXPECT_EQ(frames.back().key, "k");
      EXPECT_EQ(frames.back().bytes.size(), 28u + 4 + 1);
    } else {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_EQ(p.saA->flowOut()->zunSwitchoverStageDirtyMap().members(), 0u);
    EXPECT_TRUE(keysOf(*p.mirror).empty());
  }
}

// A peer that stops reading while keys come and go, a key added and the one `live` older removed at each
// step, the sender polling meanwhile: what waits on the sender stays within the keys the peer must still
// hear of, and once the peer reads again it gets at most two frames per live key (a removal for each key it
// holds, those in transit when it stopped among them) and ends as the origin. The same for a new peer that
// stops reading in the middle of the whole collection.
TEST(CollectionStream, AStalledPeerIsOwedAtMostTheLiveKeys) {
  constexpr unsigned live = 1000, steps = 100000;
  constexpr unsigned others = 16;  // the whole send's markers and the other attributes, at most
  auto key = [](unsigned i) { return String8(("k" + std::to_string(i)).c_str()); };
  for (auto const& [synced, flags] : std::vector<std::pair<bool, unsigned>>{
           {true, kEnabled}, {true, kDirect}, {false, kEnabled}, {false, kDirect}}) {
    SCOPED_TRACE(std::string(flags == kDirect ? "direct" : "scheduled") + (synced ? ", synced" : ", new peer"));
    StatusPeers p(flags, 64 * 1024);
    for (unsigned i = 0; i < live; ++i) p.origin->switchoverStageIs(key(i), true);
    p.start();
    if (synced) {
      p.flush();
      ASSERT_EQ(keysOf(*p.mirror).size(), live);
    }
    unsigned const stalledAt = p.a->nboAttrLogOut()->framesCommitted();
    std::size_t most = 0;
    for (unsigned i = live; i < live + steps; ++i) {
      p.origin->switchoverStageIs(key(i), true);
      p.origin->switchoverStageDel(key(i - live));
      if (i % 1000 != 0) continue;
      p.a->demuxer()->serviceFlowOuts();
      if (auto const fo = p.saA->flowOut()) most = std::max<std::size_t>(most, fo->zunSwitchoverStageDirtyMap().members());
    }
    // What the full input holds: a few frames, each a key the peer will hold.
    unsigned const stalled = p.a->nboAttrLogOut()->framesCommitted();
    unsigned const inTransit = stalled - stalledAt;
    EXPECT_LT(inTransit, 64u * 1024 / 28);
    EXPECT_LE(most, 2 * live + inTransit);
    p.flush();
    EXPECT_LE(p.a->nboAttrLogOut()->framesCommitted() - stalled, 2 * live + inTransit + others);
    EXPECT_EQ(keysOf(*p.mirror), keysOf(*p.origin));
    EXPECT_EQ(p.saA->flowOut()->zunSwitchoverStageDirtyMap().members(), 0u);
  }
}

// Direct mode without room: nothing leaves, the key waits on a flow-out placed at the collection.
TEST(CollectionStream, DirectModeWithoutRoomKeepsTheKey) {
  StatusPeers p(kDirect);
  p.start();
  p.flush();
  p.a->nboAttrLogOut()->spaceLimitIs(100);
  p.origin->switchoverStageIs("k", true);
  EXPECT_TRUE(pendingFrames(p.b->nboAttrLogIn()).empty());
  EXPECT_EQ(p.saA->flowOut()->attrId(), 260);
  EXPECT_NE(p.saA->flowOut()->zunSwitchoverStageDirtyMap()["k"], nullptr);
  p.a->nboAttrLogOut()->spaceLimitIs(0xffffffffu);
  p.flush();
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"k", true}}));
}

// An aborted transfer leaves its deletion marks but no transfer under way: the peer's own changes leave
// again, and a close that follows still removes the members that no message confirmed.
TEST(CollectionStream, AbortLeavesTheMarksAndNoTransferUnderWay) {
  StatusPeers p;
  p.syncedWhilePeerHolds({{"a", true}, {"d", true}});
  auto marked = [&] {
    std::vector<std::string> out;
    for (auto i = p.mirror->switchoverStageIterator(); i; i.advance()) {
      if (i->zunMarkedForDeletion()) out.push_back(i->key().stdString());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  p.saA->sendTransactionMarker(260, 0, 0);
  p.b->demuxer()->processInput();
  EXPECT_EQ(marked(), (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(p.saB->handlingFlowInFor(260));
  p.saA->sendTransactionMarker(260, 1, 0);
  p.b->demuxer()->processInput();
  EXPECT_EQ(marked(), (std::vector<std::string>{"a", "d"}));
  EXPECT_FALSE(p.saB->handlingFlowInFor(260));
  p.mirror->switchoverStageIs("e", true);
  p.a->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.origin), (Keys{{"e", true}}));
  p.saA->sendTransactionMarker(260, 2, 0);
  p.b->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"e", true}}));
}

// The key messages, byte for byte: +260 with the key and its value, -260 with the key alone.
TEST(CollectionStream, GoldenFrames) {
  StatusPeers p(kDirect);
  p.start();
  p.flush();
  p.origin->switchoverStageIs("ab", true);
  p.origin->switchoverStageDel("ab");
  std::vector<Frame> const frames = pendingFrames(p.b->nboAttrLogIn());
  ASSERT_EQ(frames.size(), 2u);
  Zun::EntityId const id = p.saA->entityId();
  auto be = [](unsigned v) {
    return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  };
  auto frame = [&](unsigned aid, Bytes const& payload) {
    Bytes out;
    for (Bytes const& part : {be(id.low), be(id.high), be(aid), Bytes{1}, be(0), be(0), Bytes{0},
                              be(static_cast<unsigned>(payload.size())), Bytes{1}, payload, Bytes{3}}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  EXPECT_EQ(frames[0].bytes, frame(0x104, {0, 0, 0, 2, 'a', 'b', 1}));
  EXPECT_EQ(frames[1].bytes, frame(0xfffffefc, {0, 0, 0, 2, 'a', 'b'}));
}

// A message handed with its input re-sends the key's state and leaves the entity as it is.
TEST(CollectionStream, WithInputTheKeysStateIsSentBack) {
  StatusPeers p;
  p.start();
  p.flush();
  p.beforehand([](RedundancyStatus& x) { x.switchoverStageIs("b", false); });
  p.b->demuxer()->resendOnReceiveIs(true);
  p.origin->switchoverStageIs("a", true);
  p.origin->switchoverStageIs("b", true);
  p.b->demuxer()->processInput();
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"b", false}}));
  std::vector<Frame> const back = pendingFrames(p.a->nboAttrLogIn());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].aid, -260);
  EXPECT_EQ(back[0].key, "a");
  EXPECT_EQ(back[1].aid, 260);
  EXPECT_EQ(back[1].key, "b");
}

// The adapter's own re-sync: with the echo mark set, sync mode 2 opens a transfer (every member marked)
// and any other closes it (the marked members removed, notified, not sent).
TEST(CollectionStream, SyncModeReSyncsTheCollection) {
  StatusPeers p;
  p.syncedWhilePeerHolds({{"a", true}, {"d", true}});
  p.saB->zun_bitSet().bitsIs(Zun::streamFlag::echoMark, true);
  p.saB->syncModeIs(Zun::StreamAdapter::syncModeFull);
  EXPECT_TRUE(p.mirror->switchoverStageMap()["d"]->zunMarkedForDeletion());
  p.mirror->switchoverStageIs("a", false);  // as a received key would, it clears its mark
  p.mirror->switchoverStageMap()["a"]->zunMarkedForDeletionIs(false);
  p.log->log.clear();
  unsigned const sentByB = p.b->nboAttrLogOut()->framesCommitted();
  p.saB->zun_bitSet().bitsIs(Zun::streamFlag::echoMark, true);
  p.saB->syncModeIs(Zun::StreamAdapter::syncModeMount);
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", false}}));
  EXPECT_EQ(p.log->log, (std::vector<std::string>{"d absent"}));
  EXPECT_EQ(p.b->nboAttrLogOut()->framesCommitted(), sentByB);
  EXPECT_FALSE(p.saB->zun_bitSet().hasAny(Zun::streamFlag::echoMark));
}

// The twin: writableMounts (259) of LocalCellStatus, whose transactions also carry its texts.
TEST(CollectionStream, WritableMountsTransferReplacesThePeersCollection) {
  Peers<LocalCellStatus> p(Redundancy::localCellStatusFactory);
  p.origin->writableMountsIs("/a", true);
  p.origin->writableMountsIs("/b", false);
  p.origin->swVersionIs("1.2");
  p.start();
  p.beforehand([](LocalCellStatus& x) { x.writableMountsIs("/c", true); });
  std::vector<Frame> const frames = p.flush();
  EXPECT_EQ(count(frames, 259, 2, 0), 1u);
  EXPECT_EQ(count(frames, 259, 1), 2u);
  EXPECT_EQ(count(frames, 259, 2, 2), 1u);
  EXPECT_TRUE(p.mirror->writableMounts("/a"));
  EXPECT_FALSE(p.mirror->writableMounts("/c"));
  EXPECT_NE(p.mirror->writableMountsMap()["/b"], nullptr);
  EXPECT_EQ(p.mirror->writableMountsMap().members(), 2u);
  EXPECT_EQ(p.mirror->swVersion(), String8("1.2"));
  p.origin->writableMountsDel("/a");
  p.b->demuxer()->processInput();
  EXPECT_EQ(p.mirror->writableMountsMap().members(), 1u);
}

// A key that waits on the flow-out and is then written at once (scheduled mode) leaves the dirty keys;
// a key that waits when the whole pass starts (direct mode) leaves with the pass, and one that waits
// after it leaves with the next service. Each is sent once and the flow-out goes clean.
TEST(CollectionStream, ASentKeyLeavesTheDirtyKeys) {
  auto sent = [](std::vector<Frame> const& frames, std::string const& key) {
    return std::count_if(frames.begin(), frames.end(),
                         [&](Frame const& f) { return f.aid == 260 && f.token == 1 && f.key == key; });
  };
  {
    SCOPED_TRACE("written at once after it waited");
    StatusPeers p;
    p.start();
    p.flush();
    p.saA->immediateTransmissionRefusedIs(true);
    p.origin->switchoverStageIs("a", true);
    ASSERT_TRUE(p.saA->flowOut()->hasDirtyAttributes());
    p.saA->immediateTransmissionRefusedIs(false);
    p.origin->switchoverStageIs("a", false);
    std::vector<Frame> frames = pendingFrames(p.b->nboAttrLogIn());
    p.b->demuxer()->processInput();
    std::vector<Frame> const rest = p.flush();
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(sent(frames, "a"), 1);
    EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", false}}));
  }
  {
    SCOPED_TRACE("waiting when the whole pass starts");
    StatusPeers p(kDirect);
    p.origin->switchoverStageIs("b", true);
    p.start();
    p.saA->zun_bitSet().bitsIs(Zun::streamFlag::alwaysSchedule, true);
    p.origin->switchoverStageIs("a", true);
    p.saA->zun_bitSet().bitsIs(Zun::streamFlag::alwaysSchedule, false);
    std::vector<Frame> const frames = p.flush();
    EXPECT_EQ(count(frames, 260, 2, 0), 1u);
    EXPECT_EQ(count(frames, 260, 2, 2), 1u);
    EXPECT_EQ(sent(frames, "a"), 1);
    EXPECT_EQ(sent(frames, "b"), 1);
    EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}, {"b", true}}));
  }
  {
    SCOPED_TRACE("waiting after the whole pass (direct mode)");
    StatusPeers p(kDirect);
    p.start();
    p.flush();
    p.saA->zun_bitSet().bitsIs(Zun::streamFlag::alwaysSchedule, true);
    p.origin->switchoverStageIs("a", true);
    ASSERT_TRUE(p.saA->flowOut()->hasDirtyAttributes());
    // Serviced twice: a key left dirty would leave again on the second service.
    std::vector<Frame> frames;
    for (int round = 0; round < 2; ++round) {
      p.a->demuxer()->serviceFlowOuts();
      std::vector<Frame> const now = pendingFrames(p.b->nboAttrLogIn());
      frames.insert(frames.end(), now.begin(), now.end());
      p.b->demuxer()->processInput();
    }
    EXPECT_EQ(sent(frames, "a"), 1);
    EXPECT_FALSE(p.saA->flowOut()->hasDirtyAttributes());
    EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}}));
  }
}

// A budget that runs out exactly at the last member still ends the transfer: the end marker leaves, so
// the peer drops the keys it held alone and is no longer inside a transfer.
TEST(CollectionStream, BudgetEndingAtTheLastMemberStillEndsTheTransfer) {
  StatusPeers p;
  for (char const* k : {"a", "b", "c"}) p.origin->switchoverStageIs(k, true);
  p.start();
  p.beforehand([](RedundancyStatus& x) { x.switchoverStageIs("stale", true); });
  p.a->demuxer()->flowOutBudgetIs(2);  // stops after the third member
  p.saA->handleAttrFlowOut(260);
  p.a->demuxer()->flowOutBudgetIs(0xffffffffu);
  std::vector<Frame> frames = pendingFrames(p.b->nboAttrLogIn());
  p.b->demuxer()->processInput();
  std::vector<Frame> const rest = p.flush();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(count(frames, 260, 2, 0), 1u);
  EXPECT_EQ(count(frames, 260, 1), 3u);
  EXPECT_EQ(count(frames, 260, 2, 2), 1u);
  EXPECT_EQ(keysOf(*p.mirror), (Keys{{"a", true}, {"b", true}, {"c", true}}));
  EXPECT_FALSE(p.saB->handlingFlowInFor(260));
  EXPECT_FALSE(p.b->demuxer()->flowIn(p.saA->entityId()));
}

}  // namespace
