// The core unit's stream adapters: the whole-entity record and the flow-out with its walk.
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "streamadapter_support.h"

namespace {

using namespace streamadapter_test;

// -------------------------------------------------------------------------------------------------
// The whole-entity record

TEST(Record, BytesOfAConfigRecord) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect, {0x13, 0x2});
  unsigned const flags = sa->zun_bitSet().value();
  sa->doSerializeOrphan();
  Ptr<Zun::NboAttrLog::In> peer = link.peer();
  Bytes const bytes = peek(*peer, peer->bufferedBytes());
  Bytes expected = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 136, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // header
  Bytes const payload = [] {
    Bytes p{1, 0, 0, 0, 14};
    for (char c : std::string("Varnel::Config")) p.push_back(static_cast<unsigned char>(c));
    p.insert(p.end(), {3, 0, 0, 0, 6});
    for (char c : std::string("config")) p.push_back(static_cast<unsigned char>(c));
    p.insert(p.end(), {4, 0, 0, 0, 0x13, 0, 0, 0, 2});
    return p;
  }();
  Bytes const length = u32(static_cast<unsigned>(payload.size()));
  expected.insert(expected.end(), length.begin(), length.end());
  expected.push_back(1);
  expected.insert(expected.end(), payload.begin(), payload.end());
  expected.push_back(3);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(sa->doThisCount(), 1u);
  EXPECT_EQ(sa->zun_bitSet().value(), flags);
  EXPECT_FALSE(sa->flowOut());
}

TEST(Record, EveryTypeWritesItsQualifiedNameAndAnEmptyNameIsKept) {
  struct Case {
    std::function<Ptr<Zun::Entity>(Link&)> attach;
    char const* typeName;
  };
  auto make = [](auto factory) {
    return [factory](Link& link) -> Ptr<Zun::Entity> {
      auto x = factory("");
      link.attach(x, 0)->doSerializeOrphan();  // no flag is tested
      return x;
    };
  };
  Case const cases[] = {
      {make(Varnel::ztpRunStateFactory), "Varnel::ZtpRunState"},
      {make(Varnel::configFactory), "Varnel::Config"},
      {make(Varnel::statusFactory), "Varnel::Status"},
      {make(Redundancy::redundancyConfigFactory), "Redundancy::RedundancyConfig"},
      {make(Redundancy::redundancySupportStatusFactory), "Redundancy::RedundancySupportStatus"},
      {make(Redundancy::redundancyStatusFactory), "Redundancy::RedundancyStatus"},
      {make(Redundancy::localCellStatusFactory), "Redundancy::LocalCellStatus"},
  };
  for (Case const& c : cases) {
    Link link;
    Ptr<Zun::Entity> holder = c.attach(link);
    Ptr<Zun::NboAttrLog::In> peer = link.peer();
    Zun::NboAttrLog::MsgHeader h;
    unsigned n;
    ASSERT_TRUE(peer->nextMsgHeader(h, n));
    EXPECT_EQ(h.entityId, (EntityId{1, 0}));
    EXPECT_EQ(h.attrId, 136);
    EXPECT_EQ(h.sizeKind, 1);
    EXPECT_EQ(h.fixedSize, 0u);
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::typeSection);
    EXPECT_TRUE(peer->nextTypeId().name() == c.typeName) << c.typeName;
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::nameSection);
    EXPECT_TRUE(peer->nextString() == "");
    EXPECT_EQ(peer->nextPayloadSection(), Zun::NboAttrLog::Out::entityIdSection);
    EXPECT_EQ(peer->nextEntityId(), kId);
    EXPECT_EQ(peer->bytesLeft(), 0u);
  }
}

TEST(Record, NothingWithoutOutput) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  sa->doRemountSelf(nullptr);
  sa->doSerializeOrphan();
  EXPECT_EQ(sa->doThisCount(), 0u);
  EXPECT_TRUE(link.frames().empty());
}

// -------------------------------------------------------------------------------------------------
// The flow-out: initial bits and the walk

