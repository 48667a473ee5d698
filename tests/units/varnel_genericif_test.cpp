// The core unit's generic interfaces: entities and enumerations served by name, deferral.
#include "observer_support.h"
#include "varnel_refusal.h"

#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Redundancy::RedundancyConfig;
using Redundancy::RedundancyStatus;
using Varnel::Config;
using Varnel::Status;
using Zun::AttributeId;
using Zun::GenericIf;
using Zun::Ptr;

// The generic interface of an entity, as the framework obtains it: from the entity's type object.
template <class X>
Ptr<GenericIf> genericIfOf(Ptr<X> const& entity, bool isConst = false) {
  // Every call makes a new interface with an adapter of its own, so calling it also adds a
  // notifiee to the entity. The const flag belongs to the interface and not to the entity.
  return X::_fwkType()->genericIf_(entity.ptr(), isConst);
}

// Gives null when g serves another type than X, because the cast is checked at run time.
template <class X>
typename X::GenericIf_* typed(Ptr<GenericIf> const& g) {
  return dynamic_cast<typename X::GenericIf_*>(g.ptr());
}

// Here g must be an interface of X: the result of typed is used without a null check, and the
// adapter's own cast is unchecked.
template <class X>
typename X::GenericIf_::GenericIf_Adapter_* adapterOf(Ptr<GenericIf> const& g) {
  return static_cast<typename X::GenericIf_::GenericIf_Adapter_*>(typed<X>(g)->zunAdapter());
}

Ptr<GenericIf> boolIf(bool v) { return Zun::builtinGenericIf(v, false); }

// The text form of what a read of the attribute gives.
std::string read(Ptr<GenericIf> const& g, AttributeId id) {
  // Operation 0 is the read; it takes neither an index nor a value.
  Ptr<GenericIf> const value = g->attributeOp({id, 0}, nullptr, nullptr);
  return value ? value->strRep().stdString() : "null";
}

// Records the attribute changes that a generic interface reports, with the redispatches counted so far.
struct Reports {
  // The listener keeps a pointer to this object, so a Reports must neither move nor be destroyed
  // while its interface can still report a change.
  explicit Reports(Ptr<GenericIf> const& g) {
    g->attributeListenerIs([this](GenericIf& from, AttributeId id) {
      // The id is recorded before the action runs, so a change is still counted when the action
      // throws.
      ids.push_back(id);
      redispatches.push_back(from.actsm()->redispatches());
      if (action) action();
    });
  }
  std::vector<AttributeId> ids;
  std::vector<unsigned> redispatches;
  std::function<void()> action;
};

// An ordinary observer of the entity, used to tell how often the setter really announced a change,
// apart from what the generic interfaces report.
struct MasterCalls : Config::Notifiee {
  void onMaster() override { ++calls; }
  int calls = 0;
};

// Members are initialised in the order they are declared: the interfaces need config, and reports
// needs g. The constructor body runs after them all, so the observer joins the entity's list
// behind the adapters of g and c.
class ConfigIf : public ::testing::Test {
 protected:
  ConfigIf() {
    observe(observer, config);
  }

  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<MasterCalls> observer = new MasterCalls;
  Ptr<GenericIf> g = genericIfOf(config);
  Ptr<GenericIf> c = genericIfOf(config, true);
  Reports reports{g};
};

TEST_F(ConfigIf, FindsIdsByTheNamesRegisteredForTheType) {
  EXPECT_EQ(g->attributeId("master"), 258);
  EXPECT_EQ(g->attributeId("isNondestructing"), 6);
  EXPECT_EQ(g->attributeId("zunHasAttrLogInterface"), 154);
  EXPECT_EQ(g->attributeId("name"), Zun::Entity::nameAttrId);
  // Names are compared with their case, and the refusal names both the type and the entity.
  EXPECT_EQ(refusal([&] { g->attributeId("Master"); }),
            "unknown attr: attributeId: Config 'config' has no attribute 'Master'");

  Ptr<GenericIf> rs = genericIfOf(Redundancy::redundancyStatusFactory("rs"));
  EXPECT_EQ(rs->attributeId("switchoverStage"), 260);
  EXPECT_EQ(rs->attributeId("invalidCellId"), 264);
  EXPECT_EQ(rs->attributeId("peerActive"), 267);
  EXPECT_EQ(refusal([&] { rs->attributeId("master"); }),
            "unknown attr: attributeId: RedundancyStatus 'rs' has no attribute 'master'");
}

// The value read is a separate interface over a bool. It takes its const flag from the interface
// that was asked, not from the entity.
TEST_F(ConfigIf, ReadGivesACopyThatIsConstExactlyWhenTheInterfaceIs) {
  for (Ptr<GenericIf> const& from : {g, c}) {
    Ptr<GenericIf> const master = from->attributeOp({258, 0}, nullptr, nullptr);
    EXPECT_EQ(master->type(), Zun::Builtin<bool>::_fwkType());
    EXPECT_EQ(master->strRep(), "false");
    EXPECT_EQ(master->isConst(), from->isConst());
    config->masterIs(true);
    // The entity now holds true, yet the value read earlier still says false, which shows that it
    // is a copy and not a view.
    EXPECT_EQ(master->strRep(), "false");
    config->masterIs(false);
  }
  EXPECT_EQ(read(c, Zun::Entity::nameAttrId), "'config'");
}

