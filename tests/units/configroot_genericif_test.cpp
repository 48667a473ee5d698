// The configuration root by name: its scalars, its trie (read, made from a list holding its name, removed),
// handleInitialized called from an empty argument list, the refusals in the order they are checked, the
// list constructor and the interface's reports. The root collection runs the shared collection cases
// (tests/units/varnel_collection_genericif_test.cpp).
#include "observer_support.h"
#include "varnel_refusal.h"
#include "genericif_calls.h"

#include <varnel/ConfigRoot.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Varnel::ConfigRoot;
using Zun::AttributeId;
using Zun::GenericIf;
using Zun::Ptr;
using Strings = std::vector<std::string>;
using gi::builtin;
using gi::list;

// Drives a configuration root purely through attributeOp, which takes an attribute id and a code
// plus an optional index and value. In these tests code 0 reads an attribute or calls an
// operation, 128 sets and 129 removes. The fixture wraps one root in a writable and a const
// interface, and logs its changes twice: as an observer's callbacks and as the attribute ids
// reported to a listener. Tests then compare the returned interface, the root's own state and
// those logs, or the text of a refusal. The last two tests use no fixture and go through the type
// object instead.
Ptr<GenericIf> name(char const* n) { return Zun::builtinGenericIf(Zun::Name(n), false); }

// The entity a generic interface stands for, or null.
Zun::Entity* entityOf(Ptr<GenericIf> const& g) {
  // A null g and an interface of another kind both give null here, because dynamic_cast passes
  // null through.
  auto* const e = dynamic_cast<Zun::GenericIfEntity*>(g.ptr());
  return e ? e->obj() : nullptr;
}

// Keeps the callbacks in one list, so a single comparison checks which came, how often and in what
// order.
struct Heard : ConfigRoot::Notifiee {
  void onRootTrie() override { calls.push_back("rootTrie"); }
  void onRootsComplete() override { calls.push_back("rootsComplete"); }
  void onInitialized() override { calls.push_back("initialized"); }
  Strings calls;
};

class ConfigRootIf : public ::testing::Test {
 protected:
  // Runs after the member initializers, so notifications from the making of the root are in
  // neither log.
  ConfigRootIf() {
    observe(heard, root);
    g->attributeListenerIs([this](GenericIf&, AttributeId id) { reports.push_back(std::to_string(id)); });
  }
  // An operation's argument list travels as the index, while the list holding a new trie's name
  // travels as the value.
  Ptr<GenericIf> op(Ptr<GenericIf> const& on, AttributeId id, unsigned code, Ptr<GenericIf const> index = nullptr,
                    Ptr<GenericIf> value = nullptr) {
    return on->attributeOp({id, code}, index, value);
  }

  // Must stay declared before g and c, whose initializers take its pointer.
  Ptr<ConfigRoot> root = Varnel::configRootFactory("cfg");
  Ptr<Heard> heard = new Heard;
  Ptr<GenericIf> g = ConfigRoot::_fwkType()->genericIf_(root.ptr(), false);
  Ptr<GenericIf> c = ConfigRoot::_fwkType()->genericIf_(root.ptr(), true);
  Strings reports;
};

TEST_F(ConfigRootIf, NamesAndIds) {
  // The other tests use these ids as bare numbers, so a changed id must be changed there too.
  std::pair<char const*, AttributeId> const names[] = {{"root", 258}, {"rootTrie", 259}, {"rootsComplete", 260},
                                                      {"initialized", 261}, {"handleInitialized", 262},
                                                      {"isNondestructing", 6}, {"name", 2}};
  for (auto const& [n, id] : names) EXPECT_EQ(g->attributeId(n), id) << n;
  EXPECT_EQ(refusal([&] { g->attributeId("roots"); }),
            "unknown attr: attributeId: ConfigRoot 'cfg' has no attribute 'roots'");
}

