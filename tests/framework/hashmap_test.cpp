// The framework's keyed hash map (Zun/HashMap) and its iterators.
#include <Zun/HashMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

namespace {

int live = 0;  // entries alive, so that tests see what the map releases

// The chain link sits inside the entry, inherited from HashMapLink, so an entry can lie in one
// chain at a time. References are counted on the entry too: one for each Ptr and one for the map.
template <class Key>
struct Record : Zun::PtrInterface, Zun::HashMapLink<Record<Key>> {
  explicit Record(Key k, bool v = true) : key_(std::move(k)), value(v) { ++live; }
  ~Record() override { --live; }
  Key const& key() const { return key_; }

  Key key_;
  bool value;
};

// A text with a chosen hash, so that tests can place keys and make them collide.
struct Placed {
  unsigned hash;
  Zun::String8 text;
};

// The key whose reversed hash is `reversed`.
Placed at(unsigned reversed, char const* text) { return {Zun::bitReverse(reversed), text}; }

}  // namespace

namespace Zun {
// The specialization has to be seen before PlacedMap is first instantiated, and has to stand in a
// namespace enclosing the template, so the unnamed namespace closes above and opens again below.
template <>
struct HashMapKeyTraits<Placed> {
  static unsigned hash(Placed const& k) { return k.hash; }
  // The hash counts as part of the key: at(5, "x") and at(6, "x") are two keys although their
  // texts match.
  static bool equal(Placed const& a, Placed const& b) { return a.hash == b.hash && a.text == b.text; }
  // Looks at the text alone, which is enough to settle a tie between equal reversed hashes, such
  // as at(7, "a") before at(7, "b").
  static bool less(Placed const& a, Placed const& b) { return a.text < b.text; }
  static bool isBookmark(Placed const& k) { return !k.text.empty(); }
};
}  // namespace Zun

