// The collection attributes of the core unit, from the entity's side: setting, removing and notifying keys,
// the storage's order, and the empty key. Both collections run every case.
#include <varnel/Varnel.h>

#include <Zun/Bits>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "observer_support.h"

namespace {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyStatus;
using Zun::AttributeId;
using Zun::Ptr;
using Zun::String8;
using Calls = std::vector<std::string>;

// What an observer is told, in order: "<who> <key>=<value or absent as the entity holds it then>",
// "<who> immediate", "<who> whole", "<who> exception <id>".
template <class X>
struct Recorder : X::Notifiee {
  // Both observers of a test write to one log, held by reference, so it must outlive them.
  Recorder(std::string who, Calls& log) : who(std::move(who)), log(log) {}

  // Logs before running the action, so the lines of changes made inside the action follow this
  // one. A present false key gives "A k=0" and a missing one "A k=absent"; value is not looked at
  // when present is false.
  void keyed(String8 const& key, bool present, bool value) {
    log.push_back(who + " " + key.stdString() + "=" + (present ? (value ? "1" : "0") : "absent"));
    if (action) action(key);
  }
  void onNotificationException(AttributeId id) override {
    log.push_back(who + " exception " + std::to_string(id));
  }

  std::string who;
  Calls& log;
  // Empty unless a test sets it. Whatever it throws leaves the observer's handler, which is how
  // the tests provoke onNotificationException.
  std::function<void(String8 const&)> action;
};

struct StageRecorder : Recorder<RedundancyStatus> {
  using Recorder::Recorder;
  // Looks the key up again when called instead of trusting what triggered the call. A null member
  // means absent, which must stay distinct from a member that holds false.
  void onSwitchoverStage(String8 key) override {
    auto const* member = notifier()->switchoverStageMap()[key];
    keyed(key, member, member && member->value());
  }
  // No expected log holds an "immediate" or "whole" line, so a call to either of these handlers
  // makes the exact comparisons fail.
  void onSwitchoverStagezunImmediate() override { log.push_back(who + " immediate"); }
  void onSwitchoverStage() override { log.push_back(who + " whole"); }
};

struct MountsRecorder : Recorder<LocalCellStatus> {
  using Recorder::Recorder;
  void onWritableMounts(String8 key) override {
    auto const* member = notifier()->writableMountsMap()[key];
    keyed(key, member, member && member->value());
  }
  void onWritableMountszunImmediate() override { log.push_back(who + " immediate"); }
  void onWritableMounts() override { log.push_back(who + " whole"); }
};

// A key from any text the tests hold.
struct Key {
  // The constructors are implicit so that a literal, a std::string or a String8 can all be passed
  // where a Key is taken. The conversion operator then hands the text on to the entity.
  Key(char const* k) : text(k) {}
  Key(std::string const& k) : text(k) {}
  Key(String8 k) : text(std::move(k)) {}
  operator String8 const&() const { return text; }
  String8 text;
};

// The members of one collection, under common names.
struct SwitchoverStage {
  using X = RedundancyStatus;
  using Map = X::ZunSwitchoverStageMap;
  using Record = X::ZunSwitchoverStage;
  using Observer = StageRecorder;
  // The id that onNotificationException is expected to receive when an observer of this collection
  // throws; the other collection has 259.
  static constexpr AttributeId id = 260;
  static Ptr<X> make() { return Redundancy::redundancyStatusFactory("status"); }
  static void set(X& x, Key key, bool value) { x.switchoverStageIs(key, value); }
  static bool get(X const& x, Key key) { return x.switchoverStage(key); }
  static bool del(X& x, Key key) { return x.switchoverStageDel(key); }
  // Takes the iterator by reference and returns the removed value, as removal by key does. False
  // therefore means either that nothing was removed or that the member held false.
  static bool del(X& x, Map::Iterator& i) { return x.switchoverStageDel(i); }
  static void delAll(X& x) { x.switchoverStageDelAll(); }
  static void notify(X& x, Key key) { x.switchoverStageNotify(key); }
  static Ptr<Record> create(X& x, Key key, bool value) { return x.newSwitchoverStage(key, value); }
  static Map const& map(X const& x) { return x.switchoverStageMap(); }
  static Map::Iterator iterator(X& x) { return x.switchoverStageIterator(); }
};

struct WritableMounts {
  using X = LocalCellStatus;
  using Map = X::ZunWritableMountsMap;
  using Record = X::ZunWritableMounts;
  using Observer = MountsRecorder;
  static constexpr AttributeId id = 259;
  static Ptr<X> make() { return Redundancy::localCellStatusFactory("cell"); }
  static void set(X& x, Key key, bool value) { x.writableMountsIs(key, value); }
  static bool get(X const& x, Key key) { return x.writableMounts(key); }
  static bool del(X& x, Key key) { return x.writableMountsDel(key); }
  static bool del(X& x, Map::Iterator& i) { return x.writableMountsDel(i); }
  static void delAll(X& x) { x.writableMountsDelAll(); }
  static void notify(X& x, Key key) { x.writableMountsNotify(key); }
  static Ptr<Record> create(X& x, Key key, bool value) { return x.newWritableMounts(key, value); }
  static Map const& map(X const& x) { return x.writableMountsMap(); }
  static Map::Iterator iterator(X& x) { return x.writableMountsIterator(); }
};

// Where a key falls in iteration order.
std::tuple<unsigned, std::string> place(std::string const& key) {
  // Ordered by reversed hash first; the text decides only between equal hashes. Reversing makes
  // the lowest bit the highest, so a key with hash 2 comes before one with hash 1.
  return {Zun::bitReverse(String8(key).hash()), key};
}

std::vector<std::string> inIterationOrder(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end(), [](auto const& a, auto const& b) { return place(a) < place(b); });
  return keys;
}

