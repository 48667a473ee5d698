// The framework's generic interface (Zun/GenericIf): entity attributes by name, argument lists, deferral
// and the error throwers.
#include <Zun/Builtin>
#include <Zun/Dir>
#include <Zun/GenericIf>
#include <Zun/Strep>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct EntityIf : Zun::GenericIfEntity {
  explicit EntityIf(Zun::Entity* entity, bool isConst = false) : entity(entity) { isConstIs(isConst); }
  Zun::Entity const* obj() const override { return entity; }
  Zun::Entity* obj() override { return entity; }
  Zun::ZunType const* type() const override { return Zun::Entity::_fwkType(); }
  Zun::Ptr<Zun::GenericIf> clone() override { return new EntityIf(entity, isConst()); }
  Zun::Entity* entity;
};

// A bare interface: everything but what it must define is the framework's.
struct Bare : Zun::GenericIf {
  Zun::ZunType const* type() const override { return Zun::Builtin<bool>::_fwkType(); }
  Zun::String8 strRep() const override { return Zun::String8("bare"); }
  Zun::Ptr<Zun::GenericIf> clone() override { return new Bare; }
};

template <class E>
std::string textOf(std::function<void()> const& f) {
  try {
    f();
  } catch (E const& e) {
    EXPECT_TRUE(e.hasId(13));
    EXPECT_TRUE(e.hasId(Zun::GenericIfException::genericIfId));
    return e.what();
  }
  ADD_FAILURE() << "no " << typeid(E).name();
  return {};
}

TEST(GenericIfEntity, TextIsAReferenceToTheEntity) {
  Zun::Ptr<Zun::Entity> status = new Zun::Entity(Zun::Name("status"));
  Zun::Dir::root()->entityIs(Zun::Name("/test/genericif/status"), status);
  Zun::Ptr<EntityIf> i = new EntityIf(status.ptr());
  EXPECT_EQ(i->strRep(), Zun::valueToStrepOfRawPtr(status.ptr(), typeid(Zun::Entity)));
  EXPECT_EQ(i->strRep().view().substr(0, 1), "@");
  Zun::Dir::root()->entityDel(Zun::Name("/test/genericif/status"));

  Zun::Ptr<EntityIf> none = new EntityIf(nullptr);
  EXPECT_EQ(none->strRep(), "null");
}

TEST(GenericIfThrowers, EachRaisesItsOwnClassWithTheExactText) {
  using G = Zun::GenericIf;
  EXPECT_EQ(textOf<Zun::GenericIfConstException>(
                [] { G::throwConstException("attempting to modify a const instance"); }),
            "attempting to modify a const instance");
  EXPECT_EQ(textOf<Zun::GenericIfBadIndexException>([] { G::throwBadIndexAttrException("master"); }),
            "master");
  EXPECT_EQ(textOf<Zun::GenericIfTypeException>([] { G::throwTypeException("Config"); }), "Config");
  EXPECT_EQ(textOf<Zun::GenericIfUnknownArgException>([] { G::throwUnknownArgException("Config"); }),
            "Config");
  EXPECT_EQ(textOf<Zun::GenericIfUnknownAttrException>([] { G::throwUnknownAttrException("State"); }),
            "State");
  try {
    G::throwOpNotSupportedException("defaultProtocol", 129, false);
    FAIL();
  } catch (Zun::GenericIfOpNotSupportedException const& e) {
    EXPECT_STREQ(e.what(), "defaultProtocol");
    EXPECT_EQ(e.op(), 129u);
  }
  // Not range errors: a caller can tell them apart.
  try {
    G::throwTypeException("x");
  } catch (Zun::Exception const& e) {
    EXPECT_EQ(e.ids(), Zun::Exception::IdBitArray(13));
  }
}

TEST(GenericIf, StartsActiveRegisteredAndNotConst) {
  Zun::Ptr<Bare> g = new Bare;
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_TRUE(g->isRegisteredNotifiee());
  EXPECT_EQ(g->notifier(), nullptr);
  EXPECT_FALSE(g->isConst());
  g->isConstIs(true);
  EXPECT_TRUE(g->isConst());
  EXPECT_EQ(g->references(), 1u);
}