template <class X>
unsigned bitsFrom(Ptr<X> (*factory)(Zun::Name), AttributeId first) {
  Link link;
  Ptr<X> x = factory("x");
  auto sa = link.attach(x, kScheduled);
  Ptr<Zun::NboAttrLog::FlowOut> fo =
      sa->flowOutIs(link.out(), Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, first);
  return static_cast<typename X::ZunNboAttrLogSa::FlowOut*>(fo.ptr())->zunDirtyBitSet0();
}

TEST(FlowOut, InitialBitsFromTheFirstId) {
  struct Case {
    char const* type;
    std::function<unsigned(AttributeId)> bits;
    unsigned from0, from6, from259, fromMax, fromNegative;
  };
  Case const cases[] = {
      {"ZtpRunState", [](AttributeId f) { return bitsFrom(Varnel::ztpRunStateFactory, f); }, 0b11, 0b11, 0, 0, 0},
      {"Config", [](AttributeId f) { return bitsFrom(Varnel::configFactory, f); }, 0b11, 0b11, 0, 0, 0},
      {"Status", [](AttributeId f) { return bitsFrom(Varnel::statusFactory, f); }, 0b11111, 0b11111, 0b11100, 0, 0},
      {"RedundancyConfig", [](AttributeId f) { return bitsFrom(Redundancy::redundancyConfigFactory, f); }, 0b111,
       0b111, 0b100, 0, 0},
      {"RedundancySupportStatus", [](AttributeId f) { return bitsFrom(Redundancy::redundancySupportStatusFactory, f); },
       0b11, 0b11, 0, 0, 0},
      // Bit 3 is the has-synced bit of switchoverStage (260): set when first is above it.
      {"RedundancyStatus", [](AttributeId f) { return bitsFrom(Redundancy::redundancyStatusFactory, f); },
       0b1111110111, 0b1111110111, 0b1111110100, 0b1000, 0b1000},
      // Bit 2 is the has-synced bit of writableMounts (259).
      {"LocalCellStatus", [](AttributeId f) { return bitsFrom(Redundancy::localCellStatusFactory, f); }, 0b11011,
       0b11011, 0b11000, 0b00100, 0b00100},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.bits(0), c.from0);
    EXPECT_EQ(c.bits(6), c.from6);
    EXPECT_EQ(c.bits(259), c.from259);
    EXPECT_EQ(c.bits(2147483647), c.fromMax);
    EXPECT_EQ(c.bits(-1), c.fromNegative);
  }
}

TEST(FlowOut, DirtyAttributesAndSetters) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RedundancyStatus::ZunNboAttrLogSa> sa = link.attach(status, kScheduled);
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false,
                                Zun::nothingMarked);
  auto fo = sa->flowOut();
  EXPECT_FALSE(fo->hasDirtyAttributes());
  fo->zunIsPeerActiveDirtyIs(true);
  EXPECT_EQ(fo->zunDirtyBitSet0(), 0b1000001000u);
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->zunIsPeerActiveDirtyIs(false);
  fo->zunSwitchoverStageHasSyncedIs(false);  // an unsynced collection is still to be sent
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->zunSwitchoverStageHasSyncedIs(true);
  fo->pendingAbortIs(260);  // the base's part
  EXPECT_TRUE(fo->hasDirtyAttributes());
  fo->pendingAbortDel(260);
  fo->zunDirtyBitSet0() |= 1;
  EXPECT_TRUE(fo->zunBit(0));
  EXPECT_TRUE(fo->hasDirtyAttributes());
}

// One row per type: its walk's sequence.
struct WalkType {
  char const* name;
  std::function<Ptr<Zun::Entity>(Link&, unsigned flags)> attach;
  std::vector<AttributeId> sequence;
  std::vector<bool> scalar;  // per row of the sequence
};

template <class X>
std::function<Ptr<Zun::Entity>(Link&, unsigned)> attacher(Ptr<X> (*factory)(Zun::Name)) {
  return [factory](Link& link, unsigned flags) -> Ptr<Zun::Entity> {
    Ptr<X> x = factory("x");
    link.attachRegistered(x, flags);
    return x;
  };
}