namespace {

using TextMap = Zun::HashMap<Record<Zun::String8>, Zun::String8, bool>;
using PlacedMap = Zun::HashMap<Record<Placed>, Placed, bool>;
using IdMap = Zun::HashMap<Record<Zun::AttributeId>, Zun::AttributeId, bool>;

// No lookup is made first, so a caller that may meet a key twice has to check for itself. The
// returned Ptr is a second reference, with which a test can look at the entry after the map has
// let go.
template <class Key>
Zun::Ptr<Record<Key>> insert(Zun::HashMap<Record<Key>, Key, bool>& map, Key const& key, bool value = true) {
  Zun::Ptr<Record<Key>> t = new Record<Key>(key, value);
  map.newMember(t, map.reversedHash(key));
  return t;
}

// Needed for literals: the template would deduce Key from the map and from the argument, and the
// two would disagree. Wrapping the text in String8 makes the inner call choose the template.
Zun::Ptr<Record<Zun::String8>> insert(TextMap& map, char const* key, bool value = true) {
  return insert(map, Zun::String8(key), value);
}

std::string name(Zun::String8 const& key) { return key.stdString(); }
// Reversing the stored hash again gives the number passed to at(), so at(7, "b") reads "7b", and
// at(9, "") just "9".
std::string name(Placed const& key) {
  return std::to_string(Zun::bitReverse(key.hash)) + key.text.stdString();
}
std::string name(Zun::AttributeId id) { return std::to_string(id); }

// The keys in iteration order; also checks that each member lies in the bucket of its reversed hash.
template <class Map>
std::vector<std::string> keys(Map const& map) {
  std::vector<std::string> out;
  for (typename Map::IteratorConst i(&map); i; i.advance()) {
    EXPECT_EQ(static_cast<unsigned>(i.bucket()), map.bucketOf(map.reversedHash(i->key())));
    out.push_back(name(i->key()));
  }
  // A member that the walk skips or visits twice shows here, even if each bucket was right.
  EXPECT_EQ(out.size(), map.members());
  return out;
}

// Iteration order of texts: ascending (reversed hash, key).
bool textBefore(Zun::String8 const& a, Zun::String8 const& b) {
  unsigned const ha = TextMap::reversedHash(a);
  unsigned const hb = TextMap::reversedHash(b);
  return ha < hb || (ha == hb && a < b);
}

std::vector<std::string> sortedNames(std::vector<Zun::String8> texts) {
  std::sort(texts.begin(), texts.end(), textBefore);
  std::vector<std::string> out;
  for (auto const& t : texts) out.push_back(name(t));
  return out;
}

std::vector<Zun::String8> texts(int n, char const* prefix = "key") {
  std::vector<Zun::String8> out;
  for (int i = 0; i < n; ++i) out.push_back(Zun::format("%s%d", prefix, i));
  return out;
}

// Two aliases below give this fixture two suite names with one leak check. In the tests, HashMap
// alone therefore means the fixture, and the map is written Zun::HashMap.
class HashMapTest : public testing::Test {
 protected:
  // Runs after the test body has returned and its maps, iterators and Ptrs are destroyed, so an
  // entry still alive has a reference that was not given back.
  void TearDown() override { EXPECT_EQ(live, 0) << "entries leaked"; }
};

using HashMap = HashMapTest;
using HashMapIterator = HashMapTest;

TEST_F(HashMap, LookupFindsOnlyAnEqualKey) {
  TextMap text;
  EXPECT_EQ(text["a"], nullptr);
  auto a = insert(text, "a");
  insert(text, "b");
  EXPECT_EQ(text["a"], a.ptr());
  EXPECT_EQ(text["c"], nullptr);

  // A chain holding only other keys of the same reversed hash.
  PlacedMap placed;
  auto x = insert(placed, at(5, "x"));
  insert(placed, at(5, "z"));
  // "y" sorts between the two members, so the search meets a smaller and a greater text under its
  // own hash and must still return null.
  EXPECT_EQ(placed[at(5, "y")], nullptr);
  EXPECT_EQ(placed[at(6, "x")], nullptr);
  EXPECT_EQ(placed[at(5, "x")], x.ptr());
}

TEST_F(HashMap, OrdersByReversedHashThenKey) {
  PlacedMap map;
  insert(map, at(7, "b"));
  insert(map, at(9, ""));
  insert(map, at(7, "a"));
  insert(map, at(3, "c"));
  insert(map, at(0xffffffffu, "a"));
  insert(map, at(0, "a"));
  // With a single bucket the order below would only show the sorting within one chain.
  EXPECT_GT(map.buckets(), 1u);
  EXPECT_EQ(keys(map), (std::vector<std::string>{"0a", "3c", "7a", "7b", "9", "4294967295a"}));
}

TEST_F(HashMap, OrderIsUnchangedByGrowth) {
  TextMap map;
  EXPECT_EQ(map.buckets(), 1u);
  std::vector<Zun::String8> all = texts(300);
  std::vector<Zun::String8> inserted;
  // Interleaved so that growth meets members inserted in no particular order.
  for (int step : {7, 3, 1}) {
    for (size_t i = 0; i < all.size(); i += step) {
      // The passes insert every seventh key, then every third, then the rest. Indexes such as 0
      // and 21 belong to more than one pass; skipping keys already present keeps them unique and
      // brings the total to 300.
      if (map[all[i]]) continue;
      insert(map, all[i]);
      inserted.push_back(all[i]);
      // Checked after each insertion, so a failure names the key whose insertion, or the growth it
      // set off, first broke the order.
      ASSERT_EQ(keys(map), sortedNames(inserted)) << "after inserting " << name(all[i]);
      ASSERT_TRUE(std::has_single_bit(map.buckets()));
    }
  }
  EXPECT_EQ(map.members(), 300u);
  EXPECT_GE(map.buckets(), 256u);
}

TEST_F(HashMap, CollidingKeysGrowIntoOneSortedChain) {
  PlacedMap map;
  std::vector<std::string> expected;
  // Inserted from "099" down to "000", so each new key belongs in front of the chain. The zero
  // padding makes text order agree with number order; unpadded, "10" would sort before "9". Equal
  // reversed hashes share a bucket at each table size, so growth cannot split the chain.
  for (int i = 99; i >= 0; --i) insert(map, at(42, Zun::format("%03d", i).charPtr()));
  for (int i = 0; i < 100; ++i) expected.push_back(name(at(42, Zun::format("%03d", i).charPtr())));
  EXPECT_EQ(keys(map), expected);
}

TEST_F(HashMap, InsertionAndRemovalMoveVersionAndCount) {
  TextMap map;
  unsigned const v0 = map.version();
  auto a = insert(map, "a", false);
  EXPECT_EQ(map.version(), v0 + 1);
  EXPECT_EQ(map.members(), 1u);

  // Overwriting a value is a store into the entry: the map does not change.
  map["a"]->value = true;
  EXPECT_EQ(map.version(), v0 + 1);
  EXPECT_EQ(map.members(), 1u);
  EXPECT_TRUE(a->value);

  map.deleteMember(a);
  EXPECT_NE(map.version(), v0 + 1);
  EXPECT_EQ(map.members(), 0u);
}

TEST_F(HashMap, EmptyTextIsAKey) {
  TextMap map;
  insert(map, "x");
  auto empty = insert(map, "");
  insert(map, "y");
  EXPECT_EQ(TextMap::reversedHash(""), Zun::bitReverse(Zun::String8().hash()));
  EXPECT_EQ(map[Zun::String8()], empty.ptr());
  EXPECT_EQ(keys(map), sortedNames({"x", "", "y"}));
}

TEST_F(HashMap, DeletingUnlinksAndReleases) {
  PlacedMap map;
  std::vector<Zun::Ptr<Record<Placed>>> e;
  for (char const* t : {"a", "b", "c", "d"}) e.push_back(insert(map, at(1, t)));  // one chain
  insert(map, at(2, "e"));

  // The chain goes from a b c d to a c d, then c d, then c, so each removal leaves other members
  // whose links must still be right.
  map.deleteMember(e[1]);  // inside the chain
  map.deleteMember(e[0]);  // its head
  map.deleteMember(e[3]);  // its tail
  EXPECT_EQ(keys(map), (std::vector<std::string>{"1c", "2e"}));
  EXPECT_EQ(map.members(), 2u);
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(e[i]->fwkHmNext(), nullptr);
    EXPECT_EQ(e[i]->references(), 1u) << "the map still holds " << i;
  }