TEST_F(ConfigRootIf, ScalarsReadAndSet) {
  EXPECT_EQ(op(c, 261, 0)->strRep(), Zun::String8("true"));
  EXPECT_TRUE(op(c, 261, 0)->isConst());
  EXPECT_EQ(op(g, 260, 128, nullptr, builtin(true)), nullptr);
  EXPECT_TRUE(root->rootsComplete());
  // Setting the value already held is accepted but silent: two sets leave one entry in each log.
  EXPECT_EQ(op(g, 260, 128, nullptr, builtin(true)), nullptr);
  EXPECT_EQ(heard->calls, Strings{"rootsComplete"});
  EXPECT_EQ(reports, Strings{"260"});
}

TEST_F(ConfigRootIf, TheTrieIsReadReplacedAndRemoved) {
  Ptr<Hul::PathTrie> const first = root->rootTrie();
  // Read through the const interface, the trie comes back const; the one made through g below is
  // writable.
  Ptr<GenericIf> const read = op(c, 259, 0);
  EXPECT_EQ(entityOf(read), first.ptr());
  EXPECT_TRUE(read->isConst());
  // Its own name keeps it, unnotified; another replaces it.
  EXPECT_EQ(entityOf(op(g, 259, 128, nullptr, list({name("root")}))), first.ptr());
  EXPECT_TRUE(heard->calls.empty());
  Ptr<GenericIf> const made = op(g, 259, 128, nullptr, list({name("mounts")}));
  EXPECT_EQ(entityOf(made), root->rootTrie().ptr());
  EXPECT_EQ(root->rootTrie()->name(), Zun::Name("mounts"));
  EXPECT_FALSE(made->isConst());
  // Removal returns the trie that was held, so its name can still be read after the root has let
  // it go.
  Ptr<GenericIf> const removed = op(g, 259, 129);
  EXPECT_EQ(entityOf(removed)->name(), Zun::Name("mounts"));
  EXPECT_FALSE(root->rootTrie());
  EXPECT_EQ(op(g, 259, 129), nullptr);  // none to remove: the interface of no object
  // Four operations on 259 give two entries: making "mounts" and removing it. Keeping "root" and
  // removing nothing add none.
  EXPECT_EQ(heard->calls, (Strings{"rootTrie", "rootTrie"}));
  EXPECT_EQ(reports, (Strings{"259", "259"}));
}

// handleInitialized, called by name with an empty list, runs with every notification it makes; a const
// interface calls it too (code 0 modifies nothing by its code).
TEST_F(ConfigRootIf, HandleInitializedIsCalledFromAnEmptyList) {
  // Both flags start opposite to what handleInitialized leaves; a flag already at its final value
  // would give no notification to check.
  root->rootsCompleteIs(true);
  root->initializedIs(false);
  // The two setters above notified as well, so their entries must go first.
  heard->calls.clear();
  Ptr<Hul::PathTrie> const trie = root->rootTrie();
  EXPECT_EQ(op(c, 262, 0, list({})), nullptr);
  EXPECT_FALSE(root->rootsComplete());
  EXPECT_TRUE(root->initialized());
  EXPECT_EQ(root->rootTrie().ptr(), trie.ptr());
  EXPECT_EQ(heard->calls, (Strings{"rootsComplete", "initialized"}));
}