TEST(GenericIf, BaseAnswersRefuseWithTheNameOrId) {
  Zun::Ptr<Bare> g = new Bare;
  EXPECT_EQ(textOf<Zun::GenericIfTypeException>([&] { g->voidPtrIs(Zun::Builtin<bool>::_fwkType()); }),
            "bool bare given where bool is wanted");
  EXPECT_EQ(textOf<Zun::GenericIfUnknownAttrException>([&] { g->attributeId("value"); }),
            "attributeId: bool has no attribute 'value'");
  auto unknownId = [&] { g->attributeOp({-7, 0}, nullptr, nullptr); };
  EXPECT_EQ(textOf<Zun::GenericIfUnknownAttrException>(unknownId), "attributeOp: bool has no attribute -7");
  EXPECT_EQ(g->attributeString(1), "unknown");
  Zun::Ptr<Zun::GenericIf const> copy = static_cast<Zun::GenericIf const&>(*g).clone();
  EXPECT_EQ(copy->strRep(), "bare");
}

TEST(GenericIf, ZombieMarksOnlyOnChange) {
  Zun::Ptr<Bare> g = new Bare;
  g->zunDoZombieReactors(false);
  EXPECT_FALSE(g->zunMarkedForDeletion());
  g->zunDoZombieReactors(true);
  EXPECT_TRUE(g->zunMarkedForDeletion());
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_EQ(g->references(), 1u);
  g->zunDoZombieReactors(false);
  EXPECT_FALSE(g->zunMarkedForDeletion());
}

struct Deferral : testing::Test {
  Deferral() : g(new Bare) {
    g->attributeListenerIs([this](Zun::GenericIf& from, Zun::AttributeId id) {
      EXPECT_EQ(&from, g.ptr());
      reported.push_back(id);
      redispatchesAtReport.push_back(g->actsm()->redispatches());
    });
  }
  Zun::Ptr<Bare> g;
  std::vector<Zun::AttributeId> reported;
  std::vector<unsigned> redispatchesAtReport;
};

TEST_F(Deferral, NothingIsDeferredUnlessSwitchedOn) {
  unsigned char pending = 0;
  EXPECT_FALSE(g->zunOnAttribute(258, &pending));
  EXPECT_EQ(g->zunRecordedAttrId(), 0);
  EXPECT_EQ(pending, 0);
  g->onAttribute(258);
  EXPECT_EQ(reported, std::vector<Zun::AttributeId>{258});
}

TEST_F(Deferral, RecordsTheIdAndAnotherIdMeansEveryAttribute) {
  g->zunDeferNotificationsIs(true);
  EXPECT_TRUE(g->zunOnAttribute(258, nullptr));
  EXPECT_EQ(g->zunRecordedAttrId(), 258);
  EXPECT_TRUE(g->zunOnAttribute(258, nullptr));
  EXPECT_EQ(g->zunRecordedAttrId(), 258);
  EXPECT_TRUE(g->zunOnAttribute(259, nullptr));
  EXPECT_EQ(g->zunRecordedAttrId(), -1);
  EXPECT_TRUE(g->zunOnAttribute(260, nullptr));
  EXPECT_EQ(g->zunRecordedAttrId(), -1);
  g->zunRecordedAttrIdIs(-2);
  EXPECT_TRUE(g->zunOnAttribute(260, nullptr));
  EXPECT_EQ(g->zunRecordedAttrId(), -2);
  EXPECT_TRUE(reported.empty());
}

TEST_F(Deferral, PendingCountCountsUpAndStopsAt255) {
  g->zunDeferNotificationsIs(true);
  unsigned char pending = 0;
  g->zunOnAttribute(260, &pending);
  EXPECT_EQ(pending, 1);
  g->zunOnAttribute(260, &pending);
  EXPECT_EQ(pending, 2);
  pending = 255;
  g->zunOnAttribute(260, &pending);
  EXPECT_EQ(pending, 255);
}