std::vector<WalkType> walkTypes() {
  return {
      {"ZtpRunState", attacher(Varnel::ztpRunStateFactory), {6, 258}, {true, true}},
      {"Config", attacher(Varnel::configFactory), {6, 258}, {true, true}},
      {"Status", attacher(Varnel::statusFactory), {6, 258, 259, 260, 261}, {true, true, true, true, true}},
      {"RedundancyConfig", attacher(Redundancy::redundancyConfigFactory), {6, 258, 261}, {true, true, true}},
      {"RedundancySupportStatus", attacher(Redundancy::redundancySupportStatusFactory), {6, 258}, {true, true}},
      {"RedundancyStatus",
       attacher(Redundancy::redundancyStatusFactory),
       {6, 258, 259, 260, 261, 262, 263, 265, 266, 267},
       {true, true, true, false, true, true, true, true, true, true}},
      {"LocalCellStatus", attacher(Redundancy::localCellStatusFactory), {6, 258, 259, 260, 261},
       {true, true, false, false, false}},
  };
}

// The adapter of the entity attached last to the link's output.
Zun::Entity::ZunNboAttrLogSa* adapterOf(Link& link, Ptr<Zun::Entity> const& x) {
  return x->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(link.out())).ptr();
}

void flowOutFrom(Link& link, Zun::Entity::ZunNboAttrLogSa* sa, AttributeId first) {
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, first);
}

// A refused write pauses the walk at that attribute, which it returns; the last one included.
TEST(Walk, PausedAtEveryScalarAttributeReturnsIt) {
  for (WalkType const& t : walkTypes()) {
    for (std::size_t k = 0; k < t.sequence.size(); ++k) {
      if (!t.scalar[k]) continue;
      SCOPED_TRACE(testing::Message() << t.name << " " << t.sequence[k]);
      Link link;
      Ptr<Zun::Entity> x = t.attach(link, kScheduled);
      auto* sa = adapterOf(link, x);
      flowOutFrom(link, sa, t.sequence[k]);
      sa->immediateTransmissionRefusedIs(true);
      EXPECT_EQ(sa->handleAttrFlowOut(0), t.sequence[k]);
      EXPECT_TRUE(sa->flowOut()->paused());
      EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
      EXPECT_TRUE(link.frames().empty());
      // Resumed there, with the transmission allowed: it goes through.
      sa->immediateTransmissionRefusedIs(false);
      EXPECT_EQ(sa->handleAttrFlowOut(t.sequence[k]), 0);
      EXPECT_FALSE(sa->flowOut()->paused());
      std::vector<Frame> frames = link.frames();
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].header.attrId, t.sequence[k]);
    }
  }
}

// A text that cannot go on parks and pauses the walk there, the last attribute included.
TEST(Walk, PausedAtEveryTextAttributeReturnsIt) {
  for (AttributeId id : {260, 261}) {
    SCOPED_TRACE(id);
    Link link;
    Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
    cell->swVersionIs("version");
    cell->swReleaseIs("release");
    Ptr<LocalCellStatus::ZunNboAttrLogSa> sa = link.attach(cell, kScheduled);
    flowOutFrom(link, sa.ptr(), id);
    link.out()->spaceLimitIs(100);
    EXPECT_EQ(sa->handleAttrFlowOut(id), id);
    EXPECT_TRUE(sa->flowOut()->paused());
    EXPECT_TRUE(link.frames().empty());
    link.out()->spaceLimitIs(0xffffffff);
    EXPECT_EQ(sa->handleAttrFlowOut(id), 0);
    std::vector<Frame> frames = link.frames();
    ASSERT_EQ(frames.size(), id == 260 ? 2u : 1u);
    EXPECT_EQ(frames[0].header.attrId, id);
  }
}

// Without room in direct mode the walk pauses too instead of writing into a full output.
TEST(Walk, DirectModeWithoutRoomPauses) {
  Link link;
  Ptr<Status> status = Varnel::statusFactory("status");
  Ptr<Status::ZunNboAttrLogSa> sa = link.attach(status, kDirect);
  flowOutFrom(link, sa.ptr(), 260);
  link.out()->spaceLimitIs(100);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 6);  // no room: the walk does not go on at all
  EXPECT_EQ(sa->handleAttrFlowOut(260), 260);
  EXPECT_TRUE(link.frames().empty());
  link.out()->spaceLimitIs(0xffffffff);
  EXPECT_EQ(sa->handleAttrFlowOut(260), 0);
  EXPECT_EQ(link.frames().size(), 2u);
  // Direct mode: what the walk wrote is no longer dirty.
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0u);
  EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
}

