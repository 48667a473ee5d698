// The collection attributes through the generic interface: the operations on single keys, their refusals,
// the walks over the members and the per-key reports to the interface's listeners. Both collections run
// every case, and so does the configuration root's.
#include "observer_support.h"
#include "varnel_refusal.h"

#include <varnel/ConfigRoot.h>
#include <varnel/Varnel.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Redundancy::LocalCellStatus;
using Redundancy::RedundancyStatus;
using Zun::AttributeId;
using Zun::GenericIf;
using Zun::Ptr;
using Zun::String8;
using Strings = std::vector<std::string>;

Ptr<GenericIf> text(char const* key) { return Zun::builtinGenericIf(String8(key), false); }
Ptr<GenericIf> boolIf(bool v) { return Zun::builtinGenericIf(v, false); }

// "<text form>" of a generic interface, with " const" when it is const; "null" for none.
std::string form(Ptr<GenericIf const> const& g) {
  return g ? g->strRep().stdString() + (g->isConst() ? " const" : "") : "null";
}

// The keys and values a walk meets from where it stands, as "key=value".
Strings walked(GenericIf::AttributeIteratorConst i) {
  Strings out;
  for (; i; ++i) out.push_back(form(i.key()) + "=" + form(i.value()));
  return out;
}

struct SwitchoverStage {
  using X = RedundancyStatus;
  static constexpr AttributeId id = 260;
  static constexpr char const* name = "switchoverStage";
  static constexpr char const* typeName = "RedundancyStatus";
  static Ptr<X> make() { return Redundancy::redundancyStatusFactory("status"); }
  static void set(X& x, char const* key, bool value) { x.switchoverStageIs(key, value); }
  static bool get(X const& x, char const* key) { return x.switchoverStage(key); }
  static auto const& map(X const& x) { return x.switchoverStageMap(); }
  static void keyless(X::GenericIf_& g) { g.onSwitchoverStage(); }
  static void keyed(X::GenericIf_::GenericIf_Adapter_& a, char const* key) { a.onSwitchoverStage(key); }
  static void keyless(X::GenericIf_::GenericIf_Adapter_& a) { a.onSwitchoverStage(); }
  static void immediate(X::GenericIf_::GenericIf_Adapter_& a) { a.onSwitchoverStagezunImmediate(); }
  struct Observer : X::Notifiee {
    void onSwitchoverStage(String8) override { ++calls; }
    int calls = 0;
  };
};

struct WritableMounts {
  using X = LocalCellStatus;
  static constexpr AttributeId id = 259;
  static constexpr char const* name = "writableMounts";
  static constexpr char const* typeName = "LocalCellStatus";
  static Ptr<X> make() { return Redundancy::localCellStatusFactory("cell"); }
  static void set(X& x, char const* key, bool value) { x.writableMountsIs(key, value); }
  static bool get(X const& x, char const* key) { return x.writableMounts(key); }
  static auto const& map(X const& x) { return x.writableMountsMap(); }
  static void keyless(X::GenericIf_& g) { g.onWritableMounts(); }
  static void keyed(X::GenericIf_::GenericIf_Adapter_& a, char const* key) { a.onWritableMounts(key); }
  static void keyless(X::GenericIf_::GenericIf_Adapter_& a) { a.onWritableMounts(); }
  static void immediate(X::GenericIf_::GenericIf_Adapter_& a) { a.onWritableMountszunImmediate(); }
  struct Observer : X::Notifiee {
    void onWritableMounts(String8) override { ++calls; }
    int calls = 0;
  };
};

struct Root {
  using X = Varnel::ConfigRoot;
  static constexpr AttributeId id = 258;
  static constexpr char const* name = "root";
  static constexpr char const* typeName = "ConfigRoot";
  static Ptr<X> make() { return Varnel::configRootFactory("cfg"); }
  static void set(X& x, char const* key, bool value) { x.rootIs(key, value); }
  static bool get(X const& x, char const* key) { return x.root(key); }
  static auto const& map(X const& x) { return x.rootMap(); }
  static void keyless(X::GenericIf_& g) { g.onRoot(); }
  static void keyed(X::GenericIf_::GenericIf_Adapter_& a, char const* key) { a.onRoot(key); }
  static void keyless(X::GenericIf_::GenericIf_Adapter_& a) { a.onRoot(); }
  static void immediate(X::GenericIf_::GenericIf_Adapter_& a) { a.onRootzunImmediate(); }
  struct Observer : X::Notifiee {
    void onRoot(String8) override { ++calls; }
    int calls = 0;
  };
};