// Observers A and B, in that order, on a fresh entity.
template <class C>
class Collection : public ::testing::Test {
 protected:
  using X = typename C::X;

  // The members are already initialized when this body runs. Linking a before b is what makes A's
  // line come before B's in every expected log.
  Collection() {
    for (auto const& o : {a, b}) {
      observe(o, x);
    }
  }

  // The keys as a walk over the map meets them.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (typename C::Map::IteratorConst i(&C::map(*x)); i; i.advance()) out.push_back(i->key().stdString());
    return out;
  }
  // What the observers were told since the last call.
  Calls taken() { return std::exchange(log, {}); }
  // The observers' lines for one key, A's first.
  static Calls both(std::string const& line) { return {"A " + line, "B " + line}; }
  // Keeps the two lines of one key together: {"k=1", "j=0"} becomes A k=1, B k=1, A j=0, B j=0.
  // This matches a collection that tells every observer about one key before going on to the next.
  static Calls each(std::vector<std::string> const& lines) {
    Calls out;
    for (auto const& l : lines) {
      for (auto const& one : both(l)) out.push_back(one);
    }
    return out;
  }

  // The declaration order matters: log comes before a and b because they take a reference to it,
  // and it is destroyed after they are released.
  Ptr<X> x = C::make();
  Calls log;
  Ptr<typename C::Observer> a = new typename C::Observer("A", log);
  Ptr<typename C::Observer> b = new typename C::Observer("B", log);
};

using Collections = ::testing::Types<SwitchoverStage, WritableMounts>;
TYPED_TEST_SUITE(Collection, Collections);

