// The core unit's stream adapters: the slot that captures a change, and the message of each attribute.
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
// Change capture: the slot

struct GateRow {
  char const* name;
  unsigned flags;
  std::function<void(Link&, Config::ZunNboAttrLogSa&)> setup;
  unsigned messages;
  bool echoAfter;   // the echo mark after the change
  int dirtyAfter;   // -1: no flow-out; else the bit of master
};

class SlotGate : public ::testing::TestWithParam<GateRow> {};

TEST_P(SlotGate, ChangeOfMaster) {
  GateRow const& row = GetParam();
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Watcher> w = watch(config);
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, row.flags);
  if (row.setup) row.setup(link, *sa);
  unsigned const before = sa->zun_bitSet().value();
  config->masterIs(true);
  EXPECT_EQ(w->calls, 1);  // the other observers are notified whatever the adapter did
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), row.messages);
  for (Frame const& f : frames) {
    EXPECT_EQ(f.header.attrId, 258);
    EXPECT_EQ(f.payload, Bytes{1});
  }
  EXPECT_EQ(sa->zun_bitSet().hasAny(kEcho), row.echoAfter);
  EXPECT_EQ(sa->zun_bitSet().value() & ~kEcho, before & ~kEcho);
  auto fo = sa->flowOut();
  if (row.dirtyAfter < 0) {
    EXPECT_FALSE(fo);
  } else {
    ASSERT_TRUE(fo);
    EXPECT_EQ(fo->zunBit(1), row.dirtyAfter == 1);
  }
}

void refuse(Link&, Config::ZunNboAttrLogSa& sa) { sa.immediateTransmissionRefusedIs(true); }
void noRoom(Link& link, Config::ZunNboAttrLogSa&) { link.out()->spaceLimitIs(100); }
void inFlowIn(Link& link, Config::ZunNboAttrLogSa&) { link.demuxer()->flowInIs(kId)->aidIs(258); }
void withFlowOut(Link& link, Config::ZunNboAttrLogSa& sa) {
  link.demuxer()->createFlowOut(&sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false,
                                Zun::nothingMarked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SlotGate,
    ::testing::Values(
        GateRow{"syncingKeepsEchoMark", kDirect | Zun::streamFlag::syncing | kEcho, nullptr, 0, true, -1},
        GateRow{"syncing", kDirect | Zun::streamFlag::syncing, nullptr, 0, false, -1},
        GateRow{"flowInOfTheAttribute", kDirect, inFlowIn, 0, false, -1},
        GateRow{"flowInWithEchoMark", kDirect | kEcho, inFlowIn, 0, false, -1},
        GateRow{"unconfirmed0x20", kDirect | 0x20 | kEcho, nullptr, 0, false, -1},
        GateRow{"held0x100", kDirect | 0x100 | kEcho, nullptr, 0, false, -1},
        GateRow{"notEnabled", 0x100000 | kEcho, nullptr, 0, false, -1},
        GateRow{"echoMark", kDirect | kEcho, nullptr, 0, false, -1},
        GateRow{"noOutput", kDirect, [](Link&, Config::ZunNboAttrLogSa& sa) { sa.doRemountSelf(nullptr); }, 0,
                false, -1},
        GateRow{"readOnlyConverted", kDirect | 0x4,
                [](Link&, Config::ZunNboAttrLogSa& sa) { sa.convertedToWritableIs(true); }, 1, false, -1},
        GateRow{"directWithRoom", kDirect, nullptr, 1, false, -1},
        GateRow{"directWithRoomAndFlowOut", kDirect, withFlowOut, 1, false, 0},
        GateRow{"directWithoutRoom", kDirect, noRoom, 0, false, 1},
        GateRow{"directAlwaysSchedule", kDirect | 0x8000000, nullptr, 0, false, 1},
        GateRow{"scheduledAccepted", kScheduled, withFlowOut, 1, false, 0},
        GateRow{"scheduledRefused", kScheduled, [](Link& l, Config::ZunNboAttrLogSa& sa) { withFlowOut(l, sa); refuse(l, sa); },
                0, false, 1},
        GateRow{"scheduledWithoutRoom", kScheduled, [](Link& l, Config::ZunNboAttrLogSa& sa) { withFlowOut(l, sa); noRoom(l, sa); },
                0, false, 1},
        GateRow{"scheduledWithoutFlowOutMakesOne", kScheduled, refuse, 0, false, 1}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Slot, ScheduledModeAsksPerAttributeWithTheRoomItHas) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kScheduled);
  config->masterIs(true);
  link.out()->spaceLimitIs(100);
  config->masterIs(false);
  auto const& calls = sa->prepareImmediateTransmissionCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 258);
  EXPECT_FALSE(calls[0].lacksRoom);
  EXPECT_TRUE(calls[1].lacksRoom);
  EXPECT_EQ(link.frames().size(), 1u);
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
}

