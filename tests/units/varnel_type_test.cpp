// The core unit's type objects: entity and enumeration types, list constructors, values from text.
#include "varnel_refusal.h"

#include <Zun/Dir>
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Varnel::Config;
using Zun::GenericIf;
using Zun::Ptr;
using Zun::ZunType;

// The seven entity types: their type objects, short names and factories.
struct EntityKind {
  ZunType* (*fwkType)();
  char const* shortName;
  Ptr<Zun::Entity> (*make)(Zun::Name);
};

template <class X, Ptr<X> (*factory)(Zun::Name)>
Ptr<Zun::Entity> made(Zun::Name name) {
  return factory(name);
}

EntityKind const entityKinds[] = {
    {&Varnel::ZtpRunState::_fwkType, "ZtpRunState", &made<Varnel::ZtpRunState, &Varnel::ztpRunStateFactory>},
    {&Config::_fwkType, "Config", &made<Config, &Varnel::configFactory>},
    {&Varnel::Status::_fwkType, "Status", &made<Varnel::Status, &Varnel::statusFactory>},
    {&Redundancy::RedundancyConfig::_fwkType, "RedundancyConfig",
     &made<Redundancy::RedundancyConfig, &Redundancy::redundancyConfigFactory>},
    {&Redundancy::RedundancySupportStatus::_fwkType, "RedundancySupportStatus",
     &made<Redundancy::RedundancySupportStatus, &Redundancy::redundancySupportStatusFactory>},
    {&Redundancy::RedundancyStatus::_fwkType, "RedundancyStatus",
     &made<Redundancy::RedundancyStatus, &Redundancy::redundancyStatusFactory>},
    {&Redundancy::LocalCellStatus::_fwkType, "LocalCellStatus",
     &made<Redundancy::LocalCellStatus, &Redundancy::localCellStatusFactory>},
};

Zun::Entity* entityOf(Ptr<GenericIf> const& g) { return dynamic_cast<Zun::GenericIfEntity&>(*g).obj(); }

TEST(EntityType, OneObjectPerTypeDerivedFromEntity) {
  auto const& derived = Zun::Entity::_fwkType()->derivedTypes();
  for (EntityKind const& k : entityKinds) {
    ZunType* const type = k.fwkType();
    EXPECT_EQ(k.fwkType(), type);
    EXPECT_EQ(k.make("x")->fwkType(), type);
    EXPECT_EQ(type->name(), k.shortName);
    EXPECT_EQ(type->qualifiedName(), k.shortName);
    EXPECT_EQ(type->scope(), nullptr);
    EXPECT_EQ(type->base(), Zun::Entity::_fwkType());
    EXPECT_TRUE(type->isNondestructing());
    EXPECT_EQ(std::count(derived.begin(), derived.end(), Ptr<ZunType>(type)), 1) << k.shortName;
  }
}

TEST(EnumType, OneObjectPerEnumerationWithoutABase) {
  struct Case {
    ZunType* (*fwkType)();
    char const* shortName;
  } const cases[] = {
      {&Varnel::_fwkType_StartupConfigStatus, "StartupConfigStatus"},
      {&Varnel::ZtpRunState::_fwkType_State, "State"},
      {&Election::_fwkType_RedundancyMode, "RedundancyMode"},
      {&Election::_fwkType_PeerState, "PeerState"},
      {&Redundancy::_fwkType_RedundancyMode, "RedundancyMode"},
      {&Redundancy::_fwkType_RedundancyProtocol, "RedundancyProtocol"},
  };
  auto const& derived = Zun::Entity::_fwkType()->derivedTypes();
  for (Case const& k : cases) {
    ZunType* const type = k.fwkType();
    EXPECT_EQ(k.fwkType(), type);
    EXPECT_EQ(type->name(), k.shortName);
    EXPECT_EQ(type->base(), nullptr);
    EXPECT_TRUE(type->isNondestructing());
    EXPECT_EQ(std::count(derived.begin(), derived.end(), Ptr<ZunType>(type)), 0);
  }
  EXPECT_NE(Election::_fwkType_RedundancyMode(), Redundancy::_fwkType_RedundancyMode());
}