// Operation 128 is the write, and it returns null on success. The second write passes the same
// checks, but the entity already holds true, so neither the observer nor the listener hears of it.
TEST_F(ConfigIf, WriteCallsTheSetterOnceAndAnEqualValueChangesNothing) {
  EXPECT_EQ(g->attributeOp({258, 128}, nullptr, boolIf(true)), nullptr);
  EXPECT_TRUE(config->master());
  EXPECT_EQ(observer->calls, 1);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});

  EXPECT_EQ(g->attributeOp({258, 128}, nullptr, boolIf(true)), nullptr);
  EXPECT_EQ(observer->calls, 1);
  EXPECT_EQ(reports.ids.size(), 1u);
}

// The order of the checks shows in cases that break two rules at once. Constness comes first, so
// {999, 128} on c is a const error and not an unknown attribute. The index comes before the
// operation, so {258, 7} with a key is "bad index" and not "not supported 7". The const range ends
// exactly at 127 and 256, which fall through to the later checks.
TEST_F(ConfigIf, RefusalsComeInTheirOrderAndChangeNothing) {
  Ptr<GenericIf> const key = Zun::builtinGenericIf(Zun::String8("k"), false);
  Ptr<GenericIf> const on = boolIf(true);
  struct Case {
    Ptr<GenericIf> g;
    GenericIf::AttributeOp op;
    Ptr<GenericIf> index, value;
    std::string want;
  } const cases[] = {
      // A const interface refuses 128 to 255 before anything else, on every id.
      {c, {258, 128}, nullptr, on, "const: attempting to modify a const instance"},
      {c, {258, 129}, nullptr, on, "const: attempting to modify a const instance"},
      {c, {258, 255}, key, nullptr, "const: attempting to modify a const instance"},
      {c, {6, 128}, nullptr, on, "const: attempting to modify a const instance"},
      {c, {154, 200}, nullptr, nullptr, "const: attempting to modify a const instance"},
      {c, {999, 128}, nullptr, on, "const: attempting to modify a const instance"},
      {c, {258, 256}, nullptr, on, "not supported 256: master"},
      {c, {258, 127}, nullptr, on, "not supported 127: master"},
      // An index on a scalar, whatever the operation.
      {c, {258, 0}, key, nullptr, "bad index: master"},
      {g, {258, 0}, key, nullptr, "bad index: master"},
      {g, {258, 128}, key, on, "bad index: master"},
      {g, {258, 7}, key, on, "bad index: master"},
      // A write needs a value of the attribute's own type.
      {g, {258, 128}, nullptr, nullptr, "type: master"},
      {g, {258, 128}, nullptr, key, "type: String8 'k' given where bool is wanted"},
      {g,
       {258, 128},
       nullptr,
       Zun::builtinGenericIf(1u, false),
       "type: unsigned int 1 given where bool is wanted"},
      // Any other operation.
      {g, {258, 1}, nullptr, on, "not supported 1: master"},
      {g, {258, 127}, nullptr, on, "not supported 127: master"},
      {g, {258, 129}, nullptr, on, "not supported 129: master"},
      {g, {258, 255}, nullptr, on, "not supported 255: master"},
      {g, {258, 256}, nullptr, on, "not supported 256: master"},
      {g, {258, 0xffffffffu}, nullptr, on, "not supported 4294967295: master"},
      // Ids the type does not serve go to the framework.
      {g, {999, 0}, nullptr, nullptr, "unknown attr: attributeOp: Config 'config' has no attribute 999"},
      {g, {6, 0}, nullptr, nullptr, "unknown attr: attributeOp: Config 'config' has no attribute 6"},
      {g, {Zun::Entity::nameAttrId, 128}, nullptr, on, "not supported 128: name"},
  };
  for (Case const& k : cases) {
    // The id, the operation and the const flag are printed on failure because the table has no
    // other label for its rows.
    EXPECT_EQ(refusal([&] { k.g->attributeOp(k.op, k.index, k.value); }), k.want)
        << k.op.attrId << "/" << k.op.op << (k.g->isConst() ? " const" : "");
  }
  // All the refused writes carried true or a wrong value, so a master that is still false, an
  // uncalled observer and an empty report list show that none of them got as far as the setter.
  EXPECT_FALSE(config->master());
  EXPECT_EQ(observer->calls, 0);
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_EQ(read(c, 258), "false");  // a read still works on a const interface
}