// Every combination of the bits the first tests read: a message exactly when enabled and nothing holds it.
TEST(Slot, FlagBitGateMatrix) {
  namespace flag = Zun::streamFlag;
  constexpr unsigned bits[] = {flag::syncing, flag::echoMark, flag::unconfirmed, flag::suspended, flag::enabled};
  for (unsigned combo = 0; combo < 32; ++combo) {
    unsigned flags = flag::direct;
    for (unsigned i = 0; i < 5; ++i) {
      if (combo >> i & 1) flags |= bits[i];
    }
    Link link;
    Ptr<Config> config = Varnel::configFactory("config");
    Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, flags);
    sa->onMaster();
    bool const sent = !(flags & (flag::syncing | flag::echoMark | flag::held)) && (flags & flag::enabled);
    bool const echoKept = (flags & flag::syncing) && (flags & flag::echoMark);
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << flags);
    EXPECT_EQ(link.frames().size(), sent ? 1u : 0u);
    EXPECT_EQ(sa->zun_bitSet().hasAny(0x10), echoKept);
    EXPECT_EQ(sa->zun_bitSet().value() & ~0x10u, flags & ~0x10u);
  }
}

TEST(Slot, ReadOnlyStreamErrorReachesTheAdapterAndTheOtherObservers) {
  Link link;
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Config::ZunNboAttrLogSa> sa = link.attach(config, kDirect | 0x4);
  Ptr<Watcher> w = watch(config);
  config->masterIs(true);
  EXPECT_EQ(w->calls, 1);
  EXPECT_TRUE(link.frames().empty());
  ASSERT_TRUE(sa->lastNotificationError());
  EXPECT_EQ(sa->lastNotificationErrorId(), 258);
  try {
    std::rethrow_exception(sa->lastNotificationError());
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "read-only stream refuses master");
  }
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kEcho));
  config->isNondestructingIs(true);
  EXPECT_EQ(sa->lastNotificationErrorId(), 6);
  try {
    std::rethrow_exception(sa->lastNotificationError());
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "read-only stream refuses isNondestructing");
  }
  config->isNondestructingIs(false);
}

// A writer that fails leaves nothing at the peer, the echo mark cleared and the bit still set.
TEST(Slot, AFailedWriteLeavesTheBitSet) {
  Ptr<Zun::NboAttrLog::Out> failing = new FailingOut;
  Ptr<Zun::NboAttrLog::In> in = new Zun::NboAttrLog::In(4096);
  Ptr<Zun::Connection> connection = new Zun::Connection("failing-connection", failing, in);
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Zun::Entity::ZunNboAttrLogSa> base = config->zunNboAttrLogSaIs(kScheduled, 0, failing, nullptr);
  auto* sa = static_cast<Config::ZunNboAttrLogSa*>(base.ptr());
  sa->entityIdIs(kId);
  Zun::demuxFor(in)->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  EXPECT_THROW(sa->handleAttrFlowOut(0), std::runtime_error);
  EXPECT_TRUE(sa->flowOut()->zunBit(0));
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
  EXPECT_FALSE(sa->zun_bitSet().hasAny(kWalking | kEcho));
  EXPECT_FALSE(failing->framePending());
  EXPECT_EQ(failing->framesCommitted(), 0u);
  config->masterIs(true);  // through the observer: the error goes to the adapter
  EXPECT_TRUE(sa->lastNotificationError());
  EXPECT_TRUE(sa->flowOut()->zunBit(1));
  connection = nullptr;
}

