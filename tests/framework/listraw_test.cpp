// The framework's observer lists (Zun/ListRaw), their snapshot iteration and counted collections.
#include <Zun/Collection>
#include <Zun/ListRaw>
#include <Zun/Ptr>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

namespace {
int allocations = 0;  // counted only while counting is set
// On only around the statements being measured; otherwise allocations by the test framework and by
// the vectors of the tests would be counted too.
bool counting = false;
}  // namespace

// The replacements below pair malloc with free, which g++ cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Has to stand at global scope, and then serves the whole test program. A size of zero is raised
// to one because malloc(0) may return null, which here would end in bad_alloc.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array counts as one allocation.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The list threads its members through next, a plain pointer that counts no reference; keeping
// them alive is up to the Ptrs in the test. destroyed may be null, for tests that do not count
// destructions.
struct Observer : Zun::VFPtrInterface {
  explicit Observer(int* destroyed = nullptr) : destroyed(destroyed) {}
  ~Observer() override {
    if (destroyed) ++*destroyed;
  }
  Observer* zunListNext() const { return next; }
  void zunListNextIs(Observer* n) { next = n; }

  int* destroyed;
  Observer* next = nullptr;
};

// Stands for an entity's stream adapter, which is linked at the head.
struct StreamAdapterObserver : Observer {
  using Observer::Observer;
};

using List = Zun::ListRaw<Observer>;
using Snapshot = Zun::SnapshotIterator<List>;

// Members reachable from the head, checked against count and tail on the way.
std::vector<Observer*> members(List const& list) {
  std::vector<Observer*> out;
  for (Observer* p = list.head(); p; p = p->zunListNext()) out.push_back(p);
  EXPECT_EQ(out.size(), list.count());
  EXPECT_EQ(list.tail(), out.empty() ? nullptr : out.back());
  return out;
}

std::vector<Observer*> entries(Snapshot const& s) {
  std::vector<Observer*> out;
  // entry(i) reads without moving the iterator, so a test can list a snapshot and still walk it
  // from the start.
  for (std::uint32_t i = 0; i < s.size(); ++i) out.push_back(s.entry(i));
  return out;
}

struct ListRawOfThree : ::testing::Test {
  ListRawOfThree() {
    for (auto& o : held) {
      o = new Observer(&destroyed);
      list.pushTail(o.ptr());
    }
  }
  Observer* a() const { return held[0].ptr(); }
  Observer* b() const { return held[1].ptr(); }
  Observer* c() const { return held[2].ptr(); }

  // Declared before held, and so destroyed after it: the observers' destructors still write to it.
  int destroyed = 0;
  Zun::Ptr<Observer> held[3];
  List list;  // destroyed before the observers: unlinks them
};

TEST(ListRaw, EmptyingAnEmptyListChangesOnlyTheVersion) {
  List list;
  list.deleteAll();
  EXPECT_EQ(list.version(), 1u);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  list.deleteAll();
  EXPECT_EQ(list.version(), 2u);
}