  // A non-member is left alone; an unlinked entry may be inserted again.
  unsigned const version = map.version();
  map.deleteMember(e[1]);
  EXPECT_EQ(map.version(), version);
  EXPECT_EQ(map.members(), 2u);
  map.newMember(e[1], map.reversedHash(e[1]->key()));
  EXPECT_EQ(keys(map), (std::vector<std::string>{"1b", "1c", "2e"}));

  e.clear();
  // b, c and the entry at 2 remain, held by the map; a and d had e as their last holder and are
  // gone.
  EXPECT_EQ(live, 3);
}

TEST_F(HashMap, DestructionReleasesEveryMember) {
  Zun::Ptr<Record<Placed>> kept;
  {
    PlacedMap map;
    // Links are counted, so each member of a chain holds the next; 2000 of them test that
    // destruction takes a long chain apart.
    for (int i = 0; i < 2000; ++i) insert(map, at(9, Zun::format("%04d", i).charPtr()));  // one long chain
    for (unsigned i = 0; i < 64; ++i) insert(map, at(i << 26, "z"));
    // Taken from inside the chain, with 100 members before it and 1899 after. If its link were
    // still set after the map is gone, it would hold those 1899 alive.
    kept = map[at(9, "0100")];
    EXPECT_EQ(live, 2064);
  }
  EXPECT_EQ(live, 1);
  EXPECT_EQ(kept->fwkHmNext(), nullptr);
  EXPECT_EQ(kept->references(), 1u);
}

