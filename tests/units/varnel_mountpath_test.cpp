// The mount-path string: a value whose text form is the framework's text form of its path alone, kept exactly
// as it was set; its parser, attribute-log form and generic interface.
#include <varnel/VarnelMiscTypes.h>

#include <Zun/NboAttrLog>

#include <gtest/gtest.h>

#include "genericif_calls.h"

#include <sstream>
#include <string>

namespace {

using Varnel::MountPathString;
using Zun::Ptr;
using Zun::String8;
using gi::builtin;
using gi::list;
using gi::strep;
using gi::thrown;

// The null pointer is never read; its type alone selects which strepToValue is called. Text that
// can't be read throws, which ParserErrors relies on.
MountPathString parse(std::string const& text) {
  return Zun::strepToValue(String8(text), static_cast<MountPathString*>(nullptr));
}

TEST(MountPathString, TextFormIsThePathsAndEveryByteRoundTrips) {
  EXPECT_EQ(Varnel::valueToStrep(MountPathString("/sys/config")).stdString(), "'/sys/config'");
  EXPECT_EQ(Varnel::valueToStrep(MountPathString()).stdString(), "''");
  std::ostringstream out;
  out << MountPathString("a'b");
  EXPECT_EQ(out.str(), "'a\\'b'");
  std::string every;
  // The counter is an int because a char could never reach 256, and the loop would not end.
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  // The explicit length keeps the NUL: built from the bare literal, the string would be empty and
  // only repeat the first case.
  std::string const paths[] = {"", "/", "/sys/", "it's", "\"", "\\", std::string("\0", 1), "a\nb\r\t",
                               "\x80\xfe\xff", "', 'x'", "})", every};
  for (std::string const& p : paths) {
    // Braces are needed: with parentheses around String8(p) this line would declare a function
    // named v.
    MountPathString const v{String8(p)};
    MountPathString const back = parse(Varnel::valueToStrep(v).stdString());
    EXPECT_EQ(back.path().stdString(), p);
    EXPECT_EQ(back, v);
  }
  // Leading blanks are skipped and quotes are optional on input, though the output form is always
  // single-quoted.
  EXPECT_EQ(parse("  /bare/path").path().stdString(), "/bare/path");
  EXPECT_EQ(parse("\"double\"").path().stdString(), "double");
}

TEST(MountPathString, ParserErrors) {
  // Columns count from 0. In '/a' x the quoted text fills columns 0 to 3, so the junk starts at
  // the blank in column 4; trailing blanks are refused too, unlike leading ones. A bad escape is
  // reported at its backslash. Value(...) is read as the bare path Value, which ends at the
  // parenthesis in column 5.
  struct Case {
    std::string text, error;
  } const cases[] = {
      {"'/a' x", "range: junk at column 4 deserializing '/a' x"},
      {"'/a'  ", "range: junk at column 4 deserializing '/a'  "},
      {"'open", "range: path: unterminated text at column 0 in 'open"},
      {"'bad\\q'", "range: path: bad escape at column 4 in 'bad\\q'"},
      {"'\\x4'", "range: path: bad escape at column 1 in '\\x4'"},
      {"", "range: path: expected a text at column 0 in "},
      {"Value('Varnel::MountPathString', ** {'path': '/a'})",
       "range: junk at column 5 deserializing Value('Varnel::MountPathString', ** {'path': '/a'})"},
  };
  for (Case const& c : cases) EXPECT_EQ(thrown([&] { parse(c.text); }), c.error) << c.text;
}

TEST(MountPathString, KeptExactly) {
  // A trailing slash is significant: paths are compared as text, without normalization.
  EXPECT_NE(MountPathString("/sys"), MountPathString("/sys/"));
  EXPECT_EQ(MountPathString(""), MountPathString());
  EXPECT_TRUE(MountPathString("/a") != MountPathString("/b"));
}

TEST(MountPathString, AttributeLogFormIsThePathAlone) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("mountpath.a", "mountpath.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  // The length of 4 carries the path past its embedded NUL, so a form that stopped there would
  // fail the comparisons below.
  MountPathString const v(String8("/m\0p", 4));
  out->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
  out << Zun::Connection::Out::beginToken << v << String8("/m\0p", 4) << Zun::Connection::Out::endToken;
  Zun::NboAttrLog::MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  // Each text takes 4 bytes besides its 4 characters, so the two make 16; any wrapping around the
  // value would raise the sum.
  EXPECT_EQ(n, 2 * (4u + 4));  // the same bytes as the text itself
  in->frameToken();
  EXPECT_EQ(MountPathString(in.ptr(), Zun::StreamBogon{}), v);
  // Reading the plain text next also shows that the value's constructor consumed exactly its own
  // bytes.
  EXPECT_EQ(in->nextString(), v.path());
}

// Whether a path is empty is the generic interface's code 262: the value itself has no operator!.
template <class V>
constexpr bool hasNegation = requires(V const& v) { !v; };
// Testing through a template turns the missing operator into false instead of a compile error.
static_assert(!hasNegation<MountPathString>);

// Attribute 2 is the path and 0 the value itself. The same set, code 128, fails differently on the
// two objects: constness is checked before support for the operation.
TEST(MountPathString, GenericInterface) {
  Ptr<Zun::GenericIf> const g = MountPathString::GenericIf_::GenericIf_Is(MountPathString("/a"), false);
  Ptr<Zun::GenericIf> const c = MountPathString::GenericIf_::GenericIf_Is(MountPathString(""), true);
  gi::expectOps({
      {g, 2, 0, nullptr, nullptr, "'/a'"},
      {c, 2, 0, nullptr, nullptr, "''"},
      {g, 2, 128, nullptr, builtin(String8("/b")), "not supported 128: path"},
      {c, 2, 128, nullptr, builtin(String8("/b")), "const: attempting to modify a const instance"},
      {g, 2, 1, nullptr, nullptr, "not supported 1: path"},
      {g, 2, 0, builtin(1), nullptr, "bad index: path"},
      {g, 0, 256, c, nullptr, "false"},
      {g, 0, 257, c, nullptr, "true"},
      {g, 0, 262, nullptr, nullptr, "false"},
      {c, 0, 262, nullptr, nullptr, "true"},
      {g, 0, 256, nullptr, nullptr, "type: zunOpArg"},
      {g, 0, 256, builtin(String8("/a")), nullptr,
       "type: String8 '/a' given where MountPathString is wanted"},
      {g, 3, 0, nullptr, nullptr, "unknown attr: attributeOp: MountPathString has no attribute 3"},
      {g, 1, 0, nullptr, nullptr, "unknown attr: attributeOp: MountPathString has no attribute 1"},
  });
  EXPECT_EQ(g->strRep().stdString(), "'/a'");  // unchanged by the refused set
  // Constness passes on to the attribute read from a const instance.
  EXPECT_TRUE(c->attributeOp({2, 0}, nullptr, nullptr)->isConst());
  EXPECT_EQ(g->attributeId("path"), 2);
  EXPECT_EQ(thrown([&] { g->voidPtrIs(Zun::Builtin<String8>::_fwkType()); }), "type: MountPathString");
}

TEST(MountPathString, ListConstructorAndTypeObject) {
  auto construct = [](std::vector<Ptr<Zun::GenericIf>> const& e) {
    return MountPathString::GenericIf_::genericIfListConstructor(list(e));
  };
  EXPECT_EQ(strep(construct({})), "''");
  EXPECT_EQ(strep(construct({builtin(String8("/x"))})), "'/x'");
  EXPECT_EQ(thrown([&] { construct({builtin(String8("/x")), builtin(String8("/y"))}); }),
            "unknown arg: MountPathString");
  // A null element is refused, not taken as an empty path.
  EXPECT_EQ(thrown([&] { construct({nullptr}); }), "type: path");
  EXPECT_EQ(thrown([&] { MountPathString::GenericIf_::genericIfListConstructor(builtin(1)); }),
            "type: Zun::GenericIf::List_");
  Zun::ZunType* const type = MountPathString::_fwkType();
  EXPECT_EQ(type->name().stdString(), "MountPathString");
  EXPECT_EQ(type->typeNodeName().stdString(), "Varnel::MountPathString");
  MountPathString const v("/t");
  // The cast to void const* selects the overload taking an untyped value; a null one gives the
  // default, empty path.
  EXPECT_EQ(strep(type->genericIf(static_cast<void const*>(&v), false)), "'/t'");
  EXPECT_EQ(strep(type->genericIf(static_cast<void const*>(nullptr), false)), "''");
  EXPECT_TRUE(type->genericIf(String8("'/t'"), true)->isConst());
  // The string is parsed as a text form, not taken as the path: otherwise its quotes would come
  // back escaped.
  EXPECT_EQ(strep(type->genericIf(String8("'/t'"), true)), "'/t'");
  EXPECT_EQ(strep(type->genericIf(list({builtin(String8("/l"))}).ptr(), true)), "'/l'");
}

}  // namespace