TEST_F(Deferral, BaseHandlingCountsSeesTheRecordedIdAndClearsIt) {
  g->zunRecordedAttrIdIs(-1);
  Zun::ActivityConfig config;
  g->handleNotification(&config);
  EXPECT_EQ(g->zunHandledNotifications(), 1u);
  EXPECT_EQ(g->zunHandledAttrId(), -1);
  EXPECT_EQ(g->zunRecordedAttrId(), 0);
  g->handleNotification(nullptr);
  EXPECT_EQ(g->zunHandledNotifications(), 2u);
  EXPECT_EQ(g->zunHandledAttrId(), 0);
}

TEST_F(Deferral, ActivityCountsRequestsAndRedispatchesInOrder) {
  Zun::ActivitySm* sm = g->actsm();
  EXPECT_EQ(sm, g->actsm());
  EXPECT_EQ(sm->requests(), 2u);
  g->redispatch(sm);
  g->onAttribute(258);
  g->redispatch(sm);
  g->onAttribute(259);
  g->redispatch(nullptr);
  EXPECT_EQ(reported, (std::vector<Zun::AttributeId>{258, 259}));
  EXPECT_EQ(redispatchesAtReport, (std::vector<unsigned>{1, 2}));
  g->attributeListenerIs(nullptr);
  g->onAttribute(260);
  EXPECT_EQ(reported.size(), 2u);
}

struct ListInterface : testing::Test {
  ListInterface() {
    list.enq(Zun::builtinGenericIf(Zun::Name("config"), false));
    list.enq(nullptr);
    list.enq(Zun::builtinGenericIf(true, false));
  }
  Zun::GenericIf::List list;
};

TEST_F(ListInterface, GivesItsListForTheListTypeOnly) {
  Zun::Ptr<Zun::GenericIf::List_> g = Zun::GenericIf::List_::listIs(list);
  EXPECT_EQ(g->type(), Zun::GenericIf::List::_fwkType());
  EXPECT_EQ(Zun::GenericIf::List::_fwkType()->name(), "List");
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Zun::GenericIf::List")), Zun::GenericIf::List::_fwkType());
  auto* held = static_cast<Zun::GenericIf::List*>(g->voidPtrIs(Zun::GenericIf::List::_fwkType()));
  EXPECT_EQ(held, &g->list());
  EXPECT_EQ(textOf<Zun::GenericIfTypeException>([&] { g->voidPtrIs(Zun::Name::_fwkType()); }),
            "List ('config', null, true) given where Name is wanted");
  EXPECT_EQ(g->strRep(), "('config', null, true)");
  EXPECT_TRUE(g->hasNotificationActive());
}

TEST_F(ListInterface, HoldsACopySharingTheElements) {
  Zun::Ptr<Zun::GenericIf::List_> g = Zun::GenericIf::List_::listIs(list, true);
  EXPECT_NE(g->list().head(), list.head());
  EXPECT_EQ(g->list().head()->element(), list.head()->element());
  g->list().enq(Zun::builtinGenericIf(1u, false));
  EXPECT_EQ(list.count(), 3u);
  Zun::Ptr<Zun::GenericIf> c = g->clone();
  EXPECT_TRUE(c->isConst());
  EXPECT_EQ(c->strRep(), "('config', null, true, 1)");
  EXPECT_EQ(Zun::GenericIf::List_::listIs({})->strRep(), "()");
}

struct EntityAttributes : testing::Test {
  EntityAttributes()
      : parent(new Zun::Entity(Zun::Name("up"))), child(new Child(Zun::Name("down"), parent)) {}
  struct Child : Zun::Entity {
    Child(Zun::Name const& name, Zun::Ptr<Zun::Entity> const& up) : Entity(name) { parentIs(up); }
  };
  Zun::Ptr<Zun::Entity> parent;
  Zun::Ptr<Child> child;
};