TEST(EnumType, FromTextTheWholeTextIsOneValueName) {
  ZunType* const type = Redundancy::_fwkType_RedundancyProtocol();
  for (bool isConst : {false, true}) {
    Ptr<GenericIf> const g = type->genericIf("sso", isConst);
    EXPECT_EQ(g->strRep(), "'sso'");
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_EQ(g->type(), type);
  }
  EXPECT_EQ(refusal([&] { type->genericIf("SSO", false); }),
            "range: genericIf: RedundancyProtocol refuses 'SSO': RedundancyProtocol (accepted: "
            "unknownProtocol, simplex, rpr, sso)");
  EXPECT_EQ(refusal([&] { type->genericIf("sso x", false); }),
            "range: genericIf: RedundancyProtocol refuses 'sso x': junk at column 3 deserializing sso x "
            "(accepted: unknownProtocol, simplex, rpr, sso)");
  EXPECT_EQ(
      refusal([] { Varnel::ZtpRunState::_fwkType_State()->genericIf("stateOff", false); }),
      "range: genericIf: State refuses 'stateOff': State (accepted: stateInvalid, stateRun, stateShutdown)");
  // The other forms stay the framework's.
  EXPECT_EQ(refusal([&] { type->genericIf_(nullptr, false); }), "type: RedundancyProtocol");
  EXPECT_EQ(refusal([&] { type->genericIf(static_cast<GenericIf const*>(nullptr), false); }),
            "type: RedundancyProtocol");
}

TEST(EntityType, NewEntityByNameLeavesTheDirectoryAlone) {
  Zun::Dir dir;
  Ptr<Zun::Entity> const held = Varnel::configFactory("held");
  dir.entityIs("/held", held);
  unsigned const rootEntities = Zun::Dir::root()->entities();
  for (EntityKind const& k : entityKinds) {
    for (Zun::Dir* d : {&dir, Zun::Dir::root(), static_cast<Zun::Dir*>(nullptr)}) {
      Ptr<Zun::Entity> const e = k.fwkType()->newEntity("made", d);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->fwkType(), k.fwkType());
      EXPECT_EQ(e->name(), "made");
      EXPECT_EQ(e->parent(), nullptr);
      EXPECT_EQ(e->references(), 1u);
      EXPECT_NE(k.fwkType()->newEntity("made", d), e);
    }
  }
  EXPECT_EQ(dir.entities(), 1u);
  EXPECT_EQ(dir.entity("/held"), held);
  EXPECT_EQ(Zun::Dir::root()->entities(), rootEntities);
  auto rc = Redundancy::RedundancyConfig::_fwkType()->newEntity("rc", &dir);
  EXPECT_EQ(dynamic_cast<Redundancy::RedundancyConfig&>(*rc).protocol(), Redundancy::rpr);
}

TEST(EntityType, GenericIfOfAnObjectTakesOnlyItsOwnType) {
  Ptr<Config> const config = Varnel::configFactory("config");
  for (bool isConst : {false, true}) {
    Ptr<GenericIf> const g = Config::_fwkType()->genericIf_(config.ptr(), isConst);
    EXPECT_EQ(entityOf(g), config.ptr());
    EXPECT_EQ(g->type(), Config::_fwkType());
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_TRUE(g->hasNotificationActive());
    EXPECT_EQ(g->references(), 1u);
  }
  // Through the entity's own type object.
  Ptr<GenericIf> const byObject = ZunType::genericIf(config.ptr(), true);
  EXPECT_NE(dynamic_cast<Config::GenericIf_*>(byObject.ptr()), nullptr);
  EXPECT_TRUE(byObject->isConst());

  Ptr<Varnel::Status> const status = Varnel::statusFactory("status");
  Ptr<Zun::Dir> const notAnEntity = new Zun::Dir;
  for (Zun::PtrInterface* foreign : std::initializer_list<Zun::PtrInterface*>{status.ptr(), notAnEntity.ptr(), nullptr}) {
    Ptr<GenericIf> const g = Config::_fwkType()->genericIf_(foreign, true);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(entityOf(g), nullptr);
    EXPECT_TRUE(g->isConst());
    EXPECT_EQ(g->type(), Config::_fwkType());
  }
  EXPECT_EQ(status->references(), 1u);
}