TEST_F(HashMap, KeyOperationsForTheFramework) {
  TextMap map;
  auto b = insert(map, "b");
  auto c = insert(map, "c");
  Zun::HashMapVTableGeneric const* vt = map.zunVTable();
  EXPECT_EQ(vt, map.zunVTable());
  EXPECT_EQ(vt->hash(b.ptr()), TextMap::reversedHash("b"));
  Zun::String8 const a = "a";
  Zun::String8 const bb = "b";
  EXPECT_TRUE(vt->keyEquals(&bb, b.ptr()));
  EXPECT_FALSE(vt->keyEquals(&a, b.ptr()));
  EXPECT_TRUE(vt->keyLessThan(&a, b.ptr()));
  EXPECT_FALSE(vt->keyLessThan(&bb, b.ptr()));
  EXPECT_TRUE(vt->keyLessThan(nullptr, b.ptr()));

  // setNext is a counted store.
  Zun::Ptr<Record<Zun::String8>> loose = new Record<Zun::String8>(Zun::String8("x"));
  vt->setNext(loose.ptr(), c.ptr());
  EXPECT_EQ(vt->next(loose.ptr()), c.ptr());
  // The three references are c, the map and the link of loose. Storing the same successor again
  // must not count it twice, and storing null gives the link's reference back.
  EXPECT_EQ(c->references(), 3u);
  vt->setNext(loose.ptr(), c.ptr());
  EXPECT_EQ(c->references(), 3u);
  vt->setNext(loose.ptr(), nullptr);
  EXPECT_EQ(c->references(), 2u);
}

TEST_F(HashMap, AttributeIdKeys) {
  IdMap map;
  std::vector<Zun::AttributeId> ids = {-1, 0, 1, 2, 259, 260, 0x7fffffff, -0x7fffffff - 1};
  for (auto id : ids) insert(map, id);
  std::sort(ids.begin(), ids.end(), [](auto a, auto b) {
    // No tie-break is needed, as reversal is one to one and the ids differ. Reversed, 1 becomes
    // 0x80000000 and 2 becomes 0x40000000, so 2 comes before 1; 0 is first and -1 last.
    return Zun::bitReverse(static_cast<unsigned>(a)) < Zun::bitReverse(static_cast<unsigned>(b));
  });
  std::vector<std::string> expected;
  for (auto id : ids) expected.push_back(name(id));
  EXPECT_EQ(keys(map), expected);
  EXPECT_EQ(map[260]->key(), 260);
  EXPECT_EQ(map[261], nullptr);

  IdMap::Iterator i(&map);  // at 0, the smallest reversed hash
  EXPECT_EQ(i->key(), 0);
  EXPECT_FALSE(i.hasBookmark());
  i.advance();
  // The second member is the smallest negative id, whose reversed hash is 1. It has a bookmark, so
  // being negative does not rule one out.
  EXPECT_TRUE(i.hasBookmark());
}

// An entity that is itself the member, keyed by its name.
struct Node : Zun::PtrInterface, Zun::HashMapLink<Node> {
  explicit Node(Zun::Name n) : name_(std::move(n)) { ++live; }
  ~Node() override { --live; }
  virtual Zun::Name name() const { return name_; }
  Zun::Name name_;
};
using NodeMap = Zun::HashMap<Node, Zun::Name, Node>;

