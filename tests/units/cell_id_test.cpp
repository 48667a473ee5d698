// Cell::CellId: a 16-bit number whose text form is the bare number, whose attribute-log form is one 16-bit
// number, with its read-only alias, its hash operation and its generic interface.
#include <cell/Cell.h>

#include <Zun/NboAttrLog>

#include <gtest/gtest.h>

#include "genericif_calls.h"

#include <sstream>
#include <string>

namespace {

using Cell::CellId;
using Zun::Ptr;
using Zun::String8;
using gi::builtin;
using gi::list;
using gi::strep;
using gi::thrown;

// The null pointer carries only the type to parse into. Text that cannot be parsed raises an
// exception, which the tests turn into a string with thrown().
CellId parse(std::string const& text) { return Zun::strepToValue(String8(text), static_cast<CellId*>(nullptr)); }

TEST(CellId, TextFormIsTheBareNumberAndParsingKeepsTheLow16Bits) {
  EXPECT_EQ(Cell::valueToStrep(CellId(0)).stdString(), "0");
  EXPECT_EQ(Cell::valueToStrep(CellId(65535)).stdString(), "65535");
  std::ostringstream out;
  out << CellId(5);
  EXPECT_EQ(out.str(), "5");
  // Numbers past 65535 lose their upper bits instead of being refused: 70000 - 65536 = 4464, and
  // -1 becomes 65535. A blank in front of the number is accepted.
  struct Case {
    char const* text;
    unsigned value;
  } const cases[] = {{"0", 0}, {"5", 5}, {"65535", 65535}, {"65536", 0}, {"65537", 1}, {"70000", 4464}, {"-1", 65535},
                     {" 12", 12}};
  for (Case const& c : cases) EXPECT_EQ(parse(c.text).value(), c.value) << c.text;
  for (unsigned n : {0u, 1u, 513u, 65535u}) EXPECT_EQ(parse(Cell::valueToStrep(CellId(n)).stdString()), CellId(n));
  // Parsing has to use up the whole text. The number ends before column 2, and what follows is
  // reported as junk from there.
  EXPECT_EQ(thrown([] { parse("12 x"); }), "range: junk at column 2 deserializing 12 x");
  EXPECT_EQ(thrown([] { parse("x"); }), "range: value: expected a number at column 0 in x");
  // Dropping the upper bits has a limit: a number too large for the parser itself is an error and
  // is not cut down.
  EXPECT_EQ(thrown([] { parse("99999999999999999999"); }),
            "range: value: number out of range at column 0 in 99999999999999999999");
}

TEST(CellId, AttributeLogFormIsOne16BitNumber) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("cellid.a", "cellid.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  // The header describes the record that the begin and end tokens then frame, so it is set before
  // anything is written.
  out->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
  // 513 is 0x0201, two different bytes. If writer and reader disagreed on byte order, the result
  // would be 258.
  out << Zun::Connection::Out::beginToken << CellId(513) << Zun::Connection::Out::endToken;
  Zun::NboAttrLog::MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  EXPECT_EQ(n, 2u);
  // The frame token stands in front of the value and has to be taken off before the number can be
  // read.
  in->frameToken();
  // The StreamBogon argument selects the constructor that reads the value from the stream.
  EXPECT_EQ(CellId(in.ptr(), Zun::StreamBogon{}).value(), 513u);
}

TEST(CellId, GenericInterface) {
  Ptr<Zun::GenericIf> const g = CellId::GenericIf_::GenericIf_Is(CellId(9), false);
  Ptr<Zun::GenericIf> const c = CellId::GenericIf_::GenericIf_Is(CellId(0), true);
  // Each row gives the view, the attribute, the operation, the index, the value and the expected
  // text or error. Attributes 2 and 3 both read the number, and neither can be set, even on the
  // writable view; the const view reports its constness first. Attribute 4 is the hash, which
  // takes its arguments as a list in the index place: an empty list is right, while null is a type
  // error. Operation 262 on attribute 0 tells whether the view is const.
  gi::expectOps({
      {g, 2, 0, nullptr, nullptr, "9"},
      {g, 3, 0, nullptr, nullptr, "9"},
      {g, 2, 128, nullptr, builtin(Zun::U16{1}), "not supported 128: value"},
      {g, 3, 128, nullptr, builtin(Zun::U16{1}), "not supported 128: id"},
      {c, 2, 128, nullptr, builtin(Zun::U16{1}), "const: attempting to modify a const instance"},
      {g, 2, 0, builtin(1), nullptr, "bad index: value"},
      {g, 3, 0, builtin(1), nullptr, "bad index: id"},
      {g, 4, 0, list({}), nullptr, "9"},
      {g, 4, 0, list({builtin(1)}), nullptr, "unknown arg: hash"},
      {g, 4, 0, nullptr, nullptr, "type: Zun::GenericIf::List_"},
      {g, 4, 1, list({}), nullptr, "not supported 1: hash"},
      {g, 0, 262, nullptr, nullptr, "false"},
      {c, 0, 262, nullptr, nullptr, "true"},
      {g, 0, 256, c, nullptr,
       "unknown attr: attributeOp: CellId has no attribute 0"},  // the framework's: the cell id serves no
                                                                 // comparison
      {g, 5, 0, nullptr, nullptr, "unknown attr: attributeOp: CellId has no attribute 5"},
  });
  // 300 does not fit in one byte. The hash comes back as a 32-bit number although the value itself
  // is read as a 16-bit one.
  Ptr<Zun::GenericIf> const hash = CellId::GenericIf_::GenericIf_Is(CellId(300), false)->attributeOp({4, 0}, list({}), nullptr);
  EXPECT_EQ(hash->type(), Zun::Builtin<Zun::U32>::_fwkType());
  EXPECT_EQ(g->attributeOp({2, 0}, nullptr, nullptr)->type(), Zun::Builtin<Zun::U16>::_fwkType());
  // What is read through a const view is const as well.
  EXPECT_TRUE(c->attributeOp({3, 0}, nullptr, nullptr)->isConst());
  EXPECT_EQ(g->strRep().stdString(), "9");
  // The view gives out its pointer for its own type only. Asking for the 16-bit number inside it
  // is refused.
  EXPECT_EQ(thrown([&] { g->voidPtrIs(Zun::Builtin<Zun::U16>::_fwkType()); }), "type: CellId");
  EXPECT_EQ(CellId(300).hash(), 300u);
}

TEST(CellId, ListConstructorAndTypeObject) {
  auto construct = [](std::vector<Ptr<Zun::GenericIf>> const& e) {
    return CellId::GenericIf_::genericIfListConstructor(list(e));
  };
  // With no argument the id is 0. An argument must be exactly a U16: a plain int 12 is refused
  // although it would fit, and a null element counts as a missing value.
  EXPECT_EQ(strep(construct({})), "0");
  EXPECT_EQ(strep(construct({builtin(Zun::U16{12})})), "12");
  EXPECT_FALSE(construct({})->isConst());
  EXPECT_EQ(thrown([&] { construct({builtin(Zun::U16{1}), builtin(Zun::U16{2})}); }), "unknown arg: CellId");
  EXPECT_EQ(thrown([&] { construct({nullptr}); }), "type: value");
  EXPECT_EQ(thrown([&] { construct({builtin(12)}); }), "type: int 12 given where U16 is wanted");
  Zun::ZunType* const type = CellId::_fwkType();
  EXPECT_EQ(type->name().stdString(), "CellId");
  EXPECT_EQ(type->typeNodeName().stdString(), "Cell::CellId");
  CellId const v(7);
  // The casts to void const* choose the overload that takes a pointer to a value, where null
  // stands for the default id 0. The text overload parses instead, so 65537 keeps its low 16 bits
  // and gives 1.
  EXPECT_EQ(strep(type->genericIf(static_cast<void const*>(&v), false)), "7");
  EXPECT_EQ(strep(type->genericIf(static_cast<void const*>(nullptr), false)), "0");
  EXPECT_EQ(strep(type->genericIf(String8("65537"), true)), "1");
}

}  // namespace
