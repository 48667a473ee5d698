// Type objects as the framework keeps them: names, bases, derived types, copied attributes, defaults.
#include <Zun/Builtin>
#include <Zun/Dir>
#include <Zun/Entity>
#include <Zun/GenericIf>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A type object that lives for the process, as every bound one must.
Zun::ZunType* processType(char const* name) {
  auto* t = new Zun::ZunType(Zun::Name(name), nullptr, nullptr, {});
  t->isNondestructingIs(true);
  return t;
}

std::vector<std::string> attributeNames(Zun::ZunType const* type) {
  std::vector<std::string> names;
  for (Zun::ZunType::AttributeQ::IteratorConst i(&type->attributeQ()); i.node(); ++i) {
    names.push_back(i.ptr(Zun::False)->name().stdString());
  }
  return names;
}

TEST(TypeNode, BindsAQualifiedNameOnce) {
  Zun::ZunType* config = processType("Config");
  Zun::Name const name("Test::Registry::Config");
  EXPECT_EQ(Zun::ZunType::typeNode(name), nullptr);
  EXPECT_TRUE(config->typeNodeName().empty());
  Zun::ZunType::typeNodeIs(config, name);
  EXPECT_EQ(Zun::ZunType::typeNode(name), config);
  EXPECT_EQ(config->typeNodeName(), "Test::Registry::Config");
  // The scope-qualified name is the type's own; binding does not change it.
  EXPECT_EQ(config->qualifiedName(), "Config");
  Zun::ZunType::typeNodeIs(config, name);
  EXPECT_EQ(Zun::ZunType::typeNode(name), config);
}

TEST(TypeNode, RefusesASecondTypeForANameAndASecondNameForAType) {
  Zun::ZunType* first = processType("Status");
  Zun::Ptr<Zun::ZunType> second = new Zun::ZunType(Zun::Name("Status"), nullptr, nullptr, {});
  Zun::ZunType::typeNodeIs(first, Zun::Name("Test::Registry::Status"));
  EXPECT_THROW(Zun::ZunType::typeNodeIs(second.ptr(), Zun::Name("Test::Registry::Status")),
               Zun::RangeException);
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Test::Registry::Status")), first);
  EXPECT_TRUE(second->typeNodeName().empty());

  EXPECT_THROW(Zun::ZunType::typeNodeIs(first, Zun::Name("Test::Registry::Other")), Zun::RangeException);
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Test::Registry::Other")), nullptr);
  EXPECT_EQ(first->typeNodeName(), "Test::Registry::Status");

  EXPECT_THROW(Zun::ZunType::typeNodeIs(nullptr, Zun::Name("Test::Registry::None")), Zun::RangeException);
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Test::Registry::None")), nullptr);
}

TEST(DerivedTypes, EachIsListedOnceInOrder) {
  Zun::Ptr<Zun::ZunType> base = new Zun::ZunType(Zun::Name("B"), nullptr, nullptr, {});
  Zun::Ptr<Zun::ZunType> a = new Zun::ZunType(Zun::Name("A"), nullptr, nullptr, {});
  Zun::Ptr<Zun::ZunType> c = new Zun::ZunType(Zun::Name("C"), nullptr, nullptr, {});
  base->derivedTypeQEnq(a);
  base->derivedTypeQEnq(c);
  base->derivedTypeQEnq(a);
  base->derivedTypeQEnq(nullptr);
  ASSERT_EQ(base->derivedTypes().size(), 2u);
  EXPECT_EQ(base->derivedTypes()[0], a.ptr());
  EXPECT_EQ(base->derivedTypes()[1], c.ptr());
  EXPECT_EQ(a->references(), 2u);  // the base holds a counted reference
}

TEST(FrameworkTypes, EntityDerivesPtrInterfaceAndCarriesNameAndParent) {
  Zun::ZunType* ptrInterface = Zun::PtrInterface::_fwkType();
  Zun::ZunType* entity = Zun::Entity::_fwkType();
  EXPECT_EQ(ptrInterface->name(), "PtrInterface");
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Zun::PtrInterface")), ptrInterface);
  EXPECT_EQ(entity->name(), "Entity");
  EXPECT_EQ(entity->typeNodeName(), "Zun::Entity");
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name("Zun::Entity")), entity);
  EXPECT_EQ(entity->base(), ptrInterface);
  auto const& derived = ptrInterface->derivedTypes();
  EXPECT_NE(std::find(derived.begin(), derived.end(), entity), derived.end());
  EXPECT_TRUE(entity->isEntity());
  EXPECT_TRUE(entity->isNondestructing());
  EXPECT_TRUE(ptrInterface->isNondestructing());

  EXPECT_EQ(attributeNames(entity), (std::vector<std::string>{"name", "parent"}));
  Zun::Ptr<Zun::ZunAttr const> name = entity->attrList()->attr(Zun::Name("name"));
  Zun::Ptr<Zun::ZunAttr const> parent = entity->attrList()->attr(Zun::Name("parent"));
  ASSERT_TRUE(name && parent);
  EXPECT_EQ(name->id(), Zun::Entity::nameAttrId);
  EXPECT_EQ(name->id(), 2);
  EXPECT_EQ(name->valueType(), Zun::Name::_fwkType());
  EXPECT_EQ(name->owner(), entity);
  EXPECT_EQ(parent->id(), 3);
  EXPECT_EQ(parent->valueType(), entity);
  EXPECT_EQ(parent->keyType(), nullptr);
}

