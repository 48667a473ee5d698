// The framework's built-in value types (Zun::Builtin): their type objects, interfaces and text forms.
#include <Zun/Builtin>
#include <Zun/Conversion>
#include <Zun/Entity>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

// A value of each type with its type's names and the text forms of the value and of the default.
template <class T>
struct Sample {
  T value;
  char const* shortName;
  char const* qualifiedName;
  char const* text;
  char const* defaultText;
};
// Left empty because the specialisations below carry the data. A type added to Types without its
// own specialisation would compile and run with null name and text pointers.
template <class T>
Sample<T> const sample{};
template <>
Sample<bool> const sample<bool>{true, "bool", "bool", "true", "false"};
template <>
Sample<unsigned> const sample<unsigned>{4294967295u, "unsigned int", "unsigned int", "4294967295", "0"};
// A double is written with 17 significant digits, enough to read back the same value, which is why
// 0.1 shows its rounding tail.
template <>
Sample<double> const sample<double>{0.1, "double", "double", "0.10000000000000001", "0"};
// Text values are written between single quotes with an inner quote escaped by a backslash, so
// it's becomes 'it\'s' and the empty default is just the two quotes.
template <>
Sample<Zun::String8> const sample<Zun::String8>{Zun::String8("it's"), "String8", "Zun::String8", "'it\\'s'",
                                                "''"};
template <>
Sample<Zun::Name> const sample<Zun::Name>{Zun::Name("config"), "Name", "Zun::Name", "'config'", "''"};

template <class T>
struct BuiltinValue : testing::Test {
  static Zun::ZunType* type() { return Zun::Builtin<T>::_fwkType(); }
  // Borrows the value held inside g: voidPtrIs hands out its address once the type matches. The
  // reference is good only while g is alive.
  static T const& valueOf(Zun::Ptr<Zun::GenericIf> const& g) {
    return *static_cast<T const*>(g->voidPtrIs(type()));
  }
};

using Types = testing::Types<bool, unsigned, double, Zun::String8, Zun::Name>;
TYPED_TEST_SUITE(BuiltinValue, Types);

// Type objects are compared by address throughout, so asking twice must give the same object. The
// lookup by name goes through the qualified name, as in Zun::String8, while name() gives the short
// one.
TYPED_TEST(BuiltinValue, TypeObjectIsOneNamedBoundValueType) {
  auto const& S = sample<TypeParam>;
  Zun::ZunType* t = TestFixture::type();
  EXPECT_EQ(t, Zun::Builtin<TypeParam>::_fwkType());
  EXPECT_EQ(t->name(), S.shortName);
  EXPECT_EQ(t->typeNodeName(), S.qualifiedName);
  EXPECT_EQ(Zun::ZunType::typeNode(Zun::Name(S.qualifiedName)), t);
  EXPECT_TRUE(t->isValue());
  EXPECT_TRUE(t->hasGenericIfSupport());
  EXPECT_FALSE(t->isEntity());
  EXPECT_EQ(t->size(), sizeof(TypeParam));
  EXPECT_TRUE(t->isNondestructing());
}

TYPED_TEST(BuiltinValue, TypeObjectWrapsACopyOrTheDefault) {
  auto const& S = sample<TypeParam>;
  TypeParam value = S.value;
  for (bool isConst : {false, true}) {
    Zun::Ptr<Zun::GenericIf> g = TestFixture::type()->genericIf(&value, isConst);
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_TRUE(g->hasNotificationActive());
    EXPECT_EQ(g->type(), TestFixture::type());
    EXPECT_EQ(TestFixture::valueOf(g), value);
    // A different address shows that the wrapper keeps its own copy, so it stays valid after the
    // caller's variable changes or goes away.
    EXPECT_NE(&TestFixture::valueOf(g), &value);
    EXPECT_EQ(g->strRep(), S.text);

    // The cast picks the overload that takes an address over the one that takes text. A null
    // address is no error here: it yields the default value, with the const flag still as asked.
    Zun::Ptr<Zun::GenericIf> none =
        TestFixture::type()->genericIf(static_cast<void const*>(nullptr), isConst);
    EXPECT_EQ(none->isConst(), isConst);
    EXPECT_EQ(TestFixture::valueOf(none), TypeParam{});
    EXPECT_EQ(none->strRep(), S.defaultText);
  }
}