// The entities are given other values first, 5.0 against the constant 120.0 and cell 7 against
// 4294967295, so a read that wrongly took the entity's field would show.
TEST(EntityGenericIf, ConstantsReadTheirValueWhateverTheEntityHolds) {
  auto rc = Redundancy::redundancyConfigFactory("rc");
  rc->protocolIs(Redundancy::sso);
  rc->globalStageCompletionTimeoutIs(5.0);
  auto rs = Redundancy::redundancyStatusFactory("rs");
  rs->activeCellIdIs(7);
  for (bool isConst : {false, true}) {
    Ptr<GenericIf> const rcIf = genericIfOf(rc, isConst);
    Ptr<GenericIf> const protocol = rcIf->attributeOp({259, 0}, nullptr, nullptr);
    EXPECT_EQ(protocol->type(), Redundancy::_fwkType_RedundancyProtocol());
    EXPECT_EQ(protocol->strRep(), "'rpr'");
    EXPECT_EQ(protocol->isConst(), isConst);
    Ptr<GenericIf> const timeout = rcIf->attributeOp({260, 0}, nullptr, nullptr);
    EXPECT_EQ(timeout->type(), Zun::Builtin<double>::_fwkType());
    // voidPtrIs is asked with the type object of double, so the pointer it returns may be read as
    // a double.
    EXPECT_EQ(*static_cast<double*>(timeout->voidPtrIs(Zun::Builtin<double>::_fwkType())), 120.0);
    EXPECT_EQ(read(genericIfOf(rs, isConst), 264), "4294967295");
  }
  Ptr<GenericIf> const rcIf = genericIfOf(rc);
  // The value offered is the constant itself, of the right type, so the refusal can only be about
  // the operation.
  EXPECT_EQ(refusal([&] { rcIf->attributeOp({259, 128}, nullptr, rcIf->attributeOp({259, 0}, nullptr, nullptr)); }),
            "not supported 128: defaultProtocol");
  EXPECT_EQ(refusal([&] { rcIf->attributeOp({260, 128}, nullptr, Zun::builtinGenericIf(1.0, false)); }),
            "not supported 128: globalStageCompletionTimeoutDefault");
  // Ids are numbered per type: 264 is invalidCellId on RedundancyStatus but means nothing on
  // RedundancyConfig.
  EXPECT_EQ(refusal([&] {
              rcIf->attributeOp({264, 128}, nullptr, nullptr);
            }),
            "unknown attr: attributeOp: RedundancyConfig 'rc' has no attribute 264");
  Ptr<GenericIf> const rsIf = genericIfOf(rs);
  EXPECT_EQ(refusal([&] { rsIf->attributeOp({264, 1}, nullptr, nullptr); }), "not supported 1: invalidCellId");
  EXPECT_EQ(refusal([&] { rsIf->attributeOp({264, 0}, boolIf(true), nullptr); }), "bad index: invalidCellId");
  // Reading the constants and the refused writes left the stored values as they were set.
  EXPECT_EQ(rc->protocol(), Redundancy::sso);
  EXPECT_EQ(rc->globalStageCompletionTimeout(), 5.0);
}

// Each row writes a value through operation 128 and checks it twice: stored looks at the entity
// through its typed getter, and want is the text of a generic read. A mistake that write and read
// had in common would therefore still be caught.
TEST(EntityGenericIf, EveryValueTypeIsWrittenThroughItsSetterAndReadBack) {
  auto ztp = Varnel::ztpRunStateFactory("ztp");
  auto status = Varnel::statusFactory("status");
  auto rc = Redundancy::redundancyConfigFactory("rc");
  auto support = Redundancy::redundancySupportStatusFactory("support");
  auto rs = Redundancy::redundancyStatusFactory("rs");
  auto cell = Redundancy::localCellStatusFactory("cell");
  // 9 has no name in StartupConfigStatus. It is handed over by address, since the conversions from
  // a number or a name would refuse it.
  auto const nine = Varnel::StartupConfigStatus(9);
  struct Case {
    Ptr<GenericIf> g;
    AttributeId id;
    Ptr<GenericIf> value;
    std::string want;
    std::function<bool()> stored;
  } const cases[] = {
      {genericIfOf(ztp), 258, Varnel::ZtpRunState::_fwkType_State()->genericIf("stateRun", false), "'stateRun'",
       [&] { return ztp->runState() == Varnel::ZtpRunState::stateRun; }},
      {genericIfOf(status), 258, Varnel::_fwkType_StartupConfigStatus()->genericIf("completed", false),
       "'completed'", [&] { return status->startupConfigStatus() == Varnel::completed; }},
      // A number outside the enumeration is passed on unchanged.
      {genericIfOf(status), 258, Varnel::_fwkType_StartupConfigStatus()->genericIf(&nine, false),
       "'StartupConfigStatus(9)'", [&] { return status->startupConfigStatus() == nine; }},
      {genericIfOf(status), 259, Zun::builtinGenericIf(7u, false), "7",
       [&] { return status->startupConfigErrorCount() == 7; }},
      {genericIfOf(status), 260, Zun::builtinGenericIf(0xffffffffu, false), "4294967295",
       [&] { return status->switchoverCount() == 0xffffffffu; }},
      {genericIfOf(status), 261, boolIf(true), "true", [&] { return status->initialized(); }},
      {genericIfOf(rc), 258, Redundancy::_fwkType_RedundancyProtocol()->genericIf("simplex", false), "'simplex'",
       [&] { return rc->protocol() == Redundancy::simplex; }},
      {genericIfOf(rc), 261, Zun::builtinGenericIf(5.5, false), "5.5",
       [&] { return rc->globalStageCompletionTimeout() == 5.5; }},
      {genericIfOf(support), 258, boolIf(false), "false", [&] { return !support->ssoSupported(); }},
      {genericIfOf(rs), 259, Redundancy::_fwkType_RedundancyMode()->genericIf("standby", false), "'standby'",
       [&] { return rs->mode() == Redundancy::RedundancyMode::standby; }},
      {genericIfOf(rs), 262, Election::_fwkType_RedundancyMode()->genericIf("standby", false), "'standby'",
       [&] { return rs->hwMode() == Election::RedundancyMode::standby; }},
      {genericIfOf(rs), 263, Zun::builtinGenericIf(0u, false), "0", [&] { return rs->activeCellId() == 0; }},
      {genericIfOf(rs), 266, Election::_fwkType_PeerState()->genericIf("inserted", false), "'inserted'",
       [&] { return rs->peerState() == Election::inserted; }},
      {genericIfOf(cell), 258, boolIf(true), "true", [&] { return cell->slave(); }},
      {genericIfOf(cell), 261, Zun::builtinGenericIf(Zun::String8("r2"), false), "'r2'",
       [&] { return cell->swRelease() == "r2"; }},
  };
  for (Case const& k : cases) {
    EXPECT_EQ(k.g->attributeOp({k.id, 128}, nullptr, k.value), nullptr);
    EXPECT_TRUE(k.stored()) << k.id << " " << k.want;
    EXPECT_EQ(read(k.g, k.id), k.want);
  }
}

