// The value-type pattern on the utility unit's values: text form and parser with their errors, the whole-text
// parse, the attribute-log form, equality, the generic interface over its own copy, the list constructor and
// the type object's three genericIf forms.
#include <varnelutil/VarnelUtil.h>

#include <Zun/NboAttrLog>

#include <gtest/gtest.h>

#include "genericif_calls.h"
#include "varnel_util_support.h"

#include <sstream>
#include <string>

namespace {

using VarnelUtil::LockFile;
using VarnelUtil::RedundancyFileConstants;
using VarnelUtil::RedundancyProtocolFile;
using Zun::Ptr;
using Zun::String8;
using gi::builtin;
using gi::list;
using gi::strep;
using gi::thrown;

using ValueText = util::ProtocolFileTest;

// The null pointer is only a type tag: it selects the RedundancyProtocolFile form of the parser
// and is not a place to store the result. Errors leave as exceptions, which ParserErrors needs in
// order to compare their text.
RedundancyProtocolFile parse(std::string const& text) {
  return Zun::strepToValue(String8(text), static_cast<RedundancyProtocolFile*>(nullptr));
}

TEST_F(ValueText, TextFormIsTheFrameWithEveryFieldInStorageOrder) {
  // The last two arguments must not show in the result: the text below carries path_ and true
  // instead of 'ignored' and false.
  RedundancyProtocolFile const v("sso", "", -7, "ignored", false);  // the hook sets the path and initialized
  EXPECT_EQ(VarnelUtil::valueToStrep(v).stdString(),
            "Value('VarnelUtil::RedundancyProtocolFile', ** {'negotiatedProtocol': 'sso', 'oprProtocol': '', "
            "'swiVersionMismatch': -7, 'redundancyProtocolFileName': '" + path_ + "', 'initialized': true})");
  std::ostringstream out;
  out << v;
  EXPECT_EQ(out.str(), VarnelUtil::valueToStrep(v).stdString());
  // These two types have an empty text form, yet the parser refuses an empty text (see the end of
  // ParserErrors). So text form and parser are not inverses for them, unlike for
  // RedundancyProtocolFile.
  EXPECT_EQ(VarnelUtil::valueToStrep(LockFile()).stdString(), "");
  EXPECT_EQ(VarnelUtil::valueToStrep(VarnelUtil::redundancyConsts).stdString(), "");
}

// Every byte survives the trip through the text form, however hostile the text.
TEST_F(ValueText, HostileTextsRoundTrip) {
  // The length 7 takes in the inner zero byte of "nul\0in" and its terminator, so zero bytes are
  // tried inside and at the end of a text. The entries that look like pieces of the frame would
  // end the value early or start a new one if quotes were not escaped.
  std::string const texts[] = {
      "",          "rpr",        "it's",       "\"quoted\"",  "back\\slash\\",      std::string("nul\0in", 7),
      "new\nline", "cr\r\n",     "\t\v\f",     "\x7f\x80\xff", "caf\xc3\xa9",        "'}), 'initialized': false})",
      "Value('VarnelUtil::RedundancyProtocolFile', ** {", "\\x41\\n",  std::string(1, '\0'),
  };
  for (std::string const& t : texts) {
    // One field gets the text and the other the text doubled, so fields swapped on the way would
    // be noticed: "rpr" must come back as "rpr" and "rprrpr". The path and the initialized mark
    // come from the hook on both sides, which is why the whole values can still compare equal.
    RedundancyProtocolFile const v(String8(t), String8(t + t), 0x7fffffff, "", false);
    RedundancyProtocolFile const back = parse(VarnelUtil::valueToStrep(v).stdString());
    EXPECT_EQ(back.negotiatedProtocol().stdString(), t);
    EXPECT_EQ(back.oprProtocol().stdString(), t + t);
    EXPECT_TRUE(back == v) << VarnelUtil::valueToStrep(v).stdString();
  }
  // The smallest int is written as a difference because 2147483648 does not fit an int, so its
  // negation would have a wider type than the other elements of the list.
  for (int n : {0, -1, 1, -2147483647 - 1, 2147483647}) {
    RedundancyProtocolFile const v("", "", n, "", false);
    EXPECT_EQ(parse(VarnelUtil::valueToStrep(v).stdString()).swiVersionMismatch(), n);
  }
}

TEST_F(ValueText, ParserAcceptsBlanksAnyOrderAndRepeats) {
  RedundancyProtocolFile const a = parse("Value('VarnelUtil::RedundancyProtocolFile', ** {})");
  EXPECT_TRUE(a.initialized());  // the hook ran
  EXPECT_EQ(a.redundancyProtocolFileName().stdString(), path_);
  // Blanks may stand between tokens, either kind of quote encloses a text, and of two entries for
  // one field the later wins: 'x' is replaced by "y".
  RedundancyProtocolFile const b = parse(
      "  Value ( 'VarnelUtil::RedundancyProtocolFile' , ** { 'swiVersionMismatch' : 3 , 'oprProtocol' : 'x' ,"
      " 'oprProtocol' : \"y\" } )  ");
  EXPECT_EQ(b.oprProtocol().stdString(), "y");
  EXPECT_EQ(b.swiVersionMismatch(), 3);
  // Low 32 bits of a wider number, without a range check.
  EXPECT_EQ(parse("Value('VarnelUtil::RedundancyProtocolFile', ** {'swiVersionMismatch': 4294967297})")
                .swiVersionMismatch(),
            1);
  // The hook wins over the text for the fields it sets.
  RedundancyProtocolFile const c = parse(
      "Value('VarnelUtil::RedundancyProtocolFile', ** {'redundancyProtocolFileName': 'elsewhere', "
      "'initialized': false})");
  EXPECT_EQ(c.redundancyProtocolFileName().stdString(), path_);
  EXPECT_TRUE(c.initialized());
  EXPECT_EQ(Zun::strepToValue(String8("Value('VarnelUtil::LockFile', ** { })"), static_cast<LockFile*>(nullptr)),
            LockFile());
}

TEST_F(ValueText, ParserErrors) {
  // Columns count from 0. In the junk case the braces stand at 47 and 48, the parenthesis at 49
  // and a blank at 50, so the stray x is at 51. The twenty-digit number is refused because it
  // exceeds even 64 bits, while the 4294967297 of the test above is cut to its low 32 bits.
  struct Case {
    std::string text;
    std::string error;
  } const cases[] = {
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {", "range: premature end of value type RedundancyProtocolFile"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'foo': 1})",
       "range: RedundancyProtocolFile has no such attribute: foo"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'updateOprProtocol': 1})",
       "range: RedundancyProtocolFile has no such attribute: updateOprProtocol"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'NegotiatedProtocol': ''})",
       "range: RedundancyProtocolFile has no such attribute: NegotiatedProtocol"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {}) x",
       "range: junk at column 51 deserializing Value('VarnelUtil::RedundancyProtocolFile', ** {}) x"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'swiVersionMismatch': 'x'})",
       "range: swiVersionMismatch: expected a number at column 70 in "
       "Value('VarnelUtil::RedundancyProtocolFile', ** {'swiVersionMismatch': 'x'})"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'swiVersionMismatch': 99999999999999999999})",
       "range: swiVersionMismatch: number out of range at column 70 in "
       "Value('VarnelUtil::RedundancyProtocolFile', ** {'swiVersionMismatch': 99999999999999999999})"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'initialized': 1})",
       "range: initialized: expected true or false at column 63 in "
       "Value('VarnelUtil::RedundancyProtocolFile', ** {'initialized': 1})"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol': 'open})",
       "range: oprProtocol: unterminated text at column 63 in "
       "Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol': 'open})"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol' 'x'})",
       "range: expected ' : ' at column 61 in Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol' 'x'})"},
      {"Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol': 'x' 'initialized': true})",
       "range: expected ', ' at column 67 in "
       "Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol': 'x' 'initialized': true})"},
      {"Value('VarnelUtil::LockFile', ** {})", "range: expected 'VarnelUtil::RedundancyProtocolFile' at column 7 in "
                                              "Value('VarnelUtil::LockFile', ** {})"},
      {"", "range: expected ' Value' at column 0 in "},
  };
  for (Case const& c : cases) EXPECT_EQ(thrown([&] { parse(c.text); }), c.error) << c.text;

  auto lockFile = [](char const* text) { Zun::strepToValue(String8(text), static_cast<LockFile*>(nullptr)); };
  EXPECT_EQ(thrown([&] { lockFile("Value('VarnelUtil::LockFile', ** {'fileName': 1})"); }),
            "range: LockFile has no such attribute: fileName");
  EXPECT_EQ(thrown([&] { lockFile("Value('VarnelUtil::LockFile', ** {"); }),
            "range: premature end of value type LockFile");
  EXPECT_EQ(thrown([&] { lockFile(""); }), "range: expected ' Value' at column 0 in ");
  // A type without readable fields still goes through the attribute loop, so its error names the
  // type and the refused key.
  EXPECT_EQ(thrown([&] {
              Zun::strepToValue(String8("Value('VarnelUtil::RedundancyFileConstants', ** {'oprProtocolKey': 'x'})"),
                                static_cast<RedundancyFileConstants*>(nullptr));
            }),
            "range: RedundancyFileConstants has no such attribute: oprProtocolKey");
}