// The refusal names the value's type, the value and the type asked for.
TYPED_TEST(BuiltinValue, VoidPtrIsRefusesAnyOtherTypeNamingBoth) {
  auto const& S = sample<TypeParam>;
  Zun::Ptr<Zun::GenericIf> g = Zun::builtinGenericIf(S.value, false);
  // The start shared by each refusal. For bool the full message reads "bool true given where
  // unsigned int is wanted".
  std::string const given = std::string(S.shortName) + " " + S.text + " given where ";
  for (Zun::ZunType* other : {Zun::Builtin<bool>::_fwkType(), Zun::Builtin<unsigned>::_fwkType(),
                              Zun::Builtin<double>::_fwkType(), Zun::Builtin<Zun::String8>::_fwkType(),
                              Zun::Builtin<Zun::Name>::_fwkType(), Zun::Entity::_fwkType()}) {
    // The value's own type is the one request that succeeds, so it is skipped. Zun::Entity is not
    // in Types and is therefore refused for every value type tested.
    if (other == TestFixture::type()) continue;
    try {
      g->voidPtrIs(other);
      ADD_FAILURE() << other->name().stdString();
    } catch (Zun::GenericIfTypeException const& e) {
      EXPECT_EQ(e.what(), given + other->name().stdString() + " is wanted");
    }
  }
  try {
    // A null type is refused by the same exception, with "nothing" standing where the type's name
    // would be.
    g->voidPtrIs(nullptr);
    ADD_FAILURE();
  } catch (Zun::GenericIfTypeException const& e) {
    EXPECT_EQ(e.what(), given + "nothing is wanted");
  }
}

TYPED_TEST(BuiltinValue, ValueAttributeGivesANonConstCopy) {
  auto const& S = sample<TypeParam>;
  // Wrapped as const on purpose: the copies read through the attribute below must come out
  // non-const all the same.
  Zun::Ptr<Zun::GenericIf> g = Zun::builtinGenericIf(S.value, true);
  EXPECT_EQ(g->attributeId("value"), 1);
  EXPECT_EQ(g->attributeString(1), "value");
  // The second number of the pair has no influence on reading the value: 0, 128 and 999 all give a
  // fresh copy.
  for (unsigned op : {0u, 128u, 999u}) {
    Zun::Ptr<Zun::GenericIf> copy = g->attributeOp({1, op}, nullptr, nullptr);
    EXPECT_FALSE(copy->isConst());
    EXPECT_NE(copy, g);
    EXPECT_EQ(TestFixture::valueOf(copy), S.value);
  }
  // The neighbours on both sides of 1, the only id expected to work.
  for (Zun::AttributeId id : {0, 2}) {
    try {
      g->attributeOp({id, 0}, nullptr, nullptr);
      ADD_FAILURE() << id;
    } catch (Zun::GenericIfUnknownAttrException const& e) {
      EXPECT_EQ(e.what(),
                "attributeOp: " + std::string(S.shortName) + " has no attribute " + std::to_string(id));
    }
  }
  try {
    // Attribute names are matched with case, so the capital letter makes this an unknown one.
    g->attributeId("Value");
    ADD_FAILURE();
  } catch (Zun::GenericIfUnknownAttrException const& e) {
    EXPECT_EQ(e.what(), "attributeId: " + std::string(S.shortName) + " has no attribute 'Value'");
  }
}