// An entity with one observer and two interfaces over it, g and its const twin c. What g reports goes to
// reports: "<id>" for a change of the attribute, "<id> <key's form>" for a change of one key.
template <class C>
class CollectionIf : public ::testing::Test {
 protected:
  using X = typename C::X;

  CollectionIf() {
    observe(observer, x);
    g->attributeListenerIs([this](GenericIf&, AttributeId id) { reports.push_back(std::to_string(id)); });
    g->keyedAttributeListenerIs([this](GenericIf&, AttributeId id, Ptr<GenericIf const> const& key) {
      reports.push_back(std::to_string(id) + " " + form(key));
    });
  }

  std::string op(Ptr<GenericIf> const& on, unsigned opId, Ptr<GenericIf const> index = nullptr,
                 Ptr<GenericIf> value = nullptr) {
    return form(on->attributeOp({C::id, opId}, index, value));
  }
  typename X::GenericIf_& typed() { return *dynamic_cast<typename X::GenericIf_*>(g.ptr()); }
  typename X::GenericIf_::GenericIf_Adapter_& adapter() {
    return static_cast<typename X::GenericIf_::GenericIf_Adapter_&>(*typed().zunAdapter());
  }
  Strings taken() { return std::exchange(reports, {}); }
  std::string id(std::string const& rest = "") const { return std::to_string(C::id) + rest; }

  Ptr<X> x = C::make();
  Ptr<typename C::Observer> observer = new typename C::Observer;
  Ptr<GenericIf> g = X::_fwkType()->genericIf_(x.ptr(), false);
  Ptr<GenericIf> c = X::_fwkType()->genericIf_(x.ptr(), true);
  Strings reports;
};

using Collections = ::testing::Types<SwitchoverStage, WritableMounts, Root>;
TYPED_TEST_SUITE(CollectionIf, Collections);

TYPED_TEST(CollectionIf, OperationsReadTestCountSetAndRemoveSingleKeys) {
  using C = TypeParam;
  auto const& g = this->g;
  EXPECT_EQ(g->attributeId(C::name), C::id);
  EXPECT_EQ(this->op(g, 1), "0");

  EXPECT_EQ(this->op(g, 128, text("a"), boolIf(true)), "null");
  EXPECT_TRUE(C::get(*this->x, "a"));
  EXPECT_EQ(this->observer->calls, 1);
  EXPECT_EQ(this->taken(), Strings{this->id(" 'a'")});
  EXPECT_EQ(this->op(g, 3, text("a")), "true");
  EXPECT_EQ(this->op(g, 1), "1");
  EXPECT_EQ(this->op(g, 0, text("a")), "true");
  EXPECT_EQ(this->op(g, 0, text("b")), "false");
  EXPECT_EQ(this->op(g, 3, text("b")), "false");

  // Overwriting in place leaves the change counter; an equal value changes nothing at all.
  std::string const version = this->op(g, 2);
  EXPECT_EQ(version, std::to_string(C::map(*this->x).version()));
  EXPECT_EQ(this->op(g, 128, text("a"), boolIf(true)), "null");
  EXPECT_EQ(this->observer->calls, 1);
  EXPECT_EQ(this->op(g, 128, text("a"), boolIf(false)), "null");
  EXPECT_EQ(this->op(g, 2), version);
  EXPECT_EQ(this->op(g, 0, text("a")), "false");
  EXPECT_EQ(this->op(g, 3, text("a")), "true");

  EXPECT_EQ(this->op(g, 129, text("a")), "false");  // the value it had
  EXPECT_EQ(this->op(g, 129, text("a")), "false");  // absent: nothing happens
  EXPECT_EQ(this->observer->calls, 3);
  EXPECT_EQ(this->op(g, 1), "0");
  EXPECT_NE(this->op(g, 2), version);
  EXPECT_EQ(this->op(g, 128, text(""), boolIf(true)), "null");
  EXPECT_EQ(this->op(g, 129, text("")), "true");
  this->taken();

  // Every result carries the interface's const flag; an index is not looked at where none is used.
  C::set(*this->x, "k", true);
  for (unsigned opId : {0u, 3u}) EXPECT_EQ(this->op(this->c, opId, text("k")), "true const");
  EXPECT_EQ(this->op(this->c, 1, text("k")), "1 const");
  EXPECT_EQ(this->op(this->c, 2, boolIf(true)), this->op(g, 2) + " const");
}