TYPED_TEST(Collection, SettingNotifiesTheKeyToEveryObserverAndAnEqualValueToNobody) {
  using C = TypeParam;
  // The base class depends on the template parameter, so its members are found only through
  // this->.
  auto& x = *this->x;
  auto const& map = C::map(x);
  EXPECT_EQ(map.members(), 0u);
  EXPECT_EQ(map.buckets(), 1u);
  EXPECT_FALSE(C::get(x, "k"));

  C::set(x, "k", true);
  EXPECT_EQ(this->taken(), this->both("k=1"));
  EXPECT_TRUE(C::get(x, "k"));
  EXPECT_EQ(map.members(), 1u);
  // Taken after the insertion, so it serves as the mark for both later checks: an overwrite leaves
  // it alone and a second key moves it.
  unsigned const version = map.version();

  C::set(x, "k", true);
  EXPECT_TRUE(this->taken().empty());

  // Overwritten in place: neither the count nor the version moves.
  C::set(x, "k", false);
  EXPECT_EQ(this->taken(), this->both("k=0"));
  EXPECT_FALSE(C::get(x, "k"));
  EXPECT_EQ(map.members(), 1u);
  EXPECT_EQ(map.version(), version);

  // A new key stored false is a member all the same.
  C::set(x, "j", false);
  // A missing key already reads as false, so comparing values alone would treat this set as no
  // change. Presence has to count as well.
  EXPECT_EQ(this->taken(), this->both("j=0"));
  EXPECT_EQ(map.members(), 2u);
  EXPECT_NE(map.version(), version);
}

TYPED_TEST(Collection, RemovingAKeyNotifiesItAbsentAndReturnsItsValue) {
  using C = TypeParam;
  auto& x = *this->x;
  // Removing a missing key returns false and tells nobody, so the return value alone cannot tell
  // this from removing a stored false.
  EXPECT_FALSE(C::del(x, "k"));
  EXPECT_TRUE(this->taken().empty());

  C::set(x, "k", true);
  C::set(x, "j", false);
  this->taken();
  EXPECT_TRUE(C::del(x, "k"));
  EXPECT_EQ(this->taken(), this->both("k=absent"));
  EXPECT_FALSE(C::del(x, "j"));  // present with false: removed and notified, and false comes back
  EXPECT_EQ(this->taken(), this->both("j=absent"));
  EXPECT_EQ(C::map(x).members(), 0u);
  EXPECT_FALSE(C::del(x, "k"));
  EXPECT_TRUE(this->taken().empty());
}

TYPED_TEST(Collection, RemovingThroughAnIteratorLeavesItOnTheRemovedMember) {
  using C = TypeParam;
  auto& x = *this->x;
  for (char const* k : {"a", "b", "c", "d"}) C::set(x, k, true);
  // The order hangs on the hashes, so the test reads it from the map and speaks of positions, not
  // of particular letters.
  std::vector<std::string> const order = this->keys();
  this->taken();

  auto i = C::iterator(x);
  EXPECT_TRUE(C::del(x, i));
  EXPECT_EQ(this->taken(), this->both(order[0] + "=absent"));
  EXPECT_EQ(i->key(), order[0].c_str());
  // No longer a member: nothing is removed or notified a second time.
  EXPECT_FALSE(C::del(x, i));
  EXPECT_TRUE(this->taken().empty());

  // Advancing from a removed member still finds its successor. Next, order[2] is removed while the
  // iterator stands on order[1], so the following step must land on order[3].
  i.advance();
  EXPECT_EQ(i->key(), order[1].c_str());
  C::del(x, order[2]);
  i.advance();
  EXPECT_EQ(i->key(), order[3].c_str());
  i.advance();
  EXPECT_FALSE(i);
  this->taken();
  EXPECT_FALSE(C::del(x, i));  // at the end
  EXPECT_TRUE(this->taken().empty());
  EXPECT_EQ(this->keys(), (std::vector<std::string>{order[1], order[3]}));

  // A member of another entity's collection is not this one's to remove.
  auto other = C::make();
  C::set(*other, order[1], true);
  auto j = C::iterator(*other);
  // Both collections hold the key order[1], yet nothing goes from either: what counts is the
  // record the iterator stands on, not its text.
  EXPECT_FALSE(C::del(x, j));
  EXPECT_TRUE(this->taken().empty());
  EXPECT_EQ(C::map(*other).members(), 1u);
  EXPECT_EQ(C::map(x).members(), 2u);
}

