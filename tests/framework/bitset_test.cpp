// The framework's fixed-size bit set (Zun::BitSet): setting, clearing, its word, positions out of range.
#include <Zun/BitSet>

#include <gtest/gtest.h>

namespace {

using Bits = Zun::BitSet<29, unsigned>;

TEST(BitSet, SetsAndClearsEachPosition) {
  Bits b;
  EXPECT_EQ(b.word(), 0u);
  b.set(0);
  b.set(28);
  b.set(28);
  // Bit 0 adds 1 and bit 28 adds 0x10000000; setting 28 a second time must leave the word alone.
  EXPECT_EQ(b.word(), 0x10000001u);
  b.reset(0);
  b.reset(5);
  EXPECT_EQ(b.word(), 0x10000000u);
  for (int pos = 0; pos < 29; ++pos) b.set(pos);
  EXPECT_EQ(b.word(), 0x1fffffffu);
}

// The patterns include the header's own line numbers, 37 for set and 43 for reset, so moving
// either assertion within Zun/BitSet fails this test.
TEST(BitSetDeathTest, PositionOutsideTheSetStops) {
  Bits b;
  EXPECT_DEATH(b.set(29), "Zun/BitSet:37: : Assertion `pos>=0 && pos<bits' failed\\.");
  EXPECT_DEATH(b.set(-1), "Zun/BitSet:37: : Assertion `pos>=0 && pos<bits' failed\\.");
  EXPECT_DEATH(b.reset(29), "Zun/BitSet:43: : Assertion `pos>=0 && pos<bits' failed\\.");
  EXPECT_DEATH(b.reset(-1), "Zun/BitSet:43: : Assertion `pos>=0 && pos<bits' failed\\.");
  EXPECT_EQ(b.word(), 0u);
}

}  // namespace