// Reads the entity's framework words.
struct Words : Zun::Entity {
  using Entity::Entity;
  unsigned word0() const { return fwkWord0_; }
  unsigned word1() const { return fwkWord1_; }
};

TEST(EntityBase, FrameworkWordsAttributeNamesAndNoAttrLog) {
  Zun::Ptr<Words> e = new Words(Zun::Name("e"));
  EXPECT_EQ(e->word0(), 0u);
  EXPECT_EQ(e->word1(), 136u);
  EXPECT_FALSE(e->zunHasAttrLogInterface());
  struct Case {
    Zun::AttributeId id;
    char const* name;
  };
  for (Case c : {Case{2, "name"}, {3, "parent"}, {5, "zeroReferences"}, {6, "isNondestructing"},
                 {154, "zunHasAttrLogInterface"}, {0, "unknown"}, {1, "unknown"}, {136, "unknown"},
                 {258, "unknown"}, {-1, "unknown"}}) {
    EXPECT_EQ(e->attributeString(c.id), c.name) << c.id;
  }
}

TEST(AttrCopy, SameAttributeOwnedByTheDerivedType) {
  Zun::ZunType* entity = Zun::Entity::_fwkType();
  Zun::Ptr<Zun::ZunType> config = new Zun::ZunType(Zun::Name("Config"), nullptr, entity, {});
  Zun::Ptr<Zun::ZunAttr> original =
      new Zun::ZunAttr(config.ptr(), Zun::Name("switchoverStage"), Zun::Builtin<bool>::_fwkType(),
                       Zun::Builtin<Zun::String8>::_fwkType(), {0x01a20143, 0x01000400}, 2, 260);
  original->memberIs(new Zun::ZunAttr(Zun::Name("member")));
  Zun::Ptr<Zun::ZunType> derived = new Zun::ZunType(Zun::Name("Derived"), nullptr, nullptr, {});
  Zun::Ptr<Zun::ZunAttr> copy = original->copy(derived.ptr());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->name(), "switchoverStage");
  EXPECT_EQ(copy->id(), 260);
  EXPECT_EQ(copy->flags(), original->flags());
  EXPECT_EQ(copy->introspectionFlags(), 2u);
  EXPECT_EQ(copy->valueType(), original->valueType());
  EXPECT_EQ(copy->keyType(), original->keyType());
  EXPECT_EQ(copy->owner(), derived.ptr());
  EXPECT_EQ(original->owner(), config.ptr());
  EXPECT_EQ(copy->members(), 0u);

  // The registration's walk: every base attribute copied into the new type, in order.
  for (Zun::ZunType::AttributeQ::IteratorConst i(&entity->attributeQ()); i.node(); ++i) {
    derived->attributeQEnq(i.ptr(Zun::False)->copy(derived.ptr()));
  }
  EXPECT_EQ(attributeNames(derived.ptr()), (std::vector<std::string>{"name", "parent"}));
  EXPECT_EQ(derived->attrOfId(3)->owner(), derived.ptr());
  EXPECT_EQ(derived->attrOfId(4), nullptr);
}

