// The framework's exceptions (Zun/Exception): their kinds, texts and errno texts.
#include <Zun/Exception>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(Exception, RangeAndAttrLogErrorsAddTheirIds) {
  Zun::Exception::IdBitArray given(5);
  Zun::RangeException range("bad value", given);
  EXPECT_STREQ(range.what(), "bad value");
  EXPECT_TRUE(range.hasId(12));
  EXPECT_TRUE(range.hasId(5));
  Zun::AttrLogEntityException wrong("Entity is the wrong type", {});
  EXPECT_TRUE(wrong.hasId(42));
  EXPECT_FALSE(wrong.hasId(12));
}

TEST(Exception, ThrowRangeExceptionCarriesTheText) {
  try {
    Zun::throwRangeException("null ValidPtr");
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
    EXPECT_EQ(e.ids(), Zun::Exception::IdBitArray(12));
  }
}

TEST(Exception, CopiesShareTheMessage) {
  Zun::RangeException original(Zun::format("junk at column %lld deserializing %s", 3LL, "abcd"), {});
  unsigned const before = original.message().data()->count;
  {
    Zun::RangeException copy(original);
    EXPECT_EQ(copy.message().data(), original.message().data());
    EXPECT_EQ(original.message().data()->count, before + 1);
  }
  EXPECT_EQ(original.message().data()->count, before);
  EXPECT_STREQ(original.what(), "junk at column 3 deserializing abcd");
}

TEST(ErrnoException, TextComesFromStrerror) {
  char buffer[256];
  for (int errnum : {ENOENT, EACCES, 0, 9999, -1}) {
    Zun::ErrnoException e(errnum, "open /etc/cellid");
    std::string const text = strerror_r(errnum, buffer, sizeof buffer);
    EXPECT_EQ(e.message().stdString(), text) << errnum;
    EXPECT_EQ(std::string(e.what()), "open /etc/cellid: " + text) << "what() leads with the context";
    EXPECT_EQ(e.errnum(), errnum);
    EXPECT_TRUE(e.context() == "open /etc/cellid");
    EXPECT_TRUE(e.hasId(29));
    EXPECT_STRNE(e.what(), "");
  }
  EXPECT_EQ(errorString(ENOENT), "No such file or directory");
  EXPECT_STREQ(Zun::ErrnoException(ENOENT, "").what(), "No such file or directory") << "no context, no colon";
}

struct DebugRecorder {
  static inline int calls = 0;
  static inline Zun::Exception::IdBitArray ids;
  static void record(Zun::Exception const&, Zun::Exception::IdBitArray const& i) {
    ++calls;
    ids = i;
  }
};

TEST(ErrnoException, DebugsOnlyWhenExceptionsAreDebugged) {
  auto const saved = Zun::Exception::debugHandler_;
  Zun::Exception::debugHandler_ = &DebugRecorder::record;
  { Zun::ErrnoException quiet(EIO, "read"); }
  EXPECT_EQ(DebugRecorder::calls, 0);

  Zun::Exception::debugExceptions_ = 1;
  Zun::ErrnoException loud(EIO, "read");
  Zun::Exception::debugExceptions_ = 0;
  Zun::Exception::debugHandler_ = saved;

  EXPECT_EQ(DebugRecorder::calls, 1);
  Zun::Exception::IdBitArray expected(29);
  expected.add(1);
  EXPECT_EQ(DebugRecorder::ids, expected);
}

}  // namespace