// -------------------------------------------------------------------------------------------------
// Messages: one golden frame per streamed attribute

struct GoldenRow {
  char const* name;
  std::function<Ptr<Zun::Entity>(Link&)> change;  // attaches in direct mode, then changes one attribute
  AttributeId id;
  unsigned char sizeKind;
  unsigned fixedSize;
  Bytes payload;
};

template <class X>
std::function<Ptr<Zun::Entity>(Link&)> change(Ptr<X> (*factory)(Zun::Name), std::function<void(X&)> set) {
  return [factory, set](Link& link) -> Ptr<Zun::Entity> {
    Ptr<X> x = factory("x");
    link.attachRegistered(x, kDirect);
    set(*x);
    return x;
  };
}

class Golden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(Golden, Frame) {
  GoldenRow const& row = GetParam();
  Link link;
  Ptr<Zun::Entity> holder = row.change(link);
  std::vector<Frame> frames = link.frames();
  ASSERT_EQ(frames.size(), 1u);
  Frame const& f = frames[0];
  EXPECT_EQ(f.header.entityId, kId);
  EXPECT_EQ(f.header.attrId, row.id);
  EXPECT_EQ(f.header.sizeKind, row.sizeKind);
  EXPECT_EQ(f.header.fixedSize, row.fixedSize);
  EXPECT_EQ(f.header.extra, 0u);
  EXPECT_EQ(f.header.trailing, 0u);
  EXPECT_EQ(f.token, Zun::Connection::Out::beginToken);
  EXPECT_EQ(f.payload, row.payload);
  holder->isNondestructingIs(false);  // a nondestructing entity would never go
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, Golden,
    ::testing::Values(
        GoldenRow{"ZtpRunState_runState",
                  change<ZtpRunState>(Varnel::ztpRunStateFactory, [](ZtpRunState& x) { x.runStateIs(ZtpRunState::stateRun); }),
                  258, 1, 0, u32(2)},
        GoldenRow{"ZtpRunState_isNondestructing",
                  change<ZtpRunState>(Varnel::ztpRunStateFactory, [](ZtpRunState& x) { x.isNondestructingIs(true); }), 6, 0,
                  1, Bytes{1}},
        GoldenRow{"Config_master", change<Config>(Varnel::configFactory, [](Config& x) { x.masterIs(true); }), 258, 0, 1,
                  Bytes{1}},
        GoldenRow{"Config_isNondestructing",
                  change<Config>(Varnel::configFactory, [](Config& x) { x.isNondestructingIs(true); }), 6, 0, 1, Bytes{1}},
        GoldenRow{"Status_startupConfigStatus",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.startupConfigStatusIs(Varnel::completed); }),
                  258, 1, 0, u32(3)},
        GoldenRow{"Status_startupConfigStatusOutsideTheEnumeration",
                  change<Status>(Varnel::statusFactory,
                                 [](Status& x) { x.startupConfigStatusIs(static_cast<Varnel::StartupConfigStatus>(9)); }),
                  258, 1, 0, u32(9)},
        GoldenRow{"Status_startupConfigErrorCount",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.startupConfigErrorCountIs(7); }), 259, 0, 4,
                  u32(7)},
        GoldenRow{"Status_switchoverCount",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.switchoverCountIs(0x01020304); }), 260, 0, 4,
                  Bytes{1, 2, 3, 4}},
        GoldenRow{"Status_initialized", change<Status>(Varnel::statusFactory, [](Status& x) { x.initializedIs(true); }),
                  261, 0, 1, Bytes{1}},
        GoldenRow{"Status_isNondestructing",
                  change<Status>(Varnel::statusFactory, [](Status& x) { x.isNondestructingIs(true); }), 6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyConfig_protocol",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.protocolIs(Redundancy::sso); }),
                  258, 1, 0, u32(3)},
        GoldenRow{"RedundancyConfig_globalStageCompletionTimeout",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.globalStageCompletionTimeoutIs(60.0); }),
                  261, 1, 0, Bytes{0x40, 0x4e, 0, 0, 0, 0, 0, 0}},
        GoldenRow{"RedundancyConfig_isNondestructing",
                  change<RedundancyConfig>(Redundancy::redundancyConfigFactory,
                                           [](RedundancyConfig& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancySupportStatus_ssoSupported",
                  change<RedundancySupportStatus>(Redundancy::redundancySupportStatusFactory,
                                                  [](RedundancySupportStatus& x) { x.ssoSupportedIs(false); }),
                  258, 0, 1, Bytes{0}},
        GoldenRow{"RedundancySupportStatus_isNondestructing",
                  change<RedundancySupportStatus>(Redundancy::redundancySupportStatusFactory,
                                                  [](RedundancySupportStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_protocol",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.protocolIs(Redundancy::rpr); }),
                  258, 1, 0, u32(2)},
        GoldenRow{"RedundancyStatus_mode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.modeIs(Redundancy::standby); }),
                  259, 1, 0, u32(3)},
        GoldenRow{"RedundancyStatus_switchoverCapable",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.switchoverCapableIs(true); }),
                  261, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_hwMode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.hwModeIs(Election::active); }),
                  262, 1, 0, u32(2)},
        GoldenRow{"RedundancyStatus_activeCellId",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.activeCellIdIs(5); }),
                  263, 0, 4, u32(5)},
        GoldenRow{"RedundancyStatus_peerMode",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerModeIs(Election::standby); }),
                  265, 1, 0, u32(1)},
        GoldenRow{"RedundancyStatus_peerState",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerStateIs(Election::poweredOff); }),
                  266, 1, 0, u32(3)},
        GoldenRow{"RedundancyStatus_peerActive",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.peerActiveIs(true); }),
                  267, 0, 1, Bytes{1}},
        GoldenRow{"RedundancyStatus_isNondestructing",
                  change<RedundancyStatus>(Redundancy::redundancyStatusFactory,
                                           [](RedundancyStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}},
        GoldenRow{"LocalCellStatus_slave",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.slaveIs(true); }),
                  258, 0, 1, Bytes{1}},
        GoldenRow{"LocalCellStatus_swVersion",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.swVersionIs("v1"); }),
                  260, 1, 0, Bytes{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 'v', '1'}},
        GoldenRow{"LocalCellStatus_swRelease",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.swReleaseIs("r"); }),
                  261, 1, 0, Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'r'}},
        GoldenRow{"LocalCellStatus_isNondestructing",
                  change<LocalCellStatus>(Redundancy::localCellStatusFactory,
                                          [](LocalCellStatus& x) { x.isNondestructingIs(true); }),
                  6, 0, 1, Bytes{1}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Messages, ConstantsNeverProduceOne) {
  Link link;
  Ptr<RedundancyConfig> config = Redundancy::redundancyConfigFactory("config");
  Ptr<RedundancyConfig::ZunNboAttrLogSa> sa = link.attach(config, kDirect);
  Ptr<RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Ptr<RedundancyStatus::ZunNboAttrLogSa> statusSa = link.attach(status, kDirect, {5, 0});
  for (AttributeId id : {259, 260}) sa->doNotification(id, nullptr);
  statusSa->doNotification(264, nullptr);
  link.demuxer()->createFlowOut(sa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  link.demuxer()->createFlowOut(statusSa, Zun::ConnectDesc(Zun::EntityUriPath(""), Zun::EntityUriPath("")), false, 0);
  EXPECT_EQ(sa->handleAttrFlowOut(259), 0);
  EXPECT_EQ(sa->handleAttrFlowOut(260), 0);
  EXPECT_EQ(statusSa->handleAttrFlowOut(264), 0);
  EXPECT_EQ(sa->handleAttrFlowOut(1000), 0);
  EXPECT_TRUE(link.frames().empty());

  // The whole walk sends every streamed attribute and nothing else.
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  std::vector<AttributeId> ids;
  for (Frame const& f : link.frames()) ids.push_back(f.header.attrId);
  EXPECT_EQ(ids, (std::vector<AttributeId>{6, 258, 261}));
}

}  // namespace
