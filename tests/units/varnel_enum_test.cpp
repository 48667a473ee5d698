// The core unit's enumerations: their texts and conversions from numbers and names.
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string text(Zun::String8 const& s) { return s.stdString(); }

// Runs f and gives the text of the RangeException it throws. An f that throws nothing yields "no
// error", which matches none of the expected texts; an exception of another type passes through
// and fails the test.
template <class F>
std::string rangeError(F&& f) {
  try {
    f();
  } catch (Zun::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

// The number 3 is "disabled" in Election but "standby" in Redundancy, so the enumeration has to
// come from the type. A number without a name, such as 7 or -1, gives the type's name with the
// number in brackets, and valueToStrep adds quotes to either form.
TEST(Enum, TextsOfEveryValueAndTheFallbacks) {
  struct Case {
    std::string got, want;
  } const cases[] = {
      {text(Varnel::stringValue(Varnel::inProgress)), "inProgress"},
      {text(Varnel::stringValue(Varnel::StartupConfigStatus(4))), "StartupConfigStatus(4)"},
      {text(Varnel::stringValue(Varnel::ZtpRunState::stateShutdown)), "stateShutdown"},
      {text(Varnel::stringValue(Varnel::ZtpRunState::State(1))), "ZtpRunState::State(1)"},
      {text(Election::stringValue(Election::RedundancyMode(3))), "disabled"},
      {text(Redundancy::stringValue(Redundancy::RedundancyMode(3))), "standby"},
      {text(Election::stringValue(Election::RedundancyMode(7))), "RedundancyMode(7)"},
      {text(Redundancy::stringValue(Redundancy::RedundancyMode(7))), "RedundancyMode(7)"},
      {text(Election::stringValue(Election::PeerState(-1))), "PeerState(-1)"},
      {text(Redundancy::stringValue(Redundancy::sso)), "sso"},
      {text(Redundancy::valueToStrep(Redundancy::rpr)), "'rpr'"},
      {text(Redundancy::valueToStrep(Redundancy::RedundancyProtocol(9))), "'RedundancyProtocol(9)'"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want);
}

// Belonging to the enumeration is what counts, not lying between its ends: for ZtpRunState 4 is
// accepted while 1 and 3 are refused.
TEST(Enum, ConversionFromANumber) {
  EXPECT_EQ(Varnel::ZtpRunState::StateInstance(4), Varnel::ZtpRunState::stateShutdown);
  EXPECT_EQ(Redundancy::RedundancyProtocolInstance(3), Redundancy::sso);
  EXPECT_EQ(rangeError([] { Varnel::ZtpRunState::StateInstance(1); }), "ZtpRunState::State");
  EXPECT_EQ(rangeError([] { Varnel::ZtpRunState::StateInstance(3); }), "ZtpRunState::State");
  EXPECT_EQ(rangeError([] { Election::PeerStateInstance(5); }), "PeerState");
  EXPECT_EQ(rangeError([] { Varnel::StartupConfigStatusInstance(0xffffffffu); }), "StartupConfigStatus");
}

TEST(Enum, ConversionFromANameIsExact) {
  EXPECT_EQ(Redundancy::RedundancyProtocolInstance(Zun::String8("rpr")), Redundancy::rpr);
  EXPECT_EQ(Varnel::ZtpRunState::StateInstance(Zun::String8("stateRun")), Varnel::ZtpRunState::stateRun);
  // Case, surrounding blanks and quotes all count, and the fallback text for an unnamed number
  // does not convert back.
  for (char const* bad : {"RPR", " rpr", "rpr ", "'rpr'", "RedundancyProtocol(9)", "'RedundancyProtocol(9)'", ""}) {
    EXPECT_EQ(rangeError([&] { Redundancy::RedundancyProtocolInstance(Zun::String8(bad)); }), "RedundancyProtocol")
        << bad;
  }
  // A failed name reports the plain "State", whereas a failed number reports "ZtpRunState::State".
  EXPECT_EQ(rangeError([] { Varnel::ZtpRunState::StateInstance(Zun::String8("stateBad")); }), "State");
}

TEST(Enum, StreamWriteIgnoresWidth) {
  std::ostringstream out;
  out.width(20);
  out.fill('*');
  out << Election::inserted;
  EXPECT_EQ(out.str(), "inserted");
}

TEST(Enum, AReaderRefusingANameLeavesThePosition) {
  Zun::String8 const text("  standby active");
  Zun::String8::IteratorConst position(text, 0);
  Zun::String8::IteratorConst const end(text, static_cast<int>(text.length()));
  // The null pointer carries only a type, which picks the overload of sequenceToValue.
  auto* const protocol = static_cast<Redundancy::RedundancyProtocol*>(nullptr);
  EXPECT_EQ(rangeError([&] { Redundancy::sequenceToValue(position, end, protocol); }), "RedundancyProtocol");
  EXPECT_EQ(position.position(), 0);
  EXPECT_EQ(Election::sequenceToValue(position, end, static_cast<Election::RedundancyMode*>(nullptr)),
            Election::RedundancyMode::standby);
  // Two leading blanks and the seven letters of "standby" are consumed, so the position stops at
  // 9, before the next blank.
  EXPECT_EQ(position.position(), 9);
}

TEST(Enum, WholeTextConversion) {
  auto parse = [](char const* t) {
    return Zun::strepToValue(Zun::String8(t), static_cast<Redundancy::RedundancyProtocol*>(nullptr));
  };
  EXPECT_EQ(parse("sso"), Redundancy::sso);
  // The value ends after "sso", so the column in the message is 3, counted from zero, where the
  // unread text begins.
  EXPECT_EQ(rangeError([&] { parse("sso x"); }), "junk at column 3 deserializing sso x");
}

}  // namespace