TEST_F(EntityAttributes, NamesAndIdsComeFromTheEntityType) {
  Zun::Ptr<EntityIf> g = new EntityIf(child.ptr());
  EXPECT_EQ(g->attributeId("name"), Zun::Entity::nameAttrId);
  EXPECT_EQ(g->attributeId("parent"), Zun::Entity::parentAttrId);
  EXPECT_EQ(textOf<Zun::GenericIfUnknownAttrException>([&] { g->attributeId("master"); }),
            "attributeId: Entity 'down' has no attribute 'master'");
  EXPECT_EQ(g->attributeString(2), "name");
  EXPECT_EQ(g->attributeString(6), "isNondestructing");
  EXPECT_EQ(g->attributeString(999), "unknown");
  Zun::Ptr<EntityIf> none = new EntityIf(nullptr);
  EXPECT_EQ(none->attributeString(2), "unknown");
}

TEST_F(EntityAttributes, ReadsNameAndHandsTheConstFlagOn) {
  for (bool isConst : {false, true}) {
    Zun::Ptr<EntityIf> g = new EntityIf(child.ptr(), isConst);
    Zun::Ptr<Zun::GenericIf> name = g->attributeOp({Zun::Entity::nameAttrId, 0}, nullptr, nullptr);
    EXPECT_EQ(*static_cast<Zun::Name*>(name->voidPtrIs(Zun::Name::_fwkType())), "down");
    EXPECT_EQ(name->isConst(), isConst);
  }
}

TEST_F(EntityAttributes, ParentIsReadThroughItsOwnTypeObject) {
  Zun::Ptr<EntityIf> g = new EntityIf(child.ptr());
  // A bare entity has no type object of its own, and a counted object in general no interface.
  EXPECT_EQ(textOf<Zun::GenericIfTypeException>([&] {
              g->attributeOp({Zun::Entity::parentAttrId, 0}, nullptr, nullptr);
            }),
            "PtrInterface");
  Zun::Ptr<EntityIf> top = new EntityIf(parent.ptr());
  EXPECT_EQ(top->attributeOp({Zun::Entity::parentAttrId, 0}, nullptr, nullptr), nullptr);
}

TEST_F(EntityAttributes, RefusalsNameTheAttribute) {
  Zun::Ptr<EntityIf> g = new EntityIf(child.ptr());
  Zun::Ptr<Zun::GenericIf> index = Zun::builtinGenericIf(Zun::String8("k"), false);
  EXPECT_EQ(textOf<Zun::GenericIfBadIndexException>([&] { g->attributeOp({2, 0}, index, nullptr); }), "name");
  EXPECT_EQ(textOf<Zun::GenericIfOpNotSupportedException>([&] {
              g->attributeOp({3, 128}, nullptr, index);
            }),
            "parent");
  EXPECT_EQ(textOf<Zun::GenericIfUnknownAttrException>([&] {
              g->attributeOp({258, 0}, nullptr, nullptr);
            }),
            "attributeOp: Entity 'down' has no attribute 258");
  Zun::Ptr<EntityIf> none = new EntityIf(nullptr);
  EXPECT_EQ(textOf<Zun::GenericIfTypeException>([&] {
              none->attributeOp({2, 0}, nullptr, nullptr);
            }),
            "name");
  // The const check comes first, for every id.
  Zun::Ptr<EntityIf> c = new EntityIf(child.ptr(), true);
  for (Zun::GenericIf::AttributeOp op : {Zun::GenericIf::AttributeOp{2, 128}, {3, 255}, {258, 129}}) {
    EXPECT_EQ(textOf<Zun::GenericIfConstException>([&] { c->attributeOp(op, index, nullptr); }),
              "attempting to modify a const instance");
  }
  EXPECT_EQ(textOf<Zun::GenericIfOpNotSupportedException>([&] {
              c->attributeOp({2, 256}, nullptr, nullptr);
            }),
            "name");
}

}  // namespace