TYPED_TEST(CollectionIf, RefusalsComeInTheirOrderAndChangeNothing) {
  using C = TypeParam;
  C::set(*this->x, "k", true);
  this->taken();
  auto const& g = this->g;
  auto const& c = this->c;
  Ptr<GenericIf> const k = text("k");
  Ptr<GenericIf> const on = boolIf(false);
  std::string const name = C::name;
  std::string const constError = "const: attempting to modify a const instance";
  struct Case {
    Ptr<GenericIf> g;
    GenericIf::AttributeOp::OpId op;
    Ptr<GenericIf> index, value;
    std::string want;
  } const cases[] = {
      // A const interface refuses 128 to 255 before it looks at the key.
      {c, 128, nullptr, nullptr, constError},
      {c, 129, k, nullptr, constError},
      {c, 200, nullptr, nullptr, constError},
      {c, 255, k, on, constError},
      {c, 256, nullptr, nullptr, "not supported 256: " + name},
      {c, 4, k, nullptr, "not supported 4: " + name},
      // The key comes as a text in the index.
      {g, 0, nullptr, nullptr, "type: zun_index"},
      {g, 3, nullptr, nullptr, "type: zun_index"},
      {g, 128, nullptr, on, "type: zun_index"},
      {g, 129, nullptr, nullptr, "type: zun_index"},
      {g, 0, on, nullptr, "type: bool false given where String8 is wanted"},
      {g, 129, Zun::builtinGenericIf(1u, false), nullptr,
       "type: unsigned int 1 given where String8 is wanted"},
      // A write needs a boolean value.
      {g, 128, k, nullptr, "type: " + name},
      {g, 128, k, text("true"), "type: String8 'true' given where bool is wanted"},
      // Any other operation, whatever the arguments.
      {g, 4, k, on, "not supported 4: " + name},
      {g, 127, nullptr, nullptr, "not supported 127: " + name},
      {g, 130, k, on, "not supported 130: " + name},
      {g, 255, k, on, "not supported 255: " + name},
      {g, 256, k, on, "not supported 256: " + name},
  };
  for (Case const& t : cases) {
    EXPECT_EQ(refusal([&] { t.g->attributeOp({C::id, t.op}, t.index, t.value); }), t.want)
        << t.op << (t.g->isConst() ? " const" : "");
  }
  EXPECT_TRUE(C::get(*this->x, "k"));
  EXPECT_EQ(C::map(*this->x).members(), 1u);
  EXPECT_EQ(this->observer->calls, 1);
  EXPECT_TRUE(this->reports.empty());

  // Over no entity: the type's error once the arguments have passed.
  Ptr<GenericIf> const none = TypeParam::X::_fwkType()->genericIf_(nullptr, false);
  std::string const typeError = std::string("type: ") + C::typeName;
  EXPECT_EQ(refusal([&] { none->attributeOp({C::id, 1}, nullptr, nullptr); }), typeError);
  EXPECT_EQ(refusal([&] { none->attributeOp({C::id, 0}, k, nullptr); }), typeError);
  EXPECT_EQ(refusal([&] { none->attributeOp({C::id, 128}, k, on); }), typeError);
  EXPECT_EQ(refusal([&] { none->attributeOp({C::id, 0}, nullptr, nullptr); }), "type: zun_index");
  EXPECT_EQ(refusal([&] { none->attributeIteratorConst(C::id); }), typeError);
}