TYPED_TEST(Collection, RemovingAllNotifiesEveryKeyOnceInIterationOrder) {
  using C = TypeParam;
  auto& x = *this->x;
  C::delAll(x);
  EXPECT_TRUE(this->taken().empty());

  std::vector<std::string> keys;
  for (int k = 0; k < 20; ++k) keys.push_back("key" + std::to_string(k));
  // key0 to key9 have four characters and are stored true; key10 to key19 have five and are stored
  // false. Members holding false must be notified as removed too.
  for (auto const& k : keys) C::set(x, k, k.size() % 2 == 0);
  this->taken();
  std::vector<std::string> lines;
  for (auto const& k : inIterationOrder(keys)) lines.push_back(k + "=absent");
  C::delAll(x);
  EXPECT_EQ(this->taken(), this->each(lines));
  EXPECT_EQ(C::map(x).members(), 0u);
}

// An observer changes the collection while every key is being removed: what it adds ahead of the walk
// goes as well, what it adds behind stays, and what it removes is not met again.
TYPED_TEST(Collection, RemovingAllWhileAnObserverChangesTheCollection) {
  using C = TypeParam;
  auto& x = *this->x;
  for (char const* k : {"a", "b", "c"}) C::set(x, k, true);
  std::vector<std::string> const order = this->keys();
  std::string behind, ahead;
  // Tries x0, x1 and so on until one name sorts before the first member and one after the second.
  // The positions come from the hash, so suitable names have to be searched for.
  for (int n = 0; behind.empty() || ahead.empty(); ++n) {
    std::string const k = std::to_string(n).insert(0, 1, 'x');
    if (behind.empty() && place(k) < place(order[0])) behind = k;
    if (ahead.empty() && place(order[1]) < place(k)) ahead = k;
  }
  this->taken();

  bool acted = false;
  this->a->action = [&](String8 const&) {
    // The changes below notify A again and so re-enter this action. Only the first call may act,
    // or it would repeat its changes from within itself.
    if (std::exchange(acted, true)) return;
    C::del(x, order[2]);
    C::set(x, behind, true);
    C::set(x, ahead, true);
  };
  C::delAll(x);
  // A acts while hearing of order[0], so both observers hear the three nested changes before B
  // hears of order[0]. The walk then meets order[1] and the added key ahead; order[2] is already
  // gone and the key behind is never reached.
  Calls want = {"A " + order[0] + "=absent"};
  for (std::string const& line : {order[2] + "=absent", behind + "=1", ahead + "=1"}) {
    for (auto const& one : this->both(line)) want.push_back(one);
  }
  want.push_back("B " + order[0] + "=absent");
  for (auto const& one : this->each({order[1] + "=absent", ahead + "=absent"})) want.push_back(one);
  EXPECT_EQ(this->taken(), want);
  EXPECT_EQ(this->keys(), std::vector<std::string>{behind});
}

TYPED_TEST(Collection, MembersAreWalkedByReversedHashThenKeyWhateverTheBuckets) {
  using C = TypeParam;
  auto& x = *this->x;
  std::vector<std::string> keys = {""};
  for (int k = 0; k < 64; ++k) keys.push_back("/mnt/" + std::to_string(k));
  // Inserted back to front, so that agreement with the expected order cannot come from the order
  // of insertion. The 65 keys also make the map grow beyond its first bucket.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) C::set(x, *k, true);
  EXPECT_GT(C::map(x).buckets(), 1u);
  EXPECT_EQ(this->keys(), inIterationOrder(keys));
}