// Every refusal, in the order the checks come; none of them changes the configuration root.
TEST_F(ConfigRootIf, RefusalsComeBeforeAnyChange) {
  // One attributeOp call and the exact refusal expected; what only labels a failure.
  struct Case {
    char const* what;
    Ptr<GenericIf> on;
    AttributeId id;
    unsigned code;
    Ptr<GenericIf> index, value;
    std::string refused;
  };
  // The text tells which check stopped the call. For example, a trie with a key is refused for the
  // key although its value is a valid list, and a list with too few names is refused differently
  // from one with too many.
  Case const cases[] = {
      {"const before anything", c, 262, 128, list({}), nullptr, "const: attempting to modify a const instance"},
      {"const on the base's ids too", c, 2, 128, nullptr, nullptr, "const: attempting to modify a const instance"},
      {"operation, other code", g, 262, 1, list({}), nullptr, "not supported 1: handleInitialized"},
      {"operation, an argument", g, 262, 0, list({name("x")}), nullptr, "unknown arg: handleInitialized"},
      {"operation, no list", g, 262, 0, nullptr, nullptr, "type: Zun::GenericIf::List_"},
      {"operation, not a list", g, 262, 0, name("x"), nullptr, "type: Zun::GenericIf::List_"},
      {"scalar with a key", g, 260, 0, name("k"), nullptr, "bad index: rootsComplete"},
      {"scalar set without value", g, 261, 128, nullptr, nullptr, "type: initialized"},
      {"scalar, other code", g, 261, 129, nullptr, nullptr, "not supported 129: initialized"},
      {"trie with a key", g, 259, 128, name("k"), list({name("t")}), "bad index: rootTrie"},
      {"trie, empty list", g, 259, 128, nullptr, list({}), "type: name"},
      {"trie, two names", g, 259, 128, nullptr, list({name("t"), name("u")}), "unknown arg: rootTrie"},
      {"trie, not a list", g, 259, 128, nullptr, name("t"), "type: Zun::GenericIf::List_"},
      {"trie, other code", g, 259, 1, nullptr, nullptr, "not supported 1: rootTrie"},
      {"root without key", g, 258, 0, nullptr, nullptr, "type: zun_index"},
      {"root set without value", g, 258, 128, Zun::builtinGenericIf(Zun::String8("k"), false), nullptr, "type: root"},
  };
  Ptr<Hul::PathTrie> const trie = root->rootTrie();
  // The rows share one root, so a change made by any of them would show in the checks after the
  // loop.
  for (Case const& k : cases) {
    EXPECT_EQ(refusal([&] { k.on->attributeOp({k.id, k.code}, k.index, k.value); }), k.refused) << k.what;
  }
  EXPECT_EQ(root->rootTrie().ptr(), trie.ptr());
  // The last row names key "k" without a value; adding the key before checking the value would
  // leave one member here.
  EXPECT_EQ(root->rootMap().members(), 0u);
  EXPECT_TRUE(heard->calls.empty());
}

TEST(ConfigRootListConstructor, MakesOneFromItsName) {
  // Here genericIf makes a new entity from a list, whereas genericIf_ wraps one that exists.
  auto const construct = [](Ptr<GenericIf> const& list) {
    return ConfigRoot::_fwkType()->genericIf(static_cast<GenericIf const*>(list.ptr()), true);
  };
  Ptr<GenericIf> const g = construct(list({name("made")}));
  auto* const made = dynamic_cast<ConfigRoot*>(entityOf(g));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), Zun::Name("made"));
  // The interface is writable although true was passed; with genericIf_, true gives a const one.
  EXPECT_FALSE(g->isConst());
  ASSERT_TRUE(made->rootTrie());
  EXPECT_EQ(made->rootTrie()->name(), Zun::Name("root"));
  EXPECT_TRUE(made->initialized());
  // The constructor's list follows the same rule as the trie's: exactly one name.
  EXPECT_EQ(refusal([&] { construct(list({name("a"), name("b")})); }), "unknown arg: ConfigRoot");
  EXPECT_EQ(refusal([&] { construct(list({})); }), "type: name");
  EXPECT_EQ(refusal([&] { construct(name("a")); }), "type: Zun::GenericIf::List_");
}

TEST(ConfigRootType, MakesConfigRootsAndTheirInterfaces) {
  Zun::ZunType* const type = ConfigRoot::_fwkType();
  Ptr<Zun::Entity> const e = type->newEntity(Zun::Name("byType"), nullptr);
  auto* const made = dynamic_cast<ConfigRoot*>(e.ptr());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->rootTrie()->name(), Zun::Name("root"));
  Ptr<GenericIf> const g = type->genericIf_(made, false);
  EXPECT_EQ(g->type(), type);
  // Asking for the base type yields the entity; an unrelated type is refused, and the message
  // names the interface's own type, not the one asked for.
  EXPECT_EQ(g->voidPtrIs(Zun::Entity::_fwkType()), made);
  EXPECT_EQ(refusal([&] { g->voidPtrIs(Hul::PathTrie::_fwkType()); }), "type: ConfigRoot");
}

}  // namespace