TEST_F(HashMap, EntityKeyedByName) {
  NodeMap map;
  for (char const* n : {"", "etc", "var", "usr"}) {
    Zun::Ptr<Node> node = new Node(n);
    map.newMember(node, NodeMap::reversedHash(n));
  }
  ASSERT_NE(map[Zun::Name("var")], nullptr);
  EXPECT_EQ(map[Zun::Name("var")]->name(), "var");
  EXPECT_EQ(map[Zun::Name("opt")], nullptr);
  std::vector<std::string> order;
  for (NodeMap::IteratorConst i(&map); i; i.advance()) {
    order.push_back(i->name().stdString());
    EXPECT_EQ(i.hasBookmark(), !i->name().empty());
  }
  // The expected order comes from String8 hashes, so this also asks that a Name hashes and sorts
  // like the String8 of the same text.
  EXPECT_EQ(order, sortedNames({"", "etc", "var", "usr"}));
  NodeMap::IteratorConst found(&map, Zun::Name("etc"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name(), "etc");
}

TEST(HashMapDeathTest, InsertingALinkedEntryStops) {
  TextMap map;
  auto x = insert(map, "x");
  Zun::Ptr<Record<Zun::String8>> y = new Record<Zun::String8>(Zun::String8("y"));
  y->fwkHmNextIs(x.ptr());
  // The statement runs in a child process, so the map here gains no member. The message is matched
  // as a regular expression, hence the escaped parentheses and full stop.
  EXPECT_DEATH(map.newMember(y, TextMap::reversedHash("y")),
               "Zun/HashMap:333: : Assertion `t->fwkHmNext\\(\\) == 0' failed\\.");
  y->fwkHmNextIs(nullptr);
}

TEST_F(HashMapIterator, NullAndEmptyMapsAreAtTheEnd) {
  TextMap empty;
  std::vector<TextMap::IteratorConst> ends = {TextMap::IteratorConst(nullptr), TextMap::IteratorConst(&empty),
                                              TextMap::Iterator(nullptr), TextMap::TIterator(&empty),
                                              TextMap::IteratorConst(nullptr, Zun::String8("a")),
                                              TextMap::IteratorConst(&empty, Zun::String8("a"))};
  for (auto& i : ends) {
    EXPECT_FALSE(i);
    EXPECT_EQ(i.ptr(), nullptr);
    EXPECT_EQ(i.bucket(), -1);
    EXPECT_FALSE(i.hasBookmark());
    i.advance();  // stays at the end
    EXPECT_FALSE(i);
  }
}

TEST_F(HashMapIterator, HasBookmarkNeedsANonEmptyKey) {
  PlacedMap map;
  insert(map, at(1, ""));
  insert(map, at(2, "a"));
  PlacedMap::IteratorConst i(&map);
  EXPECT_FALSE(i.hasBookmark());
  i.advance();
  EXPECT_TRUE(i.hasBookmark());
  i.advance();
  EXPECT_FALSE(i.hasBookmark());

  TextMap text;
  insert(text, "");
  // Has to come before "k" is inserted: with one member, the iterator can stand only on the empty
  // key.
  EXPECT_FALSE(TextMap::Iterator(&text).hasBookmark());
  insert(text, "k");
  EXPECT_TRUE(TextMap::IteratorConst(&text, Zun::String8("k")).hasBookmark());
}

// Deletes the members at the positions that `doomed` picks as the walk reaches them.
template <class Iterator>
std::vector<std::string> walkDeleting(TextMap& map, bool (*doomed)(size_t)) {
  std::vector<std::string> visited;
  for (Iterator i(&map); i; i.advance()) {
    visited.push_back(name(i->key()));
    if (!doomed(visited.size() - 1)) continue;
    // Keeps the removed entry alive through deleteMember, but ends with the loop body, so at
    // advance() the iterator has to rely on what it holds itself.
    Zun::Ptr<Record<Zun::String8>> current = i.ptr();
    map.deleteMember(current);
    EXPECT_EQ(i->key(), Zun::String8(visited.back())) << "the removed entry stays readable";
  }
  return visited;
}

TEST_F(HashMapIterator, DeletingTheCurrentMemberVisitsEachOnce) {
  std::vector<Zun::String8> all = texts(60);
  TextMap map;
  for (auto const& k : all) insert(map, k);
  std::vector<std::string> const order = sortedNames(all);

  EXPECT_EQ(walkDeleting<TextMap::Iterator>(map, [](size_t n) { return n % 3 == 0; }), order);
  EXPECT_EQ(map.members(), 40u);
  std::vector<std::string> rest;
  for (size_t n = 0; n < order.size(); ++n) {
    if (n % 3) rest.push_back(order[n]);
  }
  EXPECT_EQ(keys(map), rest);
}

TEST_F(HashMapIterator, DeletingEveryMemberInTurn) {
  std::vector<Zun::String8> all = texts(40);
  TextMap map;
  for (auto const& k : all) insert(map, k);
  EXPECT_EQ(walkDeleting<TextMap::TIterator>(map, [](size_t) { return true; }), sortedNames(all));
  EXPECT_EQ(map.members(), 0u);
  EXPECT_EQ(live, 0);
}

TEST_F(HashMapIterator, DeletingTheNextMemberSkipsIt) {
  PlacedMap map;
  for (unsigned h : {10, 20, 30, 40}) insert(map, at(h, "a"));
  PlacedMap::Iterator i(&map);
  i.advance();  // at 20
  // Keeps the removed entry alive outside the map, so the walk has to step over a living entry
  // that is no longer a member.
  Zun::Ptr<Record<Placed>> next = map[at(30, "a")];
  map.deleteMember(next);
  i.advance();
  EXPECT_EQ(name(i->key()), "40a");
}

TEST_F(HashMapIterator, InsertedBehindIsNotVisitedAheadIs) {
  PlacedMap map;
  for (unsigned h : {10, 20, 30, 40}) insert(map, at(h, "m"));
  std::vector<std::string> visited;
  for (PlacedMap::IteratorConst i(&map); i; i.advance()) {
    visited.push_back(name(i->key()));
    if (visited.back() != "20m") continue;
    // The walk stands on 20m. 5z and 20a sort before it and are missed; 20z follows in the same
    // chain, 35m and 50 later. The last key has an empty text and so reads as the bare number.
    for (auto const& k : {at(5, "z"), at(20, "a"), at(20, "z"), at(35, "m"), at(50, "")}) insert(map, k);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"10m", "20m", "20z", "30m", "35m", "40m", "50"}));
}