TEST_F(ListRawOfThree, EmptyingUnlinksEveryMemberAndKeepsTheirCounts) {
  std::uint32_t const version = list.version();
  list.deleteAll();
  EXPECT_EQ(list.version(), version + 1);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  for (auto const& o : held) {
    EXPECT_EQ(o->zunListNext(), nullptr);
    EXPECT_EQ(o->references(), 1u);
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(ListRaw, DestroyingTheListUnlinksButKeepsMembersAlive) {
  int destroyed = 0;
  Zun::Ptr<Observer> a = new Observer(&destroyed);
  Zun::Ptr<Observer> b = new Observer(&destroyed);
  {
    List list;
    list.pushTail(a.ptr());
    list.pushTail(b.ptr());
  }
  // The link counts no reference, so one left set could outlast the member it points to.
  EXPECT_EQ(a->zunListNext(), nullptr);
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
  EXPECT_EQ(destroyed, 0);
}

TEST(ListRaw, PushesKeepHeadTailCountAndVersion) {
  Zun::Ptr<Observer> a = new Observer, b = new Observer, s1 = new StreamAdapterObserver,
                     s2 = new StreamAdapterObserver;
  List list;
  list.pushTail(a.ptr());
  EXPECT_EQ(list.head(), a.ptr());
  list.pushHead(s1.ptr());
  list.pushTail(b.ptr());
  list.pushHead(s2.ptr());
  // The list grows from a to s1 a, then s1 a b, then s2 s1 a b: four pushes, so the version is
  // four.
  EXPECT_EQ(members(list), (std::vector<Observer*>{s2.ptr(), s1.ptr(), a.ptr(), b.ptr()}));
  EXPECT_EQ(list.version(), 4u);
  EXPECT_EQ(a->references(), 1u);  // the list holds none

  // An observer has a single link. Once a is pushed here, list no longer reaches b through it, so
  // list is checked before this point and only emptied after.
  List single;
  single.pushHead(a.ptr());  // a's stale link to b is replaced
  EXPECT_EQ(members(single), std::vector<Observer*>{a.ptr()});
  single.deleteAll();
  list.deleteAll();
}

TEST_F(ListRawOfThree, UnlinkRemovesAnyMemberOnce) {
  struct Case {
    int remove;
    std::vector<int> rest;
  } const cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
  for (auto const& [remove, rest] : cases) {
    SCOPED_TRACE(remove);
    // Each case starts again from a b c, whatever order the case before left behind.
    list.deleteAll();
    for (auto& o : held) list.pushTail(o.ptr());
    Observer* gone = held[remove].ptr();
    Observer* successor = gone->zunListNext();
    std::uint32_t const version = list.version();

    EXPECT_TRUE(list.unlink(gone));
    std::vector<Observer*> expected;
    for (int i : rest) expected.push_back(held[i].ptr());
    EXPECT_EQ(members(list), expected);
    EXPECT_EQ(list.version(), version + 1);
    // The removed member keeps its link, so a walk standing on it can still go on to the
    // successor; for the last member that successor is null.
    EXPECT_EQ(gone->zunListNext(), successor);

    EXPECT_FALSE(list.unlink(gone));
    EXPECT_EQ(list.version(), version + 1);
    EXPECT_EQ(list.count(), 2u);

    list.pushTail(gone);  // rejoins last, with its stale link cleared
    expected.push_back(gone);
    EXPECT_EQ(members(list), expected);
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(ListRaw, UnlinkingTheOnlyMemberEmptiesTheList) {
  Zun::Ptr<Observer> a = new Observer;
  List list;
  list.pushTail(a.ptr());
  EXPECT_TRUE(list.unlink(a.ptr()));
  EXPECT_EQ(members(list), std::vector<Observer*>{});
  EXPECT_EQ(list.head(), nullptr);
  list.pushHead(a.ptr());
  EXPECT_EQ(members(list), std::vector<Observer*>{a.ptr()});
  list.deleteAll();
}

// A member linked both ways leaves without a walk; whether it is one of the list is read from its
// predecessor's link (or the head), so a member of no list, or at another list's head, is refused.
struct BackLinked : Zun::VFPtrInterface {
  BackLinked* zunListNext() const { return next; }
  void zunListNextIs(BackLinked* n) { next = n; }
  BackLinked* zunListPrev() const { return prev; }
  void zunListPrevIs(BackLinked* p) { prev = p; }
  BackLinked* next = nullptr;
  BackLinked* prev = nullptr;
};
// Whether a member type counts as linked both ways is decided at compile time; these two lines
// stop the build if either type falls on the wrong side.
static_assert(Zun::ListRawBackLinked<BackLinked>);
static_assert(!Zun::ListRawBackLinked<Observer>);

TEST(ListRaw, BackLinkedMembersLeaveFromAnywhere) {
  using BackList = Zun::ListRaw<BackLinked>;
  auto order = [](BackList const& list) {
    std::vector<BackLinked*> out;
    BackLinked* previous = nullptr;
    // previous takes p before p moves on, so each back link is compared with the node just left,
    // and the head's with null.
    for (BackLinked* p = list.head(); p; previous = p, p = p->zunListNext()) {
      EXPECT_EQ(p->zunListPrev(), previous);
      out.push_back(p);
    }
    EXPECT_EQ(list.tail(), previous);
    EXPECT_EQ(out.size(), list.count());
    return out;
  };
  // Members 0..3 as pushTail(0), pushTail(1), pushHead(2), pushTail(3) lay them out: 2 0 1 3.
  for (int const gone : {2, 0, 1, 3}) {
    SCOPED_TRACE(gone);
    Zun::Ptr<BackLinked> m[4] = {new BackLinked, new BackLinked, new BackLinked, new BackLinked};
    BackList list;
    list.pushTail(m[0].ptr());
    list.pushTail(m[1].ptr());
    list.pushHead(m[2].ptr());
    list.pushTail(m[3].ptr());
    std::vector<BackLinked*> expected;
    for (int i : {2, 0, 1, 3}) {
      if (i != gone) expected.push_back(m[i].ptr());
    }
    EXPECT_TRUE(list.unlink(m[gone].ptr()));
    EXPECT_EQ(order(list), expected);
    EXPECT_EQ(m[gone]->zunListPrev(), nullptr);
    EXPECT_FALSE(list.unlink(m[gone].ptr()));
    EXPECT_EQ(list.count(), 3u);

    BackList other;
    Zun::Ptr<BackLinked> const stranger = new BackLinked;
    other.pushHead(stranger.ptr());
    // stranger heads its own list, so its back link is null, just like that of this list's head.
    // Only a comparison with the head itself tells them apart.
    EXPECT_FALSE(list.unlink(stranger.ptr()));
    EXPECT_EQ(order(list), expected);

    list.pushHead(m[gone].ptr());
    expected.insert(expected.begin(), m[gone].ptr());
    EXPECT_EQ(order(list), expected);
    list.deleteAll();
    for (auto const& p : m) EXPECT_EQ(p->zunListPrev(), nullptr);
    // stranger is declared after other and is destroyed first, so other has to be emptied while
    // its member still exists.
    other.deleteAll();
  }
}

TEST(SnapshotIterator, OfAnEmptyListIsEmptyAtIndexZero) {
  List list;
  Snapshot s(&list);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.index(), 0u);
  EXPECT_TRUE(s.isEnd());
}

TEST(SnapshotIterator, ListsTheStreamAdapterFirstAndCountsEachMember) {
  int destroyed = 0;
  Zun::Ptr<Observer> a = new Observer(&destroyed), b = new Observer(&destroyed),
                     adapter = new StreamAdapterObserver(&destroyed);
  List list;
  list.pushTail(a.ptr());
  list.pushTail(b.ptr());
  list.pushHead(adapter.ptr());
  std::uint32_t const version = list.version();
  {
    Snapshot s(&list);
    EXPECT_EQ(entries(s), (std::vector<Observer*>{adapter.ptr(), a.ptr(), b.ptr()}));
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(s.ptr(), adapter.ptr());
    // One reference is the test's own Ptr, the other the snapshot's.
    for (Observer* o : {a.ptr(), b.ptr(), adapter.ptr()}) EXPECT_EQ(o->references(), 2u);
    EXPECT_EQ(list.version(), version);
  }
  for (Observer* o : {a.ptr(), b.ptr(), adapter.ptr()}) EXPECT_EQ(o->references(), 1u);
  EXPECT_EQ(destroyed, 0);
  list.deleteAll();
}

TEST_F(ListRawOfThree, SnapshotOfASmallListAllocatesNothing) {
  // The measured block covers building and destroying the snapshot. Counting is off again before
  // the total is checked.
  counting = true;
  allocations = 0;
  {
    Snapshot s(&list);
    EXPECT_EQ(s.size(), 3u);
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
}

TEST(SnapshotIterator, OfALargeListAllocatesOnce) {
  List list;
  std::vector<Zun::Ptr<Observer>> held;
  // The list keeps the addresses of the observers. When the vector grows it relocates the Ptrs,
  // not the observers, so these addresses stay valid.
  for (unsigned i = 0; i < Snapshot::inlineEntries + 5; ++i) list.pushTail(held.emplace_back(new Observer).ptr());
  {
    // An optional lets construction alone be measured, with the snapshot living on for the checks
    // afterwards; emplace builds it in place, so the optional adds no allocation.
    std::optional<Snapshot> s;
    counting = true;
    allocations = 0;
    s.emplace(&list);
    counting = false;
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(entries(*s), members(list));
  }
  for (auto const& o : held) EXPECT_EQ(o->references(), 1u);
  // held is declared after list and is destroyed first, so the members have to be unlinked here.
  list.deleteAll();
}

TEST_F(ListRawOfThree, MemberDetachedAfterTheSnapshotStaysInIt) {
  Snapshot s(&list);
  list.unlink(b());
  EXPECT_EQ(entries(s), (std::vector<Observer*>{a(), b(), c()}));
  EXPECT_EQ(b()->references(), 2u);

  // A plain pointer, so that it adds no reference; after the walk it serves only as an address to
  // compare.
  Observer* detached = b();
  held[1] = nullptr;  // the snapshot now holds its only reference
  EXPECT_EQ(detached->references(), 1u);
  EXPECT_EQ(destroyed, 0);

  std::vector<Observer*> visited;
  while (!s.isEnd()) {
    visited.push_back(s.ptr());
    // Gives up the entry just visited, so b is destroyed in the middle of the walk. The slot is
    // cleared as well, which entry(0) shows below.
    s.releaseAndAdvance();
  }
  EXPECT_EQ(visited, (std::vector<Observer*>{a(), detached, c()}));
  EXPECT_EQ(s.index(), 3u);
  EXPECT_EQ(destroyed, 1);  // released by the walk
  EXPECT_EQ(s.entry(0), nullptr);
  EXPECT_EQ(a()->references(), 1u);
}

TEST_F(ListRawOfThree, MemberAttachedAfterTheSnapshotIsNotInIt) {
  Zun::Ptr<Observer> late = new Observer(&destroyed);
  Snapshot s(&list);
  list.pushHead(late.ptr());
  EXPECT_EQ(entries(s), (std::vector<Observer*>{a(), b(), c()}));
  EXPECT_EQ(late->references(), 1u);
  // late ends with the test body, before the fixture's list does, so it has to leave the list
  // first.
  list.unlink(late.ptr());
}

TEST_F(ListRawOfThree, IteratorHoldsCurrentAndPreviousUntilDestroyed) {
  {
    List::LrIterator it(&list);
    EXPECT_EQ(it.version(), list.version());
    EXPECT_EQ(it.ptr(), a());
    EXPECT_EQ(it.previous(), nullptr);
    EXPECT_EQ(a()->references(), 2u);

    ++it;
    EXPECT_EQ(it.ptr(), b());
    EXPECT_EQ(it.previous(), a());
    EXPECT_EQ(a()->references(), 2u);
    EXPECT_EQ(b()->references(), 2u);

    it.advancedIs(true);
    ++it;  // only clears the flag
    EXPECT_FALSE(it.advanced());
    EXPECT_EQ(it.ptr(), b());
    EXPECT_EQ(it.previous(), a());

    // Goes to c with b behind it; the next step goes to null with c behind. As only the current
    // and previous members are held, a and b are then down to one reference.
    ++it;
    ++it;
    EXPECT_EQ(it.ptr(), nullptr);
    EXPECT_EQ(it.previous(), c());
    EXPECT_EQ(a()->references(), 1u);
    EXPECT_EQ(b()->references(), 1u);
    EXPECT_EQ(c()->references(), 2u);
  }
  for (auto const& o : held) EXPECT_EQ(o->references(), 1u);
}

TEST(BaseRefCollection, IteratorSpaceCopyAndDeleteBalanceOneReference) {
  int destroyed = 0;
  List list;
  Zun::Ptr<Observer> o = new Observer(&destroyed);
  Zun::BaseCollection::StrepIterator state{&list, o.ptr()};
  EXPECT_EQ(o->references(), 2u);

  Zun::BaseRefCollection<Observer> const& collection = list;
  collection.iteratorSpaceCopy(state);
  EXPECT_EQ(o->references(), 3u);
  o->referencesDec(1);  // the uncounted copy's reference, given back

  collection.iteratorDelete(state);
  EXPECT_EQ(state.current, nullptr);
  EXPECT_EQ(o->references(), 1u);

  collection.iteratorSpaceCopy(state);  // no current element: nothing to count
  collection.iteratorDelete(state);
  EXPECT_EQ(o->references(), 1u);

  state.current = o.ptr();
  // state.current is now the only holder, so deleting the iterator destroys the observer.
  o = nullptr;
  collection.iteratorDelete(state);  // the last reference
  EXPECT_EQ(destroyed, 1);
}

TEST(BaseRefCollection, IteratorWithoutCollectionReleasesItsElement) {
  int destroyed = 0;
  Zun::Ptr<Observer> o = new Observer(&destroyed);
  { Zun::BaseCollection::StrepIterator state{nullptr, o.ptr()}; }
  // With no collection to call, the end of state itself has to give the reference back.
  EXPECT_EQ(o->references(), 1u);
  o = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