// Comparing the data pointers shows that the same characters are used all the way: from the
// caller's string to the entity on the write, and from the entity to the returned value on the
// read.
TEST(EntityGenericIf, TextsAreSharedNotCopied) {
  auto cell = Redundancy::localCellStatusFactory("cell");
  Ptr<GenericIf> const g = genericIfOf(cell);
  Zun::String8 const version("v1.2");
  g->attributeOp({260, 128}, nullptr, Zun::builtinGenericIf(version, false));
  EXPECT_EQ(cell->swVersion().data(), version.data());
  Ptr<GenericIf> const back = g->attributeOp({260, 0}, nullptr, nullptr);
  EXPECT_EQ(static_cast<Zun::String8*>(back->voidPtrIs(Zun::Builtin<Zun::String8>::_fwkType()))->data(),
            version.data());
}

TEST(EntityGenericIf, AnArgumentOfAnotherEnumerationIsRefusedByIdentity) {
  auto rs = Redundancy::redundancyStatusFactory("rs");
  Ptr<GenericIf> const g = genericIfOf(rs);
  // Both enumerations are called RedundancyMode; only the type object tells them apart.
  Ptr<GenericIf> const redundancyStandby = Redundancy::_fwkType_RedundancyMode()->genericIf("standby", false);
  // Attribute 262 wants Election's enumeration and is given Redundancy's. Since the names are
  // equal, a check by name would have let the value 3 through as "disabled" instead of "standby".
  EXPECT_EQ(refusal([&] { g->attributeOp({262, 128}, nullptr, redundancyStandby); }), "type: RedundancyMode");
  EXPECT_EQ(rs->hwMode(), Election::unknown);
  // Attribute 258 is a RedundancyProtocol, so the name in this message is that of the argument
  // given, not of the type wanted.
  EXPECT_EQ(refusal([&] { g->attributeOp({258, 128}, nullptr, redundancyStandby); }), "type: RedundancyMode");
  EXPECT_EQ(rs->protocol(), Redundancy::simplex);
}

// unknownProtocol is a proper member of the enumeration, so it passes the type check and it is the
// entity's setter that refuses it. The setter's exception reaches the caller of attributeOp
// unchanged, and the protocol stays at rpr with nothing reported.
TEST(EntityGenericIf, RedundancyConfigRefusesUnknownProtocolThroughAWrite) {
  auto rc = Redundancy::redundancyConfigFactory("rc");
  Ptr<GenericIf> const g = genericIfOf(rc);
  Reports reports(g);
  auto const unknown = Redundancy::unknownProtocol;
  EXPECT_EQ(refusal([&] {
              g->attributeOp({258, 128}, nullptr, Redundancy::_fwkType_RedundancyProtocol()->genericIf(&unknown, false));
            }),
            "range: RedundancyConfig::protocol == RedundancyProtocol::unknownProtocol not allowed");
  EXPECT_EQ(rc->protocol(), Redundancy::rpr);
  EXPECT_TRUE(reports.ids.empty());
  g->attributeOp({258, 128}, nullptr, Redundancy::_fwkType_RedundancyProtocol()->genericIf("sso", false));
  EXPECT_EQ(rc->protocol(), Redundancy::sso);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
}

// The pointer is given for Config and its bases, Entity and PtrInterface, and a const interface
// gives it as well. A request for an unrelated type is refused with the name of the interface's
// own type, not of the type asked for.
TEST_F(ConfigIf, SeesItsEntityAsItsTypeOrABaseOnly) {
  for (Zun::ZunType const* t : {Config::_fwkType(), Zun::Entity::_fwkType(), Zun::PtrInterface::_fwkType()}) {
    EXPECT_EQ(c->voidPtrIs(t), config.ptr());
  }
  EXPECT_EQ(refusal([&] { g->voidPtrIs(Status::_fwkType()); }), "type: Config");
  EXPECT_EQ(refusal([&] { g->voidPtrIs(Zun::Builtin<bool>::_fwkType()); }), "type: Config");
  Ptr<GenericIf> const status = genericIfOf(Varnel::statusFactory("status"));
  EXPECT_EQ(refusal([&] { status->voidPtrIs(Config::_fwkType()); }), "type: Status");
  EXPECT_EQ(g->type(), Config::_fwkType());
  Config::GenericIf_ const* const constIf = typed<Config>(c);
  EXPECT_EQ(constIf->obj(), config.ptr());
  EXPECT_EQ(typed<Config>(g)->obj(), config.ptr());
}