TYPED_TEST(CollectionIf, AWalkMeetsEveryMemberInTheCollectionsOrder) {
  using C = TypeParam;
  auto& x = *this->x;
  EXPECT_TRUE(walked(this->g->attributeIteratorConst(C::id)).empty());
  for (char const* key : {"a", "b", "c", "d", ""}) C::set(x, key, key[0] != 'b');
  Strings want;
  for (typename std::remove_cvref_t<decltype(C::map(x))>::IteratorConst i(&C::map(x)); i; i.advance()) {
    want.push_back(form(Zun::builtinGenericIf(i->key(), true)) + "=" + (i->value() ? "true" : "false"));
  }
  EXPECT_EQ(walked(this->g->attributeIteratorConst(C::id)), want);

  // Keys are always const; values have the interface's flag, also in the writable walk.
  Strings constWant = want;
  for (auto& w : constWant) w += " const";
  EXPECT_EQ(walked(this->c->attributeIteratorConst(C::id)), constWant);
  GenericIf::AttributeIterator writable = this->g->attributeIterator(C::id);
  ASSERT_TRUE(writable);
  EXPECT_FALSE(writable.value()->isConst());
  EXPECT_TRUE(writable.key()->isConst());
  EXPECT_TRUE(this->c->attributeIterator(C::id).value()->isConst());

  // A copy walks on by itself; a walk at its end stays there.
  auto i = this->g->attributeIteratorConst(C::id);
  ++i;
  auto j = i;
  ++j;
  ++j;
  EXPECT_EQ(walked(i), Strings(want.begin() + 1, want.end()));
  EXPECT_EQ(walked(j), Strings(want.begin() + 3, want.end()));
  auto end = this->g->attributeIteratorConst(C::id);
  while (end) ++end;
  ++end;
  EXPECT_FALSE(end);
  EXPECT_EQ(form(end.key()), "null");
  EXPECT_EQ(form(end.value()), "null");
  EXPECT_FALSE(GenericIf::AttributeIteratorConst());
}

TYPED_TEST(CollectionIf, AWalkFromAKeyStartsThereOrIsAtItsEnd) {
  using C = TypeParam;
  auto& x = *this->x;
  for (char const* key : {"a", "b", "c", ""}) C::set(x, key, true);
  Strings const all = walked(this->g->attributeIteratorConst(C::id));
  for (std::size_t n = 0; n < all.size(); ++n) {
    std::string const key = all[n].substr(1, all[n].find('\'', 1) - 1);
    EXPECT_EQ(walked(this->g->attributeIteratorKeyConst(C::id, text(key.c_str()))),
              Strings(all.begin() + n, all.end()))
        << key;
  }
  // Only the key itself: an absent key's walk is over at once, also where members would follow the key.
  int followed = 0;
  for (int n = 0; n < 16; ++n) {
    std::string const absent = "absent" + std::string(1, char('a' + n));
    using Map = std::remove_cvref_t<decltype(C::map(x))>;
    followed += static_cast<bool>(typename Map::IteratorConst(&C::map(x), String8(absent)));
    auto const i = this->g->attributeIteratorKeyConst(C::id, text(absent.c_str()));
    EXPECT_FALSE(i) << absent;
    EXPECT_FALSE(this->g->attributeIterator_nonNull(i));
  }
  EXPECT_GT(followed, 0);
  EXPECT_FALSE(this->g->attributeIteratorKey(C::id, text("zz")));
  EXPECT_EQ(refusal([&] { this->g->attributeIteratorKeyConst(C::id, nullptr); }), "type: zun_index");
  EXPECT_EQ(refusal([&] { this->g->attributeIteratorKeyConst(C::id, boolIf(true)); }),
            "type: bool true given where String8 is wanted");
}