TYPED_TEST(Collection, TheEmptyTextIsAKeyLikeAnyOther) {
  using C = TypeParam;
  auto& x = *this->x;
  // A default String8 and the literal "" must name the same member, as the two reads below check.
  // The log line has nothing before the equals sign: "A =1".
  C::set(x, String8(), true);
  EXPECT_EQ(this->taken(), this->both("=1"));
  EXPECT_TRUE(C::get(x, ""));
  EXPECT_TRUE(C::get(x, String8()));
  for (char const* k : {"p", "q", "r"}) C::set(x, k, false);
  std::vector<std::string> const order = inIterationOrder({"", "p", "q", "r"});
  EXPECT_EQ(this->keys(), order);

  // A walk standing on it goes on from its place once it is removed.
  typename C::Map::IteratorConst at(&C::map(x), String8(""));
  ASSERT_TRUE(at);
  EXPECT_TRUE(at->key().empty());
  C::set(x, "", false);
  EXPECT_FALSE(C::get(x, ""));
  this->taken();
  // False is the value stored just above, not a sign of failure; the notification shows that the
  // member was removed.
  EXPECT_FALSE(C::del(x, ""));
  EXPECT_EQ(this->taken(), this->both("=absent"));
  at.advance();
  auto const next = std::find(order.begin(), order.end(), "") + 1;
  // The empty key may sort last among the four, in which case the iterator must be at its end;
  // "end" stands for that on both sides.
  EXPECT_EQ(at ? at->key().stdString() : "end", next == order.end() ? "end" : *next);

  EXPECT_TRUE(C::create(x, "", true));
  EXPECT_TRUE(C::get(x, ""));
  EXPECT_TRUE(this->taken().empty());
}

TYPED_TEST(Collection, AnObserversErrorGoesToThatObserverAndTheOthersAreStillCalled) {
  using C = TypeParam;
  auto& x = *this->x;
  this->a->action = [](String8 const&) { throw std::runtime_error("refused"); };
  C::set(x, "k", true);
  std::string const id = std::to_string(C::id);
  // A's failure is reported to A before B is called, and B still gets its own line. The reads that
  // follow show that the change itself stands.
  EXPECT_EQ(this->taken(), (Calls{"A k=1", "A exception " + id, "B k=1"}));
  EXPECT_TRUE(C::get(x, "k"));
  EXPECT_TRUE(C::del(x, "k"));
  EXPECT_EQ(this->taken(), (Calls{"A k=absent", "A exception " + id, "B k=absent"}));
  EXPECT_EQ(C::map(x).members(), 0u);
}

TYPED_TEST(Collection, NotifyTellsTheKeyAsItStands) {
  using C = TypeParam;
  auto& x = *this->x;
  C::set(x, "k", true);
  this->taken();
  C::notify(x, "k");
  // Notifying a key that is not in the map tells observers it is absent and does not create it;
  // the count stays at 1.
  C::notify(x, "none");
  EXPECT_EQ(this->taken(), this->each({"k=1", "none=absent"}));
  EXPECT_EQ(C::map(x).members(), 1u);
}

TYPED_TEST(Collection, ANewRecordIsLinkedUnnotifiedAndAPresentKeyIsRefused) {
  using C = TypeParam;
  auto& x = *this->x;
  Ptr<typename C::Record> const r = C::create(x, "k", true);
  EXPECT_TRUE(this->taken().empty());
  EXPECT_EQ(r->key(), "k");
  EXPECT_TRUE(r->value());
  EXPECT_EQ(r->references(), 2u);  // the map's and ours
  EXPECT_EQ(C::map(x)["k"], r.ptr());
  try {
    // The refusal must leave the first record linked with its value true, which the checks after
    // the catch confirm.
    C::create(x, "k", false);
    ADD_FAILURE() << "a second record for one key";
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "collection key already present");
  }
  EXPECT_EQ(C::map(x).members(), 1u);
  EXPECT_TRUE(C::get(x, "k"));
}

TYPED_TEST(Collection, TheEntityReleasesItsMembersWhenItGoes) {
  using C = TypeParam;
  auto y = C::make();
  std::vector<Ptr<typename C::Record>> kept;
  for (char const* k : {"a", "b", "c", "d", "e"}) kept.push_back(C::create(*y, k, true));
  y = nullptr;
  for (auto const& r : kept) {
    // Only the vector's reference is left, so the entity gave up its own. The link is cleared too,
    // since a kept record must not point at a neighbour that may be gone.
    EXPECT_EQ(r->references(), 1u) << r->key().stdString();
    EXPECT_EQ(r->fwkHmNext(), nullptr) << r->key().stdString();
  }
}

}  // namespace