// A built-in value is made from the text it is written as; a refused text is named with its type.
TEST(BuiltinFromText, TypeObjectsReadTheirValuesTextForm) {
  struct Case {
    Zun::ZunType* type;
    char const* text;
    char const* result;  // the value's text form, or the refusal
  };
  // Integers are tried at and just past their limits. Columns count from 0, so in 12x the digits
  // fill 0 and 1 and the junk is at 2. A leading blank is accepted before an integer, but a
  // trailing one after a double is junk. Text may come quoted, with escapes undone, or bare; an
  // opening quote without its partner is refused. The refusal quotes and escapes the text first,
  // then repeats it raw after "in".
  Case const cases[] = {
      {Zun::Builtin<unsigned>::_fwkType(), "1200", "1200"},
      {Zun::Builtin<unsigned>::_fwkType(), " 4294967295", "4294967295"},
      {Zun::Builtin<unsigned>::_fwkType(), "4294967296",
       "genericIf: unsigned int refuses '4294967296': 4294967296 out of range 0 to 4294967295"},
      {Zun::Builtin<unsigned>::_fwkType(), "-1",
       "genericIf: unsigned int refuses '-1': -1 out of range 0 to 4294967295"},
      {Zun::Builtin<unsigned>::_fwkType(), "12x",
       "genericIf: unsigned int refuses '12x': junk at column 2 deserializing 12x"},
      {Zun::Builtin<unsigned>::_fwkType(), "",
       "genericIf: unsigned int refuses '': expected a number at column 0 in "},
      {Zun::Builtin<int>::_fwkType(), "-2147483648", "-2147483648"},
      {Zun::Builtin<int>::_fwkType(), "2147483648",
       "genericIf: int refuses '2147483648': 2147483648 out of range -2147483648 to 2147483647"},
      {Zun::Builtin<Zun::U16>::_fwkType(), "65535", "65535"},
      {Zun::Builtin<Zun::U16>::_fwkType(), "65536",
       "genericIf: U16 refuses '65536': 65536 out of range 0 to 65535"},
      {Zun::Builtin<Zun::U8>::_fwkType(), "255", "255"},
      {Zun::Builtin<bool>::_fwkType(), "true", "true"},
      {Zun::Builtin<bool>::_fwkType(), "True",
       "genericIf: bool refuses 'True': expected true or false at column 0 in True"},
      {Zun::Builtin<double>::_fwkType(), "0.5", "0.5"},
      {Zun::Builtin<double>::_fwkType(), "1e999", "genericIf: double refuses '1e999': number out of range"},
      {Zun::Builtin<double>::_fwkType(), "0.5 ",
       "genericIf: double refuses '0.5 ': junk at column 3 deserializing 0.5 "},
      {Zun::Builtin<double>::_fwkType(), "half", "genericIf: double refuses 'half': expected a number"},
      {Zun::Builtin<Zun::String8>::_fwkType(), "'it\\'s'", "'it\\'s'"},
      {Zun::Builtin<Zun::String8>::_fwkType(), "bare", "'bare'"},
      {Zun::Builtin<Zun::String8>::_fwkType(), "'open",
       "genericIf: String8 refuses '\\'open': unterminated text at column 0 in 'open"},
      {Zun::Builtin<Zun::Name>::_fwkType(), "config", "'config'"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.text);
    std::string result;
    try {
      Zun::Ptr<Zun::GenericIf> const g = k.type->genericIf(Zun::String8(k.text), true);
      EXPECT_EQ(g->type(), k.type);
      EXPECT_TRUE(g->isConst());
      result = g->strRep().stdString();
    } catch (Zun::RangeException const& e) {
      EXPECT_TRUE(e.hasId(Zun::Exception::rangeId));
      result = e.what();
    }
    // One string holds either outcome, so a text accepted where a refusal is expected fails here
    // too, as does the reverse.
    EXPECT_EQ(result, k.result);
  }
  // void* has no values, so no text makes one.
  EXPECT_THROW(Zun::Builtin<void*>::_fwkType()->genericIf(Zun::String8("0"), false),
               Zun::GenericIfTypeException);
}

TYPED_TEST(BuiltinValue, CloneKeepsValueAndConstFlagAndIsIndependent) {
  auto const& S = sample<TypeParam>;
  // The cast to the concrete wrapper gives access to value() and valueIs(), which the checks below
  // need.
  auto original = Zun::ptr_cast<Zun::BuiltinGenericIf<TypeParam>>(Zun::builtinGenericIf(S.value, true));
  // Cloning through a const reference gives a pointer to const; the wrapper's own const flag is
  // separate from that and must be carried over.
  Zun::Ptr<Zun::GenericIf const> c = static_cast<Zun::GenericIf const&>(*original).clone();
  EXPECT_TRUE(c->isConst());
  auto copy = Zun::ptr_cast<Zun::BuiltinGenericIf<TypeParam>>(Zun::Ptr<Zun::GenericIf>(original->clone()));
  // Resetting the clone shows independence because each sample value differs from its type's
  // default; shared storage would change the original as well.
  copy->valueIs(TypeParam{});
  EXPECT_EQ(original->value(), S.value);
  EXPECT_EQ(copy->value(), TypeParam{});
}

TEST(Builtin, ValueIsWritableThroughItsAddress) {
  // The address from voidPtrIs is that of the stored value itself, so writing 9 through it must
  // show in the text form, which is taken afterwards.
  Zun::Ptr<Zun::GenericIf> g = Zun::builtinGenericIf(7u, false);
  *static_cast<unsigned*>(g->voidPtrIs(Zun::Builtin<unsigned>::_fwkType())) = 9;
  EXPECT_EQ(g->strRep(), "9");
}

// Name and String8 write their text alike, yet they are distinct types, and a value of one is
// refused where the other is wanted.
TEST(Builtin, NameTypeIsTheBuiltinOne) {
  EXPECT_EQ(Zun::Name::_fwkType(), Zun::Builtin<Zun::Name>::_fwkType());
  EXPECT_NE(Zun::Name::_fwkType(), Zun::Builtin<Zun::String8>::_fwkType());
}

// Full precision must not add noise: exact values such as 120 and -0.5 show no padding zeros, and
// a large one such as 1e21 turns to exponent form.
TEST(Builtin, DoublesKeepEveryDigit) {
  EXPECT_EQ(Zun::builtinGenericIf(120.0, false)->strRep(), "120");
  EXPECT_EQ(Zun::builtinGenericIf(-0.5, false)->strRep(), "-0.5");
  EXPECT_EQ(Zun::builtinGenericIf(1e21, false)->strRep(), "1e+21");
}

}  // namespace