// An interface over no entity: from a foreign object or from text that names nothing.
TEST(EntityGenericIf, OverNoEntityReadsAndWritesAreTypeErrorsAndConstantsStillRead) {
  auto status = Varnel::statusFactory("status");
  // The object passed is a Status, not a Config. No error is raised here; the interface is simply
  // left without an entity, and the type errors come later, at a read or a write.
  Ptr<GenericIf> const fromForeign = Config::_fwkType()->genericIf_(status.ptr(), false);
  Ptr<GenericIf> const fromText = Config::_fwkType()->genericIf("@/test/varnel/genericif/nothing", false);
  for (Ptr<GenericIf> const& g : {fromForeign, fromText, fromForeign->clone()}) {
    EXPECT_EQ(typed<Config>(g)->obj(), nullptr);
    EXPECT_EQ(g->voidPtrIs(Config::_fwkType()), nullptr);
    EXPECT_EQ(refusal([&] { g->attributeOp({258, 0}, nullptr, nullptr); }), "type: Config");
    EXPECT_EQ(refusal([&] { g->attributeOp({258, 128}, nullptr, boolIf(true)); }), "type: Config");
    // The missing value is noticed before the missing entity, so the message names the attribute;
    // with a value present, as in the write above, it names the type.
    EXPECT_EQ(refusal([&] { g->attributeOp({258, 128}, nullptr, nullptr); }), "type: master");
    EXPECT_EQ(g->strRep(), "null");
    EXPECT_EQ(adapterOf<Config>(g)->notifier(), nullptr);
  }
  // The one reference is the local variable's: neither the failed interface nor its clone holds on
  // to the foreign object.
  EXPECT_EQ(status->references(), 1u);
  // The constants need no entity, so 259 and 260 are readable even over null, while 261, which
  // lives in the entity, is a type error.
  Ptr<GenericIf> const rc = RedundancyConfig::_fwkType()->genericIf_(nullptr, true);
  EXPECT_EQ(read(rc, 259), "'rpr'");
  EXPECT_EQ(read(rc, 260), "120");
  EXPECT_EQ(refusal([&] { rc->attributeOp({261, 0}, nullptr, nullptr); }), "type: RedundancyConfig");
  EXPECT_EQ(read(RedundancyStatus::_fwkType()->genericIf_(nullptr, false), 264), "4294967295");
}

TEST_F(ConfigIf, ChangesReachItThroughItsAdapterOnly) {
  auto* adapter = adapterOf<Config>(g);
  EXPECT_EQ(adapter->zunReactorAdapter(), typed<Config>(g));
  EXPECT_EQ(adapter->zunReactor().ptr(), g.ptr());
  EXPECT_EQ(adapter->zunRawReactor(), g.ptr());
  EXPECT_EQ(adapter->notifier(), config.ptr());
  EXPECT_TRUE(adapter->isRegisteredNotifiee());
  EXPECT_TRUE(adapter->isWeakReference());
  EXPECT_FALSE(g->isRegisteredNotifiee());
  EXPECT_EQ(g->notifier(), config.ptr());
  // The two adapters and the observer: the interfaces themselves are not in the list.
  EXPECT_EQ(config->zunNotifiees().count(), 3u);
  // An interface holds its entity; its adapter does not.
  unsigned const held = config->references();
  Ptr<GenericIf> third = genericIfOf(config);
  // A third interface adds exactly one reference although it also brings an adapter, and releasing
  // it takes that one away again.
  EXPECT_EQ(config->references(), held + 1);
  third = nullptr;
  EXPECT_EQ(config->references(), held);

  config->masterIs(true);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
  // The listener in Reports calls actsm itself, which would add to the requests counted below, so
  // it is removed first.
  g->attributeListenerIs(nullptr);
  unsigned const requests = g->actsm()->requests();
  config->masterIs(false);
  EXPECT_EQ(g->actsm()->requests(), requests + 2);  // the slot's, and this read's own
}

// Attribute 6 has a slot in the adapter that asks for the activity but calls no listener. Two
// changes make two requests, and the closing read of the counter makes the third.
TEST_F(ConfigIf, NondestructingIsNeverReportedAsAnAttribute) {
  unsigned const requests = g->actsm()->requests();
  config->isNondestructingIs(true);
  config->isNondestructingIs(false);
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_EQ(g->actsm()->requests(), requests + 3);
}

TEST_F(ConfigIf, ClonesHaveTheirOwnAdaptersAndConstFlag) {
  Ptr<GenericIf> const clone = g->clone();
  // The cast picks the const overload of clone, which returns a pointer to a const interface.
  Ptr<GenericIf const> const constClone = static_cast<GenericIf const&>(*c).clone();
  EXPECT_NE(clone, g);
  EXPECT_FALSE(clone->isConst());
  EXPECT_TRUE(constClone->isConst());
  EXPECT_TRUE(clone->hasNotificationActive());
  EXPECT_NE(adapterOf<Config>(clone), adapterOf<Config>(g));
  EXPECT_TRUE(adapterOf<Config>(clone)->isRegisteredNotifiee());
  // The fixture's three notifiees plus one adapter for each of the two clones make five.
  EXPECT_EQ(config->zunNotifiees().count(), 5u);
  Reports cloneReports(clone);
  config->masterIs(true);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
  EXPECT_EQ(cloneReports.ids, std::vector<AttributeId>{258});
  EXPECT_EQ(refusal([&] {
              // attributeOp cannot be called through a pointer to const, so the cast removes that
              // barrier; the refusal then comes from the clone's own run-time flag.
              const_cast<GenericIf&>(*constClone).attributeOp({258, 128}, nullptr, boolIf(false));
            }),
            "const: attempting to modify a const instance");
}