class GenericIfFromText : public ::testing::Test {
 protected:
  void SetUp() override {
    root->entityIs(configPath, config);
    root->entityIs(statusPath, status);
  }
  void TearDown() override {
    root->entityDel(configPath);
    root->entityDel(statusPath);
  }

  static constexpr char const* configPath = "/test/varnel/type/config";
  static constexpr char const* statusPath = "/test/varnel/type/status";
  Zun::Dir* const root = Zun::Dir::root();
  Ptr<Config> config = Varnel::configFactory("config");
  Ptr<Varnel::Status> status = Varnel::statusFactory("status");
};

TEST_F(GenericIfFromText, AReferenceGivesTheExistingEntity) {
  for (bool isConst : {false, true}) {
    for (std::string const& text : {std::string("@") + configPath, std::string(" @'") + configPath + "'"}) {
      Ptr<GenericIf> const g = Config::_fwkType()->genericIf(Zun::String8(text), isConst);
      EXPECT_EQ(entityOf(g), config.ptr()) << text;
      EXPECT_EQ(g->isConst(), isConst);
      EXPECT_TRUE(g->hasNotificationActive());
      EXPECT_EQ(config->references(), 3u);  // this fixture's, the directory's and the interface's
    }
  }
}

TEST_F(GenericIfFromText, AReferenceToNothingGivesAnInterfaceOverNoEntity) {
  unsigned const entities = root->entities();
  for (char const* text : {"@/test/varnel/type/none", "null", "", "  "}) {
    Ptr<GenericIf> const g = Config::_fwkType()->genericIf(text, true);
    EXPECT_EQ(entityOf(g), nullptr) << text;
    EXPECT_TRUE(g->isConst());
    EXPECT_EQ(g->type(), Config::_fwkType());
  }
  EXPECT_EQ(root->entities(), entities);
}

TEST_F(GenericIfFromText, AnotherTypeOrTextLeftOverFailsAndMakesNothing) {
  unsigned const entities = root->entities();
  std::string const statusRef = std::string("@") + statusPath;
  EXPECT_EQ(refusal([&] { Config::_fwkType()->genericIf(Zun::String8(statusRef), false); }),
            "range: cannot convert '" + statusRef + "' to Varnel::Config");
  std::string const junk = std::string("@") + configPath + " x";
  EXPECT_EQ(refusal([&] { Config::_fwkType()->genericIf(Zun::String8(junk), false); }),
            "range: junk at column " + std::to_string(std::strlen(configPath) + 1) + " deserializing " + junk);
  EXPECT_EQ(refusal([&] { Config::_fwkType()->genericIf("config", false); }).rfind("range: ", 0), 0u);
  EXPECT_EQ(status->references(), 2u);
  EXPECT_EQ(config->references(), 2u);
  EXPECT_EQ(config->zunNotifiees().count(), 0u);
  EXPECT_EQ(root->entities(), entities);
}

// The list constructor: a list holding the one constructor argument, the name.
Ptr<GenericIf> nameIf(char const* name) { return Zun::builtinGenericIf(Zun::Name(name), false); }

Ptr<GenericIf> listOf(std::initializer_list<Ptr<GenericIf>> elements) {
  GenericIf::List list;
  for (Ptr<GenericIf> const& e : elements) list.enq(e);
  return GenericIf::List_::listIs(list);
}

