// The framework's counted objects and pointers (Zun/Ptr, Zun::ValidPtr).
#include <Zun/Ptr>
#include <Zun/Exception>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts destructions so that tests can see when the framework frees.
struct Counted : Zun::VFPtrInterface {
  // The successor is taken by value and moved into the member, so the new object ends up holding
  // one reference and not two.
  explicit Counted(int* destroyed, Zun::Ptr<Counted> next = nullptr)
      : destroyed(destroyed), next(std::move(next)) {}
  ~Counted() override { ++*destroyed; }
  int* destroyed;
  Zun::Ptr<Counted> next;
};

// The switch applies to the whole process. Turning it off in the destructor covers an early return
// too, as when an ASSERT fails inside a loop. It has to be on before the threads start.
struct SwitchOn {
  SwitchOn() { Zun::VFPtrInterface::enableThreadSafePointers = 1; }
  ~SwitchOn() { Zun::VFPtrInterface::enableThreadSafePointers = 0; }
};

TEST(Ptr, CountsCopiesAndReleases) {
  int destroyed = 0;
  auto* raw = new Counted(&destroyed);
  {
    Zun::Ptr<Counted> a = raw;
    EXPECT_EQ(raw->references(), 1u);
    {
      Zun::Ptr<Counted> b = a;
      // A pointer to the base type counts on the same object, which makes three owners.
      Zun::Ptr<Zun::PtrInterface> c = a;
      EXPECT_EQ(raw->references(), 3u);
    }
    EXPECT_EQ(raw->references(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, SelfAssignmentChangesNoCount) {
  int destroyed = 0;
  Zun::Ptr<Counted> a = new Counted(&destroyed);
  Zun::Ptr<Counted>& alias = a;
  // With a count of 1, releasing the old target before counting the new one would destroy the
  // object in the middle of the assignment. The raw pointer in the next statement meets the same
  // danger.
  a = alias;
  a = a.ptr();
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(destroyed, 0);
}

TEST(Ptr, SuccessorReachableOnlyThroughOldObjectSurvives) {
  int destroyed = 0;
  // The test keeps no counted pointer to the second object. The assignment therefore has to count
  // it before the old head goes, because the head's destruction drops the link that held it.
  Zun::Ptr<Counted> head = new Counted(&destroyed, new Counted(&destroyed));
  Counted* successor = head->next.ptr();
  head = successor;  // the old head held the only reference to its successor
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(head.ptr(), successor);
  EXPECT_EQ(successor->references(), 1u);
}

TEST(Ptr, MoveTransfersTheReference) {
  int destroyed = 0;
  Zun::Ptr<Counted> a = new Counted(&destroyed);
  Zun::Ptr<Counted> b = std::move(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b->references(), 1u);
  Zun::Ptr<Counted>& alias = b;
  // A move onto itself must neither empty the pointer nor change the count.
  b = std::move(alias);
  EXPECT_EQ(b->references(), 1u);
}

TEST(Ptr, FlagBitsDoNotKeepAnObjectAlive) {
  // The flags share one word with the count, so the release has to test the count bits alone. If
  // it compared the whole word with zero, a set flag would leak the object.
  for (unsigned flag : {Zun::PtrInterface::notificationActiveBit, Zun::PtrInterface::markedForDeletionBit}) {
    int destroyed = 0;
    Zun::Ptr<Counted> p = new Counted(&destroyed);
    flag == Zun::PtrInterface::notificationActiveBit ? p->hasNotificationActiveIs(true)
                                                     : p->zunMarkedForDeletionIs(true);
    EXPECT_EQ(p->countWord(), flag | 1u);
    p = nullptr;
    EXPECT_EQ(destroyed, 1) << std::hex << flag;
  }
}

// Bit 30 belongs to the count for the zero test, but not for the walk's reading.
struct Bit30 : Counted {
  using Counted::Counted;
  // Writes flags and count together, which reaches states that no practical number of copies
  // would.
  void countWordIs(unsigned w) { countWord_ = w; }
};

TEST(Ptr, Bit30Counts) {
  int destroyed = 0;
  auto* o = new Bit30(&destroyed);
  // references() reads this word as 1, since it does not see bit 30. The release leaves
  // 0x40000000, which is not zero for the destruction test, so the object stays.
  o->countWordIs(0x40000001u);
  EXPECT_EQ(o->references(), 1u);
  EXPECT_EQ(o->referencesDec(), 0x40000000u);
  EXPECT_EQ(destroyed, 0);
  // Back to a plain count of one, so that the next release frees the object.
  o->countWordIs(1);
  EXPECT_EQ(o->referencesDec(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// The nondestructing flag has bits of its own; the flags of bits 29 and 31
// beside it neither hide it nor count as references.
TEST(Ptr, NondestructingReadsThroughTheOtherFlags) {
  struct Case {
    unsigned word;
    bool nondestructing;
    unsigned references;
  };
  // The flag is the full pattern 0x1f000000. Bit 29 makes that 0x3f, bit 31 makes it 0x9f and both
  // make 0xbf, and the count still reads the same. 0x0f000001 lacks one bit of the pattern, so the
  // whole value is a count.
  for (Case c : {Case{0x1f000002u, true, 2}, Case{0x3f000002u, true, 2}, Case{0x9f000002u, true, 2},
                 Case{0xbf000001u, true, 1}, Case{0x20000003u, false, 3}, Case{0x0f000001u, false, 0x0f000001u}}) {
    int destroyed = 0;
    // The object lives on the stack, so its count must never be run down by a release; the word is
    // set directly and cleared before the scope ends.
    Bit30 o(&destroyed);
    o.countWordIs(c.word);
    EXPECT_EQ(o.isNondestructing(), c.nondestructing) << std::hex << c.word;
    EXPECT_EQ(o.references(), c.references) << std::hex << c.word;
    o.countWordIs(0);
  }
}

TEST(ValidPtr, RefusesNull) {
  try {
    Zun::ValidPtr<Counted> v(Zun::Ptr<Counted>{});
    FAIL() << "no exception";
  } catch (Zun::RangeException const& e) {
    // Both the text and the range id are checked, so callers can rely on either.
    EXPECT_STREQ(e.what(), "null ValidPtr");
    EXPECT_TRUE(e.hasId(Zun::Exception::rangeId));
  }
}

TEST(ValidPtr, HoldsOneMoreReference) {
  int destroyed = 0;
  Zun::Ptr<Counted> p = new Counted(&destroyed);
  Zun::ValidPtr<Counted> v(p);
  EXPECT_EQ(p->references(), 2u);
}

TEST(PtrThreads, LastTwoReleasesDestroyOnce) {
  SwitchOn on;
  // One round seldom makes the two releases collide, so the race is repeated.
  for (int round = 0; round < 200; ++round) {
    int destroyed = 0;
    auto* o = new Counted(&destroyed);
    Zun::Ptr<Counted> a = o, b = o;
    std::atomic<bool> go{false};
    // Both threads spin until go is set, which brings the two releases close together. The raw
    // pointer holds no count, so a and b are the only owners. The plain counter is read after both
    // joins.
    std::thread t1([&] { while (!go) {} a = nullptr; });
    std::thread t2([&] { while (!go) {} b = nullptr; });
    go = true;
    t1.join();
    t2.join();
    ASSERT_EQ(destroyed, 1);
  }
}

TEST(PtrThreads, FlagChangesDoNotLoseCountChanges) {
  SwitchOn on;
  int destroyed = 0;
  Zun::Ptr<Counted> p = new Counted(&destroyed);
  // Flag and count live in one word. A flag change done as a separate read and write could
  // overwrite a count change made in between by a copier.
  std::thread flipper([&] {
    for (int i = 0; i < 100000; ++i) p->hasNotificationActiveIs(i % 2 == 0);
  });
  std::vector<std::thread> copiers;
  for (int t = 0; t < 2; ++t) {
    copiers.emplace_back([&] {
      // Each pass adds one reference and drops it again, so any lost update shows up in the final
      // count, which must be exactly 1.
      for (int i = 0; i < 100000; ++i) Zun::Ptr<Counted> copy = p;
    });
  }
  // The lambdas use p by reference, so the threads must be joined before it is read or leaves
  // scope.
  flipper.join();
  for (auto& t : copiers) t.join();
  EXPECT_EQ(p->references(), 1u);
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