// The failing listener belongs to g, whose adapter stands ahead of the observer and of the other
// clone's adapter in the order of attachment. The setter still finishes, and both of those are
// still told of the change.
TEST_F(ConfigIf, AListenersErrorGoesToTheAdapterNotTheSetter) {
  Ptr<GenericIf> const other = g->clone();
  Reports otherReports(other);
  reports.action = [] { throw std::runtime_error("listener fails"); };
  EXPECT_NO_THROW(config->masterIs(true));
  EXPECT_TRUE(config->master());
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
  EXPECT_EQ(otherReports.ids, std::vector<AttributeId>{258});
  EXPECT_EQ(observer->calls, 1);
}

TEST_F(ConfigIf, DestructionDetachesTheAdapterAndReleasesTheEntity) {
  // Holding the adapter by Ptr lets it outlive its interface, so that its state after the
  // detachment can be examined.
  Ptr<Config::GenericIf_::GenericIf_Adapter_> const adapter = adapterOf<Config>(g);
  unsigned const held = config->references();
  c = nullptr;
  g = nullptr;
  EXPECT_EQ(adapter->zunReactorAdapter(), nullptr);
  EXPECT_EQ(adapter->zunReactor(), nullptr);
  EXPECT_EQ(adapter->notifier(), nullptr);
  EXPECT_EQ(config->zunNotifiees().count(), 1u);
  // Both g and c held the entity, hence two references fewer; the notifiee list falls from three
  // to the observer alone.
  EXPECT_EQ(config->references(), held - 2);
  config->masterIs(true);
  // The adapter may be called directly even after its interface is gone. It reports nothing, and
  // the observer's single call comes from the setter above.
  adapter->onMaster();  // finds no owner
  adapter->onIsNondestructing();
  adapter->onZeroReferences();
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_EQ(observer->calls, 1);
}

// Once the local Ptr is cleared, the interface holds the last reference. The plain pointer entity
// stays usable only because g is still there.
TEST(EntityGenericIf, KeepsItsEntityAlive) {
  Ptr<Config> config = Varnel::configFactory("kept");
  Ptr<GenericIf> const g = genericIfOf(config);
  Config const* const entity = config.ptr();
  config = nullptr;
  EXPECT_EQ(typed<Config>(g)->obj(), entity);
  EXPECT_EQ(entity->references(), 1u);
  EXPECT_EQ(read(g, Zun::Entity::nameAttrId), "'kept'");
  g->attributeOp({258, 128}, nullptr, boolIf(true));
  EXPECT_EQ(read(g, 258), "true");
}

// Moving to another entity shifts the reference and the adapter's registration in one step.
// Afterwards the old entity's changes go unreported and the new one's are reported through the
// same listener.
TEST_F(ConfigIf, NotifierIsMovesInterfaceAndAdapterTogether) {
  Ptr<Config> const other = Varnel::configFactory("other");
  unsigned const held = config->references();
  g->notifierIs(other);
  EXPECT_EQ(typed<Config>(g)->obj(), other.ptr());
  EXPECT_EQ(adapterOf<Config>(g)->notifier(), other.ptr());
  EXPECT_EQ(other->zunNotifiees().count(), 1u);
  EXPECT_FALSE(g->isRegisteredNotifiee());
  config->masterIs(true);
  EXPECT_TRUE(reports.ids.empty());
  other->masterIs(true);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
  // Only g moved. The interface c still refers to config, so the count drops by one and not by
  // two.
  EXPECT_EQ(config->references(), held - 1);
  // The local variable and g hold one reference each; the adapter adds none.
  EXPECT_EQ(other->references(), 2u);

  // Anything but a Config leaves it over no entity.
  auto status = Varnel::statusFactory("status");
  g->notifierIs(status);
  EXPECT_EQ(typed<Config>(g)->obj(), nullptr);
  EXPECT_EQ(adapterOf<Config>(g)->notifier(), nullptr);
  EXPECT_EQ(refusal([&] { g->attributeOp({258, 0}, nullptr, nullptr); }), "type: Config");
  EXPECT_EQ(status->references(), 1u);
  // Being turned to a Status made g release its Config, so other is back to the local variable's
  // reference, and status gained none.
  EXPECT_EQ(other->references(), 1u);
}

TEST_F(ConfigIf, SwitchingNotificationsOffTakesTheAdapterOutOfTheList) {
  auto* adapter = adapterOf<Config>(g);
  g->hasNotificationActiveIs(false);
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_FALSE(adapter->isRegisteredNotifiee());
  config->masterIs(true);
  EXPECT_TRUE(reports.ids.empty());
  g->hasNotificationActiveIs(true);
  EXPECT_TRUE(adapter->isRegisteredNotifiee());
  config->masterIs(false);
  // One report and not two: the change made while the adapter was out of the list is lost, not
  // delivered later.
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});

  // From the adapter's side the owner follows.
  adapter->hasNotificationActiveIs(false);
  EXPECT_FALSE(g->hasNotificationActive());
  adapter->hasNotificationActiveIs(true);
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_TRUE(adapter->isRegisteredNotifiee());
}

// Setting zeroReferences makes each adapter switch off itself and its interface, which removes the
// adapters of both g and c from the list.
TEST_F(ConfigIf, ZeroReferencesSwitchesBothOff) {
  config->zeroReferencesIs(true);
  EXPECT_FALSE(adapterOf<Config>(g)->hasNotificationActive());
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_EQ(config->zunNotifiees().count(), 1u);  // only the observer is left
}