// With continueFlowOut() false after a step the walk returns the next id without touching it.
TEST(Walk, StopsWhereItMayNotContinue) {
  struct Case {
    std::size_t type;
    unsigned budget;  // continueFlowOut() answers true this many times
    AttributeId returned;
    unsigned messages;
  };
  Case const cases[] = {
      {1, 1, 258, 1},  // Config: after 6
      {1, 0, 6, 0},    // Config: at the entry
      {3, 2, 261, 2},  // RedundancyConfig: after 258
      {5, 7, 265, 8},  // RedundancyStatus: after 263 (the empty collection: its two markers)
      {2, 100, 0, 5},  // Status: through
  };
  std::vector<WalkType> const types = walkTypes();
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << types[c.type].name << " budget " << c.budget);
    Link link;
    Ptr<Zun::Entity> x = types[c.type].attach(link, kScheduled);
    auto* sa = adapterOf(link, x);
    flowOutFrom(link, sa, 0);
    link.demuxer()->flowOutBudgetIs(c.budget);
    EXPECT_EQ(sa->handleAttrFlowOut(0), c.returned);
    EXPECT_EQ(link.frames().size(), c.messages);
  }
}

TEST(Walk, ContinueFalseAfter6LeavesTheNextUntouched) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  flowOutFrom(link, sa.ptr(), 0);
  link.demuxer()->flowOutBudgetIs(1);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 258);
  EXPECT_EQ(sa->flowOut()->attrId(), 6);
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0b10u);
}

TEST(Walk, NothingMarkedWritesNothing) {
  for (WalkType const& t : walkTypes()) {
    SCOPED_TRACE(t.name);
    Link link;
    Ptr<Zun::Entity> x = t.attach(link, kScheduled);
    auto* sa = adapterOf(link, x);
    flowOutFrom(link, sa, Zun::nothingMarked);
    EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
    EXPECT_EQ(sa->handleAttrFlowOut(6), 0);
    EXPECT_TRUE(link.frames().empty());
    EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
  }
}

TEST(Walk, WithoutFlowOutThereIsNothingToWalk) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
}

TEST(Walk, AnswersPendingAbortsFirstWhateverTheEntry) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  flowOutFrom(link, sa.ptr(), Zun::nothingMarked);
  auto fo = sa->flowOut();
  fo->pendingAbortIs(260);
  fo->pendingAbortIs(259);
  fo->zunIsMasterDirtyIs(true);
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(fo->pendingAborts().members(), 0u);
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), 3u);
  std::vector<AttributeId> markers;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].token, Zun::Connection::Out::markerToken);
    EXPECT_EQ(frames[i].payload, (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
    markers.push_back(frames[i].header.attrId);
  }
  std::sort(markers.begin(), markers.end());
  EXPECT_EQ(markers, (std::vector<AttributeId>{259, 260}));
  EXPECT_EQ(frames[2].header.attrId, 258);
  // An entry at a constant still answers them.
  fo->pendingAbortIs(261);
  EXPECT_EQ(sa->handleAttrFlowOut(1000), 0);
  EXPECT_EQ(link.frames().size(), 1u);
}

// The walk flag is set while it runs: direct mode then writes even where it would schedule.
TEST(Walk, RunsWithTheWalkFlagAndPutsItBack) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x8000000);
  flowOutFrom(link, sa.ptr(), 258);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking));
  sa->zun_bitSet().bitsIs(kWalking, true);  // a walk around this one
  sa->flowOut()->zunIsMasterDirtyIs(true);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_TRUE(sa->zun_bitSet().hasAny(kWalking));
}