TEST_F(HashMapIterator, InsertingWhileWalkingThroughGrowth) {
  TextMap map;
  for (auto const& k : texts(8)) insert(map, k);
  std::vector<Zun::String8> expected = texts(8);
  std::vector<std::string> visited;
  int added = 0;
  for (TextMap::IteratorConst i(&map); i; i.advance()) {
    Zun::String8 const current = i->key();
    visited.push_back(name(current));
    // New keys can land ahead and would keep feeding the walk; the limit of 200 makes it end.
    for (int n = 0; n < 3 && added < 200; ++n) {
      Zun::String8 const k = Zun::format("new%d", added++);
      insert(map, k);
      if (textBefore(current, k)) expected.push_back(k);
    }
  }
  EXPECT_GT(map.buckets(), 16u);
  EXPECT_EQ(visited, sortedNames(expected));
}

TEST_F(HashMapIterator, PositionedAtAKeyIsALowerBound) {
  PlacedMap map;
  for (auto const& k : {at(10, "a"), at(20, "a"), at(20, "c"), at(30, "a")}) insert(map, k);
  struct Case {
    Placed key;
    char const* expected;  // null: at the end
  } const cases[] = {
      {at(20, "c"), "20c"}, {at(20, "b"), "20c"}, {at(15, "x"), "20a"}, {at(0, ""), "10a"},
      {at(20, ""), "20a"},  {at(30, "b"), nullptr}, {at(0xffffffffu, ""), nullptr},
  };
  // The hash decides before the text: (15, "x") lies between the chains and gives 20a. Under 20,
  // "b" is missing and gives the next text, 20c, while the empty text sorts before "a". (30, "b")
  // follows the last member, so the iterator is at the end.
  for (auto const& c : cases) {
    PlacedMap::IteratorConst i(&map, c.key);
    if (c.expected) {
      ASSERT_TRUE(i) << name(c.key);
      EXPECT_EQ(name(i->key()), c.expected) << name(c.key);
      EXPECT_EQ(i.bucket(), static_cast<int>(map.bucketOf(map.reversedHash(i->key()))));
    } else {
      EXPECT_FALSE(i) << name(c.key);
      EXPECT_EQ(i.bucket(), -1);
    }
  }
}

TEST_F(HashMapIterator, ResumesFromASavedKeyAcrossBuckets) {
  std::vector<Zun::String8> all = texts(100);
  TextMap map;
  for (auto const& k : all) insert(map, k);
  std::vector<std::string> const order = sortedNames(all);
  // Every member as a saved key, once present and once removed meanwhile: the
  // walk from it goes on with the rest of the order.
  for (size_t n = 0; n < order.size(); n += 7) {
    Zun::String8 const saved(order[n]);
    std::vector<std::string> rest;
    for (TextMap::IteratorConst i(&map, saved); i; i.advance()) rest.push_back(name(i->key()));
    EXPECT_EQ(rest, std::vector<std::string>(order.begin() + n, order.end()));

    Zun::Ptr<Record<Zun::String8>> removed = map[saved];
    map.deleteMember(removed);
    rest.clear();
    for (TextMap::IteratorConst i(&map, saved); i; i.advance()) rest.push_back(name(i->key()));
    EXPECT_EQ(rest, std::vector<std::string>(order.begin() + n + 1, order.end()));
    // Put back so that the next round starts from all 100 members again.
    map.newMember(removed, map.reversedHash(saved));
  }
}

}  // namespace