TYPED_TEST(CollectionIf, AWalkSurvivesChangesAndOutlivesWhatMadeIt) {
  using C = TypeParam;
  auto& x = *this->x;
  for (char const* key : {"a", "b", "c", "d"}) C::set(x, key, true);
  Strings const all = walked(this->g->attributeIteratorConst(C::id));
  auto i = this->g->attributeIteratorConst(C::id);
  ++i;
  // Its member removed, it goes on with the one that followed.
  std::string const second = all[1].substr(1, all[1].find('\'', 1) - 1);
  EXPECT_EQ(this->op(this->g, 129, text(second.c_str())), "true");
  ++i;
  EXPECT_EQ(walked(i), Strings(all.begin() + 2, all.end()));

  // The walk holds its interface and entity: both may go meanwhile.
  i = {};
  auto j = this->g->attributeIteratorConst(C::id);
  typename C::X const* const entity = this->x.ptr();
  this->g->notifierIs(nullptr);
  this->c = nullptr;
  this->g = nullptr;
  this->observer->notifierIs(nullptr);
  this->x = nullptr;
  EXPECT_EQ(entity->references(), 1u);
  EXPECT_EQ(walked(j).size(), 3u);
}

TYPED_TEST(CollectionIf, WalksOfOtherIdsAndOtherInterfacesGoWhereTheyBelong) {
  using C = TypeParam;
  C::set(*this->x, "k", true);
  std::string const owner = std::string(C::typeName) + " '" + this->x->name().stdString() + "'";
  EXPECT_EQ(refusal([&] { this->g->attributeIteratorConst(257); }),
            "unknown attr: attributeIterator: " + owner + " has no attribute 257");
  EXPECT_EQ(refusal([&] { this->g->attributeIteratorKeyConst(999, text("k")); }),
            "unknown attr: attributeIterator: " + owner + " has no attribute 999");
  auto const entity = Varnel::configFactory("config");
  Ptr<GenericIf> const config = Varnel::Config::_fwkType()->genericIf_(entity.ptr(), false);
  EXPECT_EQ(refusal([&] { config->attributeIteratorConst(C::id); }),
            "unknown attr: attributeIterator: Config 'config' has no attribute " + this->id());

  // A walk handed to another interface's slots is served by the one that made it.
  auto i = this->g->attributeIteratorConst(C::id);
  for (Ptr<GenericIf> const& other : {this->c, config}) {
    EXPECT_TRUE(other->attributeIterator_nonNull(i));
    EXPECT_EQ(form(other->attributeIterator_iterKey(i)), "'k' const");
    EXPECT_EQ(form(other->attributeIterator_iterObj(i)), "true");
  }
  config->attributeIterator_iterInc(i);
  EXPECT_FALSE(i);
}

TYPED_TEST(CollectionIf, EveryChangeOfAKeyIsReportedWithTheKey) {
  using C = TypeParam;
  auto& x = *this->x;
  Zun::ActivitySm const* const activity = this->g->actsm();
  unsigned const requests = activity->requests();
  C::set(x, "a", true);
  C::set(x, "a", true);
  C::set(x, "", false);
  EXPECT_EQ(this->taken(), (Strings{this->id(" 'a'"), this->id(" ''")}));
  EXPECT_EQ(activity->requests(), requests + 2);

  // The const interface reports the key const; without a keyed listener a plain one hears the attribute.
  Strings constReports;
  this->c->keyedAttributeListenerIs([&](GenericIf&, AttributeId id, Ptr<GenericIf const> const& key) {
    constReports.push_back(std::to_string(id) + " " + form(key));
  });
  Ptr<GenericIf> const plain = TypeParam::X::_fwkType()->genericIf_(this->x.ptr(), false);
  Strings plainReports;
  plain->attributeListenerIs([&](GenericIf&, AttributeId id) { plainReports.push_back(std::to_string(id)); });
  C::set(x, "b", true);
  EXPECT_EQ(constReports, Strings{this->id(" 'b' const")});
  EXPECT_EQ(plainReports, Strings{this->id()});
  EXPECT_EQ(this->taken(), Strings{this->id(" 'b'")});

  // The keyless member and slot report the attribute, without asking for the activity; the immediate slot
  // does nothing.
  unsigned const before = activity->requests();
  C::keyless(this->typed());
  C::keyless(this->adapter());
  C::immediate(this->adapter());
  EXPECT_EQ(this->taken(), (Strings{this->id(), this->id()}));
  EXPECT_EQ(activity->requests(), before);
  C::keyed(this->adapter(), "z");
  EXPECT_EQ(this->taken(), Strings{this->id(" 'z'")});
  EXPECT_FALSE(C::get(x, "z"));
}