TEST(Walk, AnErrorLeavesTheWalkAndRestoresTheFlag) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled | 0x4);
  flowOutFrom(link, sa.ptr(), 0);
  EXPECT_THROW(sa->handleAttrFlowOut(0), Zun::RangeException);
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking | kEcho));
  EXPECT_EQ(sa->flowOut()->zunDirtyBitSet0(), 0b11u);
}

// A new peer gets the record and then everything; afterwards only changes.
TEST(Walk, ServicedThroughTheDemuxer) {
  Link link;
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<Zun::Entity::ZunNboAttrLogSa> sa = link.demuxer()->streamEntity(status, kScheduled);
  link.demuxer()->serviceFlowOuts();
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), 12u);  // the record, nine scalars and the empty collection's two markers
  EXPECT_EQ(frames[0].header.attrId, 136);
  EXPECT_EQ(frames[11].header.attrId, 267);
  EXPECT_FALSE(sa->flowOut()->hasDirtyAttributes());
  status->peerActiveIs(true);
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_EQ(link.demuxer()->serviceFlowOuts(), 0u);
}

TEST(Walk, FreeResyncStateDropsTheParkedStateOfTheCurrentAttribute) {
  Link link;
  Ptr<LocalCellStatus> cell = Redundancy::localCellStatusFactory("cell");
  Ptr<LocalCellStatus::ZunNboAttrLogSa> sa = link.attach(cell, kScheduled);
  flowOutFrom(link, sa.ptr(), Zun::nothingMarked);
  Ptr<Zun::NboAttrLog::FlowOut> fo = sa->flowOut();
  Zun::zunFlowOutBookmarkEnq<Zun::String8>(fo, Zun::String8("key"));
  Zun::zunFlowOutTextPark(fo, 260, Zun::String8::IteratorConst(Zun::String8("text"), 2));
  fo->attrIdIs(258);
  sa->freeResyncState(fo);
  EXPECT_TRUE(fo->bookmark());
  EXPECT_TRUE(fo->valueIter());
  fo->attrIdIs(261);
  sa->freeResyncState(fo);
  EXPECT_FALSE(fo->valueIter());
  EXPECT_EQ(fo->valueIterAid(), 0);
  EXPECT_TRUE(fo->bookmark());
  fo->attrIdIs(259);
  sa->freeResyncState(fo);
  EXPECT_FALSE(fo->bookmark());
  sa->freeResyncState(nullptr);

  // Types without a collection or a text free nothing.
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> configSa = link.attach(config, kScheduled, {5, 0});
  flowOutFrom(link, configSa.ptr(), Zun::nothingMarked);
  Ptr<Zun::NboAttrLog::FlowOut> configFo = configSa->flowOut();
  Zun::zunFlowOutBookmarkEnq<Zun::String8>(configFo, Zun::String8("key"));
  configFo->attrIdIs(259);
  configSa->freeResyncState(configFo);
  EXPECT_TRUE(configFo->bookmark());
}

// A mirror made from a record starts with nothing to send: it never echoes its origin.
TEST(Walk, AMirrorSendsNothingOnItsFirstService) {
  Link link;
  Ptr<Status> status = Varnel::statusFactory("origin");
  status->switchoverCountIs(4);
  link.demuxer()->streamEntity(status, kScheduled);
  link.demuxer()->serviceFlowOuts();
  Ptr<Zun::NboAttrLog::Demuxer> far = Zun::demuxFor(link.b->in());
  far->mirrorFlagsIs(kScheduled);
  far->processInput();
  Ptr<Status> mirror = Zun::ptr_cast<Status>(far->mirror("origin"));
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->switchoverCount(), 4u);
  auto* mirrorSa = static_cast<Status::ZunNboAttrLogSa*>(
      mirror->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>(Zun::ptr_cast<Zun::NboAttrLog::Out>(link.b->out())))
          .ptr());
  ASSERT_TRUE(mirrorSa);
  EXPECT_EQ(mirrorSa->flowOut()->zunDirtyBitSet0(), 0u);
  EXPECT_EQ(far->serviceFlowOuts(), 0u);
  EXPECT_EQ(Zun::ptr_cast<Zun::NboAttrLog::In>(link.a->in())->bufferedBytes(), 0u);
}

}  // namespace