// Marking as zombie switches notifications off on both sides, and repeating it changes nothing.
// Clearing removes both marks and registers the adapter again, but g stays off until it is
// switched on explicitly.
TEST_F(ConfigIf, ZombieMarksBothAndClearingRestoresOnlyTheAdapter) {
  auto* adapter = adapterOf<Config>(g);
  g->zunDoZombieReactors(true);
  EXPECT_TRUE(g->zunMarkedForDeletion());
  EXPECT_TRUE(adapter->zunMarkedForDeletion());
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_FALSE(adapter->isRegisteredNotifiee());
  config->masterIs(true);
  EXPECT_TRUE(reports.ids.empty());
  g->zunDoZombieReactors(true);
  EXPECT_TRUE(g->zunMarkedForDeletion());

  g->zunDoZombieReactors(false);
  EXPECT_FALSE(g->zunMarkedForDeletion());
  EXPECT_FALSE(adapter->zunMarkedForDeletion());
  EXPECT_TRUE(adapter->hasNotificationActive());
  EXPECT_TRUE(adapter->isRegisteredNotifiee());
  EXPECT_FALSE(g->hasNotificationActive());
  g->hasNotificationActiveIs(true);
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_EQ(config->zunNotifiees().count(), 3u);
  // The only reference is the fixture's own: going through the zombie state and back leaves none
  // behind.
  EXPECT_EQ(g->references(), 1u);
}

// While deferral is on, a change only leaves its attribute id in the record. handleNotification
// then runs the slot for that id and resets the record to 0. A single attribute goes straight to
// its slot, so neither the base handling nor a redispatch is counted.
TEST_F(ConfigIf, ADeferredChangeIsReportedWhenHandled) {
  g->zunDeferNotificationsIs(true);
  config->masterIs(true);
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_EQ(g->zunRecordedAttrId(), 258);
  g->zunDeferNotificationsIs(false);
  Zun::ActivityConfig activity;
  g->handleNotification(&activity);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{258});
  EXPECT_EQ(g->zunRecordedAttrId(), 0);
  EXPECT_EQ(g->zunHandledNotifications(), 0u);
  EXPECT_EQ(g->actsm()->redispatches(), 0u);
}

// Handling -1 or -2 visits every attribute and not just the changed ones: only 260 and 261 were
// altered here, yet 258 and 259 are reported too.
TEST(EntityGenericIfDeferral, EveryAttributeWalksInIdOrderWithARedispatchBeforeEachSlot) {
  for (AttributeId all : {-1, -2}) {
    auto status = Varnel::statusFactory("status");
    Ptr<GenericIf> const g = genericIfOf(status);
    Reports reports(g);
    g->zunDeferNotificationsIs(true);
    status->initializedIs(true);
    status->switchoverCountIs(1);
    // The record has room for one id, so a second change to a different attribute turns it into
    // -1, meaning all of them.
    EXPECT_EQ(g->zunRecordedAttrId(), -1);
    g->zunDeferNotificationsIs(false);
    // Replaces the recorded -1 by the value under test, so that -2 goes through the same walk.
    g->zunRecordedAttrIdIs(all);
    g->handleNotification(nullptr);
    EXPECT_EQ(g->zunHandledNotifications(), 1u);
    EXPECT_EQ(g->zunHandledAttrId(), all);  // what the base handling found recorded
    EXPECT_EQ(g->zunRecordedAttrId(), 0);
    EXPECT_EQ(reports.ids, (std::vector<AttributeId>{258, 259, 260, 261}));
    // The first redispatch is isNondestructing's, which reports nothing.
    EXPECT_EQ(reports.redispatches, (std::vector<unsigned>{2, 3, 4, 5}));
    EXPECT_EQ(g->actsm()->redispatches(), 5u);
  }
}

TEST(EntityGenericIfDeferral, OtherIdsOnlyRunTheBaseHandling) {
  auto rc = Redundancy::redundancyConfigFactory("rc");
  Ptr<GenericIf> const g = genericIfOf(rc);
  Reports reports(g);
  // 260 and 259 are the constants of RedundancyConfig, which cannot change and so have no slot;
  // 999 is not an attribute of the type at all.
  for (AttributeId id : {260, 259, 999, 2}) {
    g->zunRecordedAttrIdIs(id);
    g->handleNotification(nullptr);
    EXPECT_EQ(g->zunHandledAttrId(), id);
  }
  EXPECT_EQ(g->zunHandledNotifications(), 4u);
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_EQ(g->actsm()->redispatches(), 0u);

  // isNondestructing runs its own slot, which only asks for the activity.
  unsigned const requests = g->actsm()->requests();
  g->zunRecordedAttrIdIs(6);
  g->handleNotification(nullptr);
  EXPECT_EQ(g->zunHandledNotifications(), 4u);
  // One request is the slot's and one is this read's, so the handling itself accounts for the
  // third.
  EXPECT_EQ(g->actsm()->requests(), requests + 3);
  EXPECT_TRUE(reports.ids.empty());

  // No setter was called: the recorded id alone decides that 261 is reported, whether or not its
  // value changed.
  g->zunRecordedAttrIdIs(261);
  g->handleNotification(nullptr);
  EXPECT_EQ(reports.ids, std::vector<AttributeId>{261});
}