// What a list holds: its nodes and their elements, in order.
std::vector<std::pair<void const*, GenericIf const*>> contents(Ptr<GenericIf> const& list) {
  std::vector<std::pair<void const*, GenericIf const*>> held;
  auto const* queue = dynamic_cast<GenericIf::List_ const*>(list.ptr());
  if (!queue) return held;
  for (auto const* node = queue->list().head(); node; node = node->next()) {
    held.emplace_back(node, node->element().ptr());
  }
  return held;
}

int configsMade = 0;
Ptr<Config> countedConfigFactory(Zun::Name name) {
  ++configsMade;
  return Varnel::configFactory(name);
}

TEST(ListConstructor, OneNameMakesANewEntityWithItsDefaults) {
  Ptr<GenericIf> const list = listOf({nameIf("made")});
  auto const before = contents(list);
  for (EntityKind const& k : entityKinds) {
    for (bool isConst : {false, true}) {
      Ptr<GenericIf> const g = k.fwkType()->genericIf(static_cast<GenericIf const*>(list.ptr()), isConst);
      Zun::Entity* const e = entityOf(g);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->fwkType(), k.fwkType());
      EXPECT_EQ(e->name(), "made");
      EXPECT_EQ(e->parent(), nullptr);
      EXPECT_EQ(e->references(), 1u);  // held by the interface only
      EXPECT_FALSE(g->isConst());
      EXPECT_TRUE(g->hasNotificationActive());
    }
  }
  Ptr<GenericIf> const g = Config::_fwkType()->genericIf(static_cast<GenericIf const*>(list.ptr()), true);
  EXPECT_EQ(g->attributeOp({258, 0}, nullptr, nullptr)->strRep(), "false");
  EXPECT_EQ(contents(list), before);
  EXPECT_NE(entityOf(Config::GenericIf_::genericIfListConstructor(list)), entityOf(g));

  configsMade = 0;
  Zun::genericIfListConstructor<Config>(list, &countedConfigFactory, "Config");
  EXPECT_EQ(configsMade, 1);
}

TEST(ListConstructor, RefusesEveryOtherListBeforeMakingAnything) {
  Ptr<GenericIf> const on = Zun::builtinGenericIf(true, false);
  struct Case {
    Ptr<GenericIf> arguments;
    std::string want;
  } const cases[] = {
      {nullptr, "type: Zun::GenericIf::List_"},
      {nameIf("made"), "type: Zun::GenericIf::List_"},
      {listOf({}), "type: name"},
      {listOf({nullptr}), "type: name"},
      {listOf({nullptr, nameIf("made")}), "type: name"},
      {listOf({on}), "type: bool true given where Name is wanted"},
      // the element's error comes before the surplus one
      {listOf({on, nameIf("made")}), "type: bool true given where Name is wanted"},
      {listOf({Zun::builtinGenericIf(Zun::String8("made"), false)}),
       "type: String8 'made' given where Name is wanted"},
      {listOf({nameIf("made"), nameIf("again")}), "unknown arg: Config"},
      {listOf({nameIf("made"), nullptr}), "unknown arg: Config"},
  };
  for (Case const& k : cases) {
    auto const before = contents(k.arguments);
    EXPECT_EQ(refusal([&] { Config::_fwkType()->genericIf(static_cast<GenericIf const*>(k.arguments.ptr()), false); }),
              k.want);
    configsMade = 0;
    EXPECT_EQ(refusal([&] { Zun::genericIfListConstructor<Config>(k.arguments, &countedConfigFactory, "Config"); }),
              k.want);
    EXPECT_EQ(configsMade, 0) << k.want;
    EXPECT_EQ(contents(k.arguments), before);
  }
}

TEST(ListConstructor, ASurplusArgumentNamesTheType) {
  Ptr<GenericIf> const two = listOf({nameIf("a"), nameIf("b")});
  for (EntityKind const& k : entityKinds) {
    EXPECT_EQ(refusal([&] { k.fwkType()->genericIf(static_cast<GenericIf const*>(two.ptr()), false); }),
              std::string("unknown arg: ") + k.shortName);
  }
}

}  // namespace
