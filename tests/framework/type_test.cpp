// The framework's type objects and attribute descriptors (Zun/Type): members by name, kind flags.
#include <Zun/Type>

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts how often the type re-applies its write constraints.
struct CountingType : Zun::ZunType {
  explicit CountingType(ZunTypeFlags flags = {}) : ZunType(Zun::Name("T"), nullptr, nullptr, flags) {}
  void typeFlagsDoEmbeddedWriteConstraints() override { ++constraintRuns; }
  int constraintRuns = 0;
};

TEST(TypeFlags, EachSetterWritesItsBitOnlyOnChange) {
  struct Case {
    void (Zun::ZunType::*setter)(bool);
    bool (Zun::ZunType::*getter)() const;
    std::uint64_t bit;
  };
  for (Case c : {Case{&Zun::ZunType::isValueIs, &Zun::ZunType::isValue, 1},
                 Case{&Zun::ZunType::isEnumTypeIs, &Zun::ZunType::isEnumType, 0x10},
                 Case{&Zun::ZunType::isEntityIs, &Zun::ZunType::isEntity, std::uint64_t{1} << 59},
                 Case{&Zun::ZunType::hasGenericIfSupportIs, &Zun::ZunType::hasGenericIfSupport,
                      std::uint64_t{1} << 61}}) {
    CountingType t;
    (t.*c.setter)(false);
    EXPECT_EQ(t.constraintRuns, 0);
    (t.*c.setter)(true);
    EXPECT_EQ(t.typeFlags(), c.bit);
    EXPECT_TRUE((t.*c.getter)());
    EXPECT_EQ(t.constraintRuns, 1);
    (t.*c.setter)(true);
    EXPECT_EQ(t.constraintRuns, 1);
    (t.*c.setter)(false);
    EXPECT_EQ(t.typeFlags(), 0u);
    EXPECT_EQ(t.constraintRuns, 2);
  }
}

TEST(TypeFlags, SettersLeaveTheOtherBits) {
  // Word 1 bit 27 is bit 59: an entity type made with its flags already set.
  CountingType t(Zun::ZunType::ZunTypeFlags(0x80000000u, 1u << 27));
  EXPECT_TRUE(t.isEntity());
  t.isEntityIs(true);
  EXPECT_EQ(t.constraintRuns, 0);
  t.hasGenericIfSupportIs(true);
  t.isValueIs(true);
  EXPECT_EQ(t.typeFlags(), 0x2800000080000001u);
}

TEST(Type, NamesBaseSizeAndAttributes) {
  Zun::Ptr<Zun::ZunType> base = new Zun::ZunType(Zun::Name("Entity"), nullptr, nullptr, {});
  Zun::Ptr<Zun::ZunType> outer = new Zun::ZunType(Zun::Name("ZtpRunState"), nullptr, base.ptr(), {});
  Zun::Ptr<Zun::ZunType> inner = new Zun::ZunType(Zun::Name("State"), outer.ptr(), nullptr, {});
  EXPECT_EQ(inner->qualifiedName(), "ZtpRunState::State");
  EXPECT_EQ(inner->name(), "State");
  EXPECT_EQ(outer->base(), base.ptr());
  outer->sizeIs(4);
  EXPECT_EQ(outer->size(), 4u);

  Zun::Ptr<Zun::ZunAttr> a = new Zun::ZunAttr(Zun::Name("a"));
  Zun::Ptr<Zun::ZunAttr> b = new Zun::ZunAttr(Zun::Name("b"));
  outer->attributeQEnq(b);
  outer->attributeQEnq(a);
  Zun::ZunType::AttributeQ::IteratorConst i(&outer->attributeQ());
  EXPECT_EQ(i.ptr(Zun::False), b.ptr());
  ++i;
  EXPECT_EQ(i.ptr(Zun::False), a.ptr());
  ++i;
  EXPECT_EQ(i.node(), nullptr);
  EXPECT_EQ(outer->attrList()->attr(Zun::Name("a")), a.ptr());
}

struct Members : testing::Test {
  Members() : attr(new Zun::ZunAttr(Zun::Name("type"))) {}
  Zun::Ptr<Zun::ZunAttr> attr;
};

TEST_F(Members, AttrFindsOnlyAttributeDescriptors) {
  Zun::Ptr<Zun::ZunAttr> master = new Zun::ZunAttr(Zun::Name("master"));
  Zun::Ptr<Zun::ZunConstraint> range = new Zun::ZunConstraint(Zun::Name("range"));
  attr->memberIs(master);
  attr->memberIs(range);
  EXPECT_EQ(attr->members(), 2u);

  Zun::ZunAttr const& constAttr = *attr;
  EXPECT_EQ(attr->attr(Zun::Name("master")), master.ptr());
  EXPECT_EQ(constAttr.attr(Zun::Name("master")), master.ptr());
  EXPECT_EQ(attr->attr(Zun::Name("range")), nullptr);
  EXPECT_EQ(constAttr.attr(Zun::Name("range")), nullptr);
  EXPECT_EQ(attr->attr(Zun::Name("absent")), nullptr);
  EXPECT_EQ(attr->attr(Zun::Name("")), nullptr);
  // A look-up's reference is its caller's alone.
  EXPECT_EQ(master->references(), 2u);
  EXPECT_EQ(range->references(), 2u);
}

TEST_F(Members, ManyMembersAreAllFoundAsTheBucketsGrow) {
  std::vector<Zun::Ptr<Zun::ZunAttr>> all;
  for (int n = 0; n < 100; ++n) {
    all.push_back(new Zun::ZunAttr(Zun::Name(std::to_string(n))));
    attr->memberIs(all.back());
  }
  EXPECT_EQ(attr->members(), 100u);
  EXPECT_EQ(attr->memberBuckets(), 128u);
  for (auto const& a : all) EXPECT_EQ(attr->attr(a->name()), a.ptr()) << a->name().stdString();
  EXPECT_EQ(attr->attr(Zun::Name("100")), nullptr);
}

TEST_F(Members, MemberOfTheSameNameIsReplaced) {
  int destroyed = 0;
  struct Tracked : Zun::ZunAttr {
    Tracked(char const* name, int* destroyed) : ZunAttr(Zun::Name(name)), destroyed(destroyed) {}
    ~Tracked() override { ++*destroyed; }
    int* destroyed;
  };
  attr->memberIs(new Tracked("x", &destroyed));
  attr->memberIs(new Zun::ZunAttr(Zun::Name("y")));
  Zun::Ptr<Zun::ZunAttr> second = new Zun::ZunAttr(Zun::Name("x"));
  attr->memberIs(second);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(attr->members(), 2u);
  EXPECT_EQ(attr->attr(Zun::Name("x")), second.ptr());
  EXPECT_NE(attr->attr(Zun::Name("y")), nullptr);
}

TEST(Attr, CountsThroughItsVirtualBase) {
  int destroyed = 0;
  struct Tracked : Zun::ZunAttr {
    explicit Tracked(int* destroyed) : ZunAttr(Zun::Name("t")), destroyed(destroyed) {}
    ~Tracked() override { ++*destroyed; }
    int* destroyed;
  };
  Zun::Ptr<Zun::ZunAttr> a = new Tracked(&destroyed);
  {
    Zun::Ptr<Zun::ZunConstraint> c = a;
    Zun::Ptr<Zun::PtrInterface> p = a;
    EXPECT_EQ(a->references(), 3u);
  }
  a = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