// The generic interface of one enumeration value.
TEST(EnumGenericIf, ValueIsItsOnlyAttributeAndComesBackNonConst) {
  Ptr<GenericIf> const g = Redundancy::_fwkType_RedundancyProtocol()->genericIf("sso", true);
  EXPECT_EQ(g->attributeId("value"), 1);
  EXPECT_EQ(refusal([&] { g->attributeId("sso"); }),
            "unknown attr: attributeId: RedundancyProtocol has no attribute 'sso'");
  // The operation is not looked at: the write code 128 and the meaningless 999 return a copy just
  // as the read does, even though g is const and no value is given.
  for (GenericIf::AttributeOp::OpId op : {0u, 128u, 999u}) {
    Ptr<GenericIf> const value = g->attributeOp({1, op}, nullptr, nullptr);
    EXPECT_NE(value, g);
    EXPECT_FALSE(value->isConst());
    EXPECT_EQ(value->type(), g->type());
    EXPECT_EQ(value->strRep(), "'sso'");
    EXPECT_TRUE(value->hasNotificationActive());
  }
  // The ids on either side of 1 are refused, and the message names only the type, without id or
  // operation.
  for (AttributeId id : {0, 2}) {
    EXPECT_EQ(refusal([&] { g->attributeOp({id, 0}, nullptr, nullptr); }), "unknown attr: RedundancyProtocol");
  }
  Ptr<GenericIf> const state = Varnel::ZtpRunState::_fwkType_State()->genericIf("stateRun", false);
  EXPECT_EQ(refusal([&] { state->attributeOp({2, 0}, nullptr, nullptr); }), "unknown attr: State");
}

TEST(EnumGenericIf, NullGivesZeroWithTheConstFlag) {
  struct Case {
    Zun::ZunType* type;
    char const* zero;
  } const cases[] = {
      {Varnel::_fwkType_StartupConfigStatus(), "'notLoaded'"},
      {Varnel::ZtpRunState::_fwkType_State(), "'stateInvalid'"},
      {Election::_fwkType_RedundancyMode(), "'unknown'"},
      {Election::_fwkType_PeerState(), "'unknownPeerState'"},
      {Redundancy::_fwkType_RedundancyMode(), "'unknown'"},
      {Redundancy::_fwkType_RedundancyProtocol(), "'unknownProtocol'"},
  };
  for (Case const& k : cases) {
    // The cast selects the overload that takes the address of a value; the other overload takes
    // the value's name as text.
    Ptr<GenericIf> const g = k.type->genericIf(static_cast<void const*>(nullptr), true);
    EXPECT_TRUE(g->isConst());
    EXPECT_EQ(g->type(), k.type);
    EXPECT_EQ(g->strRep(), k.zero);
    EXPECT_TRUE(g->hasNotificationActive());
    EXPECT_EQ(*static_cast<int*>(g->voidPtrIs(k.type)), 0);
  }
}

// Both overloads of clone carry the const flag over. The clone has storage of its own, so setting
// it to 9 leaves the original at rpr.
TEST(EnumGenericIf, CloneKeepsTheConstFlagAndItsOwnValue) {
  auto const rpr = Redundancy::rpr;
  Ptr<GenericIf> const original = Redundancy::_fwkType_RedundancyProtocol()->genericIf(&rpr, true);
  Ptr<GenericIf> const clone = original->clone();
  EXPECT_NE(clone, original);
  EXPECT_TRUE(clone->isConst());
  EXPECT_TRUE(static_cast<GenericIf const&>(*original).clone()->isConst());
  // The const flag guards attributeOp on entities but does not stop valIs, which changes the value
  // of this const clone.
  dynamic_cast<Redundancy::RedundancyProtocol_GenericIf_&>(*clone).valIs(Redundancy::RedundancyProtocol(9));
  EXPECT_EQ(clone->strRep(), "'RedundancyProtocol(9)'");
  EXPECT_EQ(original->strRep(), "'rpr'");
  EXPECT_FALSE(Redundancy::_fwkType_RedundancyProtocol()->genericIf(&rpr, false)->clone()->isConst());
}

TEST(EnumGenericIf, GivesItsValueToItsOwnTypeObjectOnly) {
  Ptr<GenericIf> const g = Election::_fwkType_RedundancyMode()->genericIf("active", false);
  // The pointer leads into the interface itself, so a value written through it shows up in the
  // next strRep.
  auto* value = static_cast<Election::RedundancyMode*>(g->voidPtrIs(Election::_fwkType_RedundancyMode()));
  EXPECT_EQ(*value, Election::active);
  *value = Election::disabled;
  EXPECT_EQ(g->strRep(), "'disabled'");
  // Refused although both types print as RedundancyMode: as with entity writes, the type object
  // decides and not the name.
  EXPECT_EQ(refusal([&] { g->voidPtrIs(Redundancy::_fwkType_RedundancyMode()); }), "type: RedundancyMode");
  EXPECT_EQ(refusal([&] { g->voidPtrIs(Zun::Builtin<unsigned>::_fwkType()); }), "type: RedundancyMode");
  Ptr<GenericIf> const state = Varnel::ZtpRunState::_fwkType_State()->genericIf("stateRun", false);
  EXPECT_EQ(refusal([&] { state->voidPtrIs(Varnel::_fwkType_StartupConfigStatus()); }), "type: State");
}

// Unlike an interface over an entity, this one has no adapter to detach, so the mark is set and
// cleared while notifications stay on throughout.
TEST(EnumGenericIf, ZombieOnlyMarks) {
  Ptr<GenericIf> const g = Election::_fwkType_PeerState()->genericIf("inserted", false);
  g->zunDoZombieReactors(true);
  EXPECT_TRUE(g->zunMarkedForDeletion());
  EXPECT_TRUE(g->hasNotificationActive());
  g->zunDoZombieReactors(false);
  EXPECT_FALSE(g->zunMarkedForDeletion());
  EXPECT_EQ(g->references(), 1u);
}

}  // namespace