TEST_F(ValueText, AttributeLogFormIsTheFieldsInOrderAndRunsNoHook) {
  auto [a, b] = Zun::NboAttrLog::connectionPair("value.a", "value.b");
  Ptr<Zun::NboAttrLog::Out> const out = a->nboAttrLogOut();
  Ptr<Zun::NboAttrLog::In> const in = b->nboAttrLogIn();
  // The first text holds a zero byte and has length 3, so a writer that stopped at the zero would
  // change the byte count checked below.
  RedundancyProtocolFile const v(String8("s\0o", 3), "rpr", -2, "", false);
  out->nextHeaderIs({{3, 0}, 258, 1, 0, 0, 0});
  out << Zun::Connection::Out::beginToken << v << LockFile() << VarnelUtil::redundancyConsts
      << Zun::Connection::Out::endToken;
  Zun::NboAttrLog::MsgHeader h;
  unsigned n = 0;
  ASSERT_TRUE(in->nextMsgHeader(h, n));
  // Each text is a four-byte length and its bytes, the number takes four bytes and the bool one.
  // LockFile and the constants add nothing, or the sum would not match.
  EXPECT_EQ(n, (4 + 3) + (4 + 3) + 4 + (4 + path_.size()) + 1);  // no count, tag or separator
  EXPECT_EQ(in->frameToken(), Zun::Connection::Out::beginToken);
  ::unsetenv("REDUNDANCY_PROTOCOL_FILE");  // a hook would now read the default path and trace it
  // Cleared after the environment changed, so a trace found later can only come from reading the
  // value back.
  traces.clear();
  // The stream constructor takes the fields in the order they were written. The path must
  // therefore be the one stored in the frame, since the environment no longer supplies it.
  RedundancyProtocolFile const back(in.ptr(), Zun::StreamBogon{});
  EXPECT_TRUE(back == v);
  EXPECT_EQ(back.redundancyProtocolFileName().stdString(), path_);
  EXPECT_TRUE(traces.empty());
  EXPECT_EQ(LockFile(in.ptr(), Zun::StreamBogon{}), LockFile());
  // The constants were written but are not read here; nothing is left over because they take no
  // bytes.
  EXPECT_EQ(in->bytesLeft(), 0u);
}

}  // namespace
