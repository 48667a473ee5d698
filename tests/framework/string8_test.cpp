// The framework's shared text (Zun/String8).
#include <Zun/String8>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Zun::String8;

unsigned blockCount(String8 const& s) { return s.data()->count; }

TEST(String8, NullAndEmptyTextsHaveABlockOfLengthZero) {
  String8 fromNull(static_cast<char const*>(nullptr));
  String8 fromEmpty("");
  String8 byDefault;
  for (String8 const* s : {&fromNull, &fromEmpty, &byDefault}) {
    ASSERT_NE(s->data(), nullptr);
    EXPECT_TRUE(s->empty());
    EXPECT_EQ(s->length(), 0u);
    EXPECT_STREQ(s->charPtr(), "");
  }
  EXPECT_TRUE(fromNull == static_cast<char const*>(nullptr));
  EXPECT_TRUE(byDefault == "");
}

TEST(String8, CopiesShareOneBlock) {
  String8 a("mode");
  String8 b = a;
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(blockCount(a), 2u);
  b = a;  // same block: no change
  EXPECT_EQ(blockCount(a), 2u);
  b = "other";
  EXPECT_EQ(blockCount(a), 1u);
}

TEST(String8, JoinsWithNulTerminatedStrings) {
  String8 mode("mode");
  EXPECT_TRUE(mode + "Is" == "modeIs");
  EXPECT_TRUE("on" + mode == "onmode");
  EXPECT_TRUE(mode + String8() == "mode");
  EXPECT_EQ((mode + "").data(), mode.data());
  EXPECT_FALSE(mode == "mod");
  EXPECT_FALSE(mode == "modes");
}

TEST(String8, OrdersByCharactersThenLength) {
  EXPECT_TRUE(String8("a") < String8("b"));
  EXPECT_TRUE(String8("ab") < String8("b"));
  EXPECT_TRUE(String8("a") < String8("ab"));
  EXPECT_FALSE(String8("ab") < String8("ab"));
  EXPECT_TRUE(String8("") < String8("a"));
}

TEST(String8, FindsOneCharacter) {
  String8 text("swVersion");
  EXPECT_EQ(text.pos(0, 'V'), 2u);
  EXPECT_EQ(text.pos(3, 's'), 5u);
  EXPECT_EQ(text.pos(0, 'x'), String8::npos);
  EXPECT_EQ(text.pos(100, 's'), String8::npos);
}

TEST(String8, TextFromAnIterator) {
  String8 text("abc");
  EXPECT_TRUE(String8(String8::IteratorConst(text, 0)) == "abc");
  EXPECT_EQ(String8(String8::IteratorConst(text, 0)).data(), text.data());
  EXPECT_TRUE(String8(String8::IteratorConst(text, 1)) == "bc");
  EXPECT_TRUE(String8(String8::IteratorConst(text, 3)).empty());
}

TEST(String8, EndOfTextIsNeverANegativePosition) {
  String8 text("abc");
  struct Case { int position; bool eot; } const cases[] = {
      {0, false}, {2, false}, {3, true}, {4, true}, {-1, false}, {int(0x80000000u), false}};
  for (auto const& c : cases) {
    EXPECT_EQ(String8::IteratorConst(text, c.position).eot(), c.eot) << c.position;
  }
  EXPECT_TRUE(String8::IteratorConst(String8(), 0).eot());
}

TEST(String8, SubstrClampsToTheText) {
  String8 text("abcdef");
  EXPECT_TRUE(text.substr(2, 2) == "cd");
  EXPECT_TRUE(text.substr(4, 0xffffffffu) == "ef");
  EXPECT_TRUE(text.substr(6, 1).empty());
  EXPECT_TRUE(text.substr(-3, 2) == "ab");
}

TEST(String8, HashIsStableAndContentBased) {
  EXPECT_EQ(String8("key").hash(), String8(std::string("key")).hash());
  EXPECT_NE(String8("key").hash(), String8("kez").hash());
  EXPECT_EQ(String8().hash(), String8("").hash());
}

TEST(String8, Format) {
  EXPECT_TRUE(Zun::format("RedundancyMode(%d)", 7) == "RedundancyMode(7)");
  EXPECT_TRUE(Zun::format("%s", "") == "");
  std::string long_(1000, 'x');
  EXPECT_EQ(Zun::format("%s!", long_.c_str()).length(), 1001u);
}

TEST(String8, AMovedFromTextIsTheEmptyText) {
  String8 source("moved");
  String8 target(std::move(source));
  String8 assigned("held");
  String8 other("other");
  assigned = std::move(other);
  for (String8 const* s : {&source, &other}) {
    ASSERT_NE(s->data(), nullptr);
    EXPECT_TRUE(s->empty());
    EXPECT_TRUE(*s == "");
    EXPECT_TRUE(*s == String8());
    EXPECT_EQ(s->hash(), String8().hash());
    EXPECT_STREQ(s->charPtr(), "");
  }
  EXPECT_TRUE(target == "moved");
  EXPECT_TRUE(assigned == "other");
  source = target;  // a moved-from text takes a value again
  EXPECT_TRUE(source == "moved");
}

TEST(String8, NameIsAText) {
  Zun::Name name("status");
  String8 text = name;
  EXPECT_EQ(text.data(), name.data());
  EXPECT_TRUE(name == "status");
}

TEST(String8Threads, SharedCopiesReleaseTheBlockOnce) {
  Zun::VFPtrInterface::enableThreadSafePointers = 1;
  String8 shared("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        String8 copy = shared;
        String8 other(copy);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(blockCount(shared), 1u);
  Zun::VFPtrInterface::enableThreadSafePointers = 0;
}

// The empty text's block is shared by every thread behind the callers' backs:
// texts that are each thread's own must not need the thread-safe switch.
TEST(String8Threads, EmptyTextsOfSeparateThreadsNeedNoSwitch) {
  ASSERT_EQ(Zun::VFPtrInterface::enableThreadSafePointers, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200000; ++i) {
        String8 empty;
        String8 copy = empty;
        String8 moved(std::move(copy));
        copy = moved;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(String8().empty());
}

// Copies made in one thread and released in several: the release is atomic
// whatever the switch says.
TEST(String8Threads, ReleaseIsAtomicWithTheSwitchOff) {
  ASSERT_EQ(Zun::VFPtrInterface::enableThreadSafePointers, 0);
  String8 shared("released from several threads");
  constexpr int threadCount = 4, copiesEach = 20000;
  std::vector<std::vector<String8>> copies(threadCount, std::vector<String8>(copiesEach, shared));
  ASSERT_EQ(blockCount(shared), 1u + threadCount * copiesEach);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& mine : copies) {
    threads.emplace_back([&] {
      while (!go) {}
      mine.clear();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(blockCount(shared), 1u);
}

}  // namespace
