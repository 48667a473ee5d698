// The framework's introspection reactor (Zun/Introspection): how types and attributes are announced.
#include <Zun/Builtin>
#include <Zun/Introspection>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each callback adds one string, so a test can compare the whole sequence at once. The pointers in
// attrs are not counted; the test or the owning type has to keep the attributes alive.
struct Recorder : Zun::IntrospectionReactor::Handler {
  void onNameSpace(char const* name) override { events.push_back(std::string("ns ") + name); }
  void onType(Zun::ZunType* type, Zun::ZunType* base) override {
    events.push_back("type " + type->name().stdString() + (base ? " : " + base->name().stdString() : ""));
  }
  void onAttr(Zun::ZunAttr* attr, bool copied) override {
    events.push_back((copied ? "copied " : "attr ") + attr->name().stdString());
    attrs.push_back(attr);
  }
  void onAttrContextExit() override { events.push_back("attr exit"); }
  void onScopeExit() override { events.push_back("exit"); }

  std::vector<std::string> events;
  std::vector<Zun::ZunAttr*> attrs;
};

// Installs a recording handler on the global reactor for the test, and puts the previous one back.
struct Introspection : testing::Test {
  // reactor is declared before previous and so is initialised first, which lets previous read the
  // handler from it.
  Introspection() : reactor(Zun::IntrospectionReactor::global()), previous(reactor->handler()) {
    reactor->handlerIs(&recorder);
  }
  // A destructor's body runs before the members are destroyed, so the global reactor has its old
  // handler back before recorder goes, even after a test has set the handler to null.
  ~Introspection() override { reactor->handlerIs(previous); }

  Zun::Ptr<Zun::IntrospectionReactor> reactor;
  Zun::IntrospectionReactor::Handler* previous;
  Recorder recorder;
};

// Uses no fixture, because an installed Recorder would take the place of the default handler.
TEST(IntrospectionReactor, OneGlobalWithAnActiveDefaultHandler) {
  Zun::Ptr<Zun::IntrospectionReactor> a = Zun::IntrospectionReactor::global();
  EXPECT_EQ(a, Zun::IntrospectionReactor::global());
  ASSERT_NE(a->handler(), nullptr);
  EXPECT_TRUE(a->handler()->isActive());
  EXPECT_TRUE(a->isNondestructing());
  Zun::forcePointerAccessH(&a);
}

TEST_F(Introspection, AnnouncementsReachTheHandlerInOrder) {
  Zun::Ptr<Zun::ZunType> type = new Zun::ZunType(Zun::Name("Config"), nullptr, Zun::Entity::_fwkType(), {});
  reactor->handleNameSpace("Varnel");
  reactor->handleType(type, Zun::Entity::_fwkType());
  Zun::Ptr<Zun::ZunAttr> copied = new Zun::ZunAttr(Zun::Name("name"));
  // An attribute passed to handleAttr is reported as copied, while one made by
  // defNoninstantiatingAttr further down comes out as "attr".
  reactor->handleAttr(copied);
  reactor->handleAttrContextExit();
  reactor->defNoninstantiatingAttr(type, Zun::Name("master"), Zun::Builtin<bool>::_fwkType(), nullptr,
                                   {0x00220143, 0x01000400}, 2, 258);
  reactor->handleScopeExit();
  // The same type again, now without a base: the event takes the base from this argument, so it
  // reads "type Config" with no colon.
  reactor->handleType(type, nullptr);
  reactor->handleScopeExit();
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"ns Varnel", "type Config : Entity", "copied name", "attr exit",
                                      "attr master", "exit", "type Config", "exit"}));
  EXPECT_EQ(recorder.attrs.front(), copied.ptr());
}

TEST_F(Introspection, DefNoninstantiatingAttrDefinesTheAttributeOnItsOwner) {
  Zun::Ptr<Zun::ZunType> owner = new Zun::ZunType(Zun::Name("RedundancyStatus"), nullptr, nullptr, {});
  Zun::Ptr<Zun::ZunAttr> attr = reactor->defNoninstantiatingAttr(
      owner, Zun::Name("switchoverStage"), Zun::Builtin<bool>::_fwkType(),
      Zun::Builtin<Zun::String8>::_fwkType(), {0x01a20143, 0x01000400}, 2, 260);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->name(), "switchoverStage");
  EXPECT_EQ(attr->id(), 260);
  EXPECT_EQ(attr->flags(), (Zun::ZunAttr::AttrFlags{0x01a20143, 0x01000400}));
  EXPECT_EQ(attr->introspectionFlags(), 2u);
  EXPECT_EQ(attr->valueType(), Zun::Builtin<bool>::_fwkType());
  EXPECT_EQ(attr->keyType(), Zun::Builtin<Zun::String8>::_fwkType());
  EXPECT_EQ(attr->owner(), owner.ptr());
  // The new attribute must be reachable by name and by id, as the same object and not a copy; the
  // count then shows that it was entered once.
  EXPECT_EQ(owner->attrList()->attr(Zun::Name("switchoverStage")), attr.ptr());
  EXPECT_EQ(owner->attrOfId(260), attr.ptr());
  EXPECT_EQ(owner->attributeQ().count(), 1u);
  EXPECT_EQ(recorder.attrs, std::vector<Zun::ZunAttr*>{attr.ptr()});
}

TEST_F(Introspection, WithoutAHandlerAttributesAreStillDefined) {
  // A null handler only ends the announcing; the definition on the owner has to go on. recorder is
  // then detached, so its event list stays empty.
  reactor->handlerIs(nullptr);
  Zun::Ptr<Zun::ZunType> owner = new Zun::ZunType(Zun::Name("Config"), nullptr, nullptr, {});
  reactor->handleNameSpace("Varnel");
  reactor->handleType(owner, nullptr);
  reactor->defNoninstantiatingAttr(owner, Zun::Name("master"), Zun::Builtin<bool>::_fwkType(), nullptr,
                                   {0, 0}, 0, 258);
  reactor->handleScopeExit();
  EXPECT_NE(owner->attrList()->attr(Zun::Name("master")), nullptr);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Introspection, NoOwnerIsARangeError) {
  EXPECT_THROW(
      reactor->defNoninstantiatingAttr(nullptr, Zun::Name("master"), nullptr, nullptr, {0, 0}, 0, 258),
      Zun::RangeException);
  // Nothing may have been announced before the missing owner was noticed.
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