TYPED_TEST(CollectionIf, ADeferredKeyWaitsOnTheAdapterAndIsReportedWhenHandled) {
  using C = TypeParam;
  auto& x = *this->x;
  auto& g = *this->g;
  auto& adapter = this->adapter();
  g.zunDeferNotificationsIs(true);
  C::set(x, "a", true);
  EXPECT_TRUE(this->reports.empty());
  EXPECT_EQ(adapter.zunPending(C::id).key, "a");
  EXPECT_EQ(int(adapter.zunPending(C::id).count), 1);
  EXPECT_EQ(g.zunRecordedAttrId(), C::id);
  g.zunDeferNotificationsIs(false);
  g.handleNotification(nullptr);
  EXPECT_EQ(this->taken(), Strings{this->id(" 'a'")});
  EXPECT_EQ(int(adapter.zunPending(C::id).count), 0);
  EXPECT_EQ(g.zunRecordedAttrId(), 0);
  EXPECT_EQ(g.zunHandledNotifications(), 0u);

  // Several keys: the attribute as a whole, once.
  g.zunDeferNotificationsIs(true);
  for (char const* key : {"b", "c", "d"}) C::set(x, key, true);
  EXPECT_EQ(adapter.zunPending(C::id).key, "d");
  EXPECT_EQ(int(adapter.zunPending(C::id).count), 3);
  g.zunDeferNotificationsIs(false);
  g.handleNotification(nullptr);
  EXPECT_EQ(this->taken(), Strings{this->id()});
  EXPECT_EQ(int(adapter.zunPending(C::id).count), 0);

  // A handling that is deferred again keeps the key pending.
  g.zunDeferNotificationsIs(true);
  C::set(x, "e", true);
  g.handleNotification(nullptr);
  EXPECT_TRUE(this->reports.empty());
  EXPECT_EQ(int(adapter.zunPending(C::id).count), 1);
  EXPECT_EQ(g.zunRecordedAttrId(), C::id);
  g.zunDeferNotificationsIs(false);
  g.handleNotification(nullptr);
  EXPECT_EQ(this->taken(), Strings{this->id(" 'e'")});
}

// In the walk over every attribute the collection reports its pending key, the whole attribute for -2 or
// for several keys, and nothing when no key is pending.
TYPED_TEST(CollectionIf, TheWalkOverEveryAttributeReportsTheCollectionByItsPendingCount) {
  auto& g = *this->g;
  auto& adapter = this->adapter();
  struct Case {
    AttributeId all;
    unsigned char pending;
    std::string want;
  } const cases[] = {
      {-1, 0, ""}, {-1, 1, this->id(" 'p'")}, {-1, 2, this->id()}, {-2, 0, this->id()}, {-2, 1, this->id()},
  };
  for (Case const& t : cases) {
    adapter.zunPending(TypeParam::id) = {"p", t.pending};
    g.zunRecordedAttrIdIs(t.all);
    g.handleNotification(nullptr);
    Strings const reports = this->taken();
    Strings collection;
    for (auto const& r : reports) {
      if (r.rfind(this->id(), 0) == 0) collection.push_back(r);
    }
    EXPECT_EQ(collection, t.want.empty() ? Strings{} : Strings{t.want}) << t.all << "/" << int(t.pending);
    EXPECT_EQ(int(adapter.zunPending(TypeParam::id).count), 0);
  }
}

TYPED_TEST(CollectionIf, AnAdapterWithoutOwnerForwardsNothing) {
  using C = TypeParam;
  Ptr<typename TypeParam::X::GenericIf_::GenericIf_Adapter_> const adapter = &this->adapter();
  this->g = nullptr;
  C::keyed(*adapter, "k");
  C::keyless(*adapter);
  C::set(*this->x, "k", true);
  EXPECT_TRUE(this->reports.empty());
  EXPECT_EQ(this->observer->calls, 1);
}

}  // namespace