TEST(EnumType, EnumerationBitBringsItsValueAttribute) {
  Zun::Ptr<Zun::ZunType> state = new Zun::ZunType(Zun::Name("State"), nullptr, nullptr, {});
  EXPECT_EQ(state->attrList()->attr(Zun::Name("value")), nullptr);
  state->isValueIs(true);
  EXPECT_EQ(state->attrList()->attr(Zun::Name("value")), nullptr);
  state->isEnumTypeIs(true);
  Zun::Ptr<Zun::ZunAttr> value = state->attrList()->attr(Zun::Name("value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->id(), 1);
  EXPECT_EQ(value->valueType(), state.ptr());
  EXPECT_EQ(value->owner(), state.ptr());
  state->isEnumTypeIs(false);
  state->isEnumTypeIs(true);
  EXPECT_EQ(attributeNames(state.ptr()), std::vector<std::string>{"value"});
  state->valAttrIs(value);
  EXPECT_EQ(state->valAttr(), value.ptr());

  Zun::Ptr<Zun::ZunType> made = new Zun::ZunType(Zun::Name("Mode"), nullptr, nullptr, {0x11, 0});
  EXPECT_NE(made->attrList()->attr(Zun::Name("value")), nullptr);
}

TEST(ConstructorArgs, KeptInOrder) {
  Zun::Ptr<Zun::ZunType> t = new Zun::ZunType(Zun::Name("Config"), nullptr, nullptr, {});
  t->constructorArgNameQEnq(Zun::Name("name"));
  t->constructorArgTypeQEnq(Zun::Name("Zun::Name"));
  EXPECT_EQ(t->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("name")});
  EXPECT_EQ(t->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
}

TEST(TypeDefaults, NoFactoryAndNoGenericInterface) {
  Zun::Ptr<Zun::ZunType> outer = new Zun::ZunType(Zun::Name("ZtpRunState"), nullptr, nullptr, {});
  Zun::ZunType* state = new Zun::ZunType(Zun::Name("State"), outer.ptr(), nullptr, {});
  state->isNondestructingIs(true);
  try {
    state->newEntity(Zun::Name("x"), Zun::Dir::root());
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "no factory for ZtpRunState::State");
  }
  Zun::ZunType::typeNodeIs(state, Zun::Name("Test::Registry::ZtpRunState::State"));
  try {
    state->newEntity(Zun::Name("x"), nullptr);
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "no factory for Test::Registry::ZtpRunState::State");
  }

  bool flag = true;
  Zun::Ptr<Zun::Entity> entity = new Zun::Entity(Zun::Name("e"));
  Zun::GenericIf::List list;
  Zun::Ptr<Zun::GenericIf> args = Zun::GenericIf::List_::listIs(list);
  std::function<void()> const calls[] = {
      [&] { state->genericIf(&flag, false); },
      [&] { state->genericIf(args.ptr(), false); },
      [&] { state->genericIf(Zun::String8("@/x"), true); },
      [&] { state->genericIf("@/x", true); },
      [&] { state->genericIf_(entity.ptr(), false); },
  };
  for (auto const& call : calls) {
    try {
      call();
      ADD_FAILURE();
    } catch (Zun::GenericIfTypeException const& e) {
      EXPECT_STREQ(e.what(), "State");
    }
  }
}

// Records which of its forms was reached.
struct ProbeType : Zun::ZunType {
  ProbeType() : ZunType(Zun::Name("Probe"), nullptr, nullptr, {}) {}
  Zun::Ptr<Zun::GenericIf> genericIf(void const* value, bool) const override {
    calls.push_back("value");
    lastValue = value;
    return nullptr;
  }
  Zun::Ptr<Zun::GenericIf> genericIf(Zun::GenericIf const*, bool) const override {
    calls.push_back("args");
    return nullptr;
  }
  Zun::Ptr<Zun::GenericIf> genericIf(Zun::String8 const& text, bool) const override {
    calls.push_back("text " + text.stdString());
    return nullptr;
  }
  Zun::Ptr<Zun::GenericIf> genericIf_(Zun::PtrInterface* object, bool isConst) const override {
    calls.push_back(isConst ? "const object" : "object");
    lastValue = object;
    return nullptr;
  }
  mutable std::vector<std::string> calls;
  mutable void const* lastValue = nullptr;
};

struct Probed : Zun::Entity {
  explicit Probed(ProbeType* type) : Entity(Zun::Name("probed")), type(type) {}
  Zun::ZunType const* fwkType() const override { return type; }
  ProbeType* type;
};

template <class P>
concept GenericIfTakes = requires(Zun::ZunType const* t, P p) {
  t->genericIf(p, false);
};

TEST(GenericIfOverloads, AnObjectPicksItsOwnTypeAndAValuePicksTheVirtual) {
  Zun::Ptr<ProbeType> probe = new ProbeType;
  Zun::ZunType const* t = probe.ptr();
  Zun::Ptr<Probed> entity = new Probed(probe.ptr());

  t->genericIf(entity.ptr(), true);  // the static form, through the entity's own type object
  Zun::ZunType::genericIf(entity.ptr(), false);
  bool const flag = false;
  t->genericIf(&flag, false);
  EXPECT_EQ(probe->lastValue, &flag);
  unsigned const number = 3;
  t->genericIf(&number, false);
  Zun::Name const name("n");
  t->genericIf(&name, false);
  t->genericIf("@/x", false);
  t->genericIf(Zun::Name("@/y"), false);
  Zun::Ptr<Zun::GenericIf::List_> list = Zun::GenericIf::List_::listIs({});
  t->genericIf(list.ptr(), false);
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"const object", "object", "value", "value", "value",
                                                    "text @/x", "text @/y", "args"}));

  EXPECT_EQ(Zun::ZunType::genericIf(static_cast<Zun::PtrInterface*>(nullptr), false), nullptr);
  // A const object would otherwise silently be taken for a value.
  static_assert(!GenericIfTakes<Zun::Entity const*>);
  static_assert(GenericIfTakes<Zun::Entity*>);
  static_assert(GenericIfTakes<bool const*>);
}

TEST(GenericIfOverloads, ObjectWithoutATypeObjectHasNoInterface) {
  Zun::Ptr<Zun::Entity> bare = new Zun::Entity(Zun::Name("bare"));
  try {
    Zun::ZunType::genericIf(bare.ptr(), false);
    FAIL();
  } catch (Zun::GenericIfTypeException const& e) {
    EXPECT_STREQ(e.what(), "PtrInterface");
  }
}

}  // namespace
