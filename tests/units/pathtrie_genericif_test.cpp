// The path trie's generic interfaces: operations called by name with their arguments by position, and the
// refusals that come before any call.
#include <pathtrie/PathTrie.h>

#include <Zun/Builtin>
#include <Zun/Type>

#include <gtest/gtest.h>

#include "pathtrie_support.h"
#include "genericif_calls.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using pathtrie_test::state;
using gi::builtin;
using gi::list;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;


// The interface follows the class of the object, not of the pointer handed in, so one helper
// serves tries, states and their plain bases. Two calls on one object, one with isConst set, give
// a writable and a const view of the same state, and a change made through either shows in both.
template <class E>
Ptr<Zun::GenericIf> gi(Ptr<E> const& e, bool isConst = false) {
  return Zun::ZunType::genericIf(static_cast<Zun::PtrInterface*>(e.ptr()), isConst);
}

// String8 and Name arguments are not interchangeable: a path has to come from text() and a child's
// name from name(). The tables below use the wrong one on purpose to get the "given where ... is
// wanted" refusals.
Ptr<Zun::GenericIf> text(char const* t) { return builtin(String8(t)); }
Ptr<Zun::GenericIf> name(char const* t) { return builtin(Name(t)); }

// Stands for a missing key, a missing value or an empty entry inside a list, depending on the
// column or position it is used in.
Ptr<Zun::GenericIf> const none;

using Strings = std::vector<std::string>;

// Each row is interface, attribute id, code, key, value, and the expected answer or refusal text.
// An operation is called with code 0 and takes its arguments as a list in the key column. The rows
// share one state, so their order matters: the refusals come first, and the two merges that
// succeed come last.
TEST(PathTrieStateIf, CallsItsOperationsByPosition) {
  Ptr<PathTrieState> const s = state("T", "r");
  Ptr<Zun::GenericIf> const g = gi(s);
  Ptr<Zun::GenericIf> const c = gi(s, true);
  // An empty type name with the flags "w" shows what a merge takes over: "T r" becomes "T w", the
  // type name staying and the flags being replaced. The first merge therefore answers true and the
  // same merge repeated answers false.
  Ptr<Zun::GenericIf> const other = gi(state("", "w"));
  gi::expectOps({
      // Refused before the merge: the state stays "T r".
      {g, 258, 0, list({other}), none, "type: inheritedOnly"},
      {g, 258, 0, list({}), none, "type: inheritedOnly"},
      {g, 258, 0, list({other, builtin(false), builtin(true)}), none, "unknown arg: upgradeState"},
      {g, 258, 0, list({other, builtin(1)}), none, "type: int 1 given where bool is wanted"},
      {g, 258, 0, list({builtin(1), builtin(false)}), none,
       "type: int 1 given where PrefixTrieState is wanted"},
      {g, 258, 0, other, none, "type: Zun::GenericIf::List_"},
      {g, 258, 0, none, none, "type: Zun::GenericIf::List_"},
      {g, 258, 128, list({other, builtin(false)}), none, "not supported 128: upgradeState"},
      {g, 258, 1, list({other, builtin(false)}), none, "not supported 1: upgradeState"},
      {c, 258, 128, list({other, builtin(false)}), none, "const: attempting to modify a const instance"},
      {g, 259, 0, list({builtin(true)}), none, "unknown arg: outputForm"},
      // An entry without a value is a null state: the merge's own refusal.
      {g, 258, 0, list({none, builtin(false)}), none,
       "range: upgradeState: the new state is not a Hul::PathTrieState"},
      {g, 259, 0, list({}), none, "'<PathTrieState typename: T flags: r>'"},
      // Code 0 modifies nothing of the interface's own: a const one merges as well.
      {c, 258, 0, list({other, builtin(false)}), none, "true"},
      {g, 258, 0, list({other, builtin(false)}), none, "false"},
      {c, 259, 0, list({}), none, "'<PathTrieState typename: T flags: w>'"},
  });
}

// Paths are answered by the state that governs them: "/a/b/c" has none of its own and gets 'T'
// from "/a/b", while "/x" lies under no state and gets the empty name. A missing argument is
// refused by its name, and a surplus one by the operation's name.
TEST(PathTrieIf, CallsItsOperationsByPosition) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs("/a/b", state("T", "r"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Ptr<Zun::GenericIf> const c = gi(root, true);
  gi::expectOps({
      {g, 388, 0, list({text("/a/b/c")}), none, "'T'"},
      {c, 388, 0, list({text("/x")}), none, "''"},
      {g, 387, 0, list({text("/a/b")}), none, "'r'"},
      {g, 387, 0, list({}), none, "type: path"},
      {g, 387, 0, list({none}), none, "type: path"},
      {g, 387, 0, list({name("/a")}), none, "type: Name '/a' given where String8 is wanted"},
      {g, 388, 0, list({text("/a"), text("/b")}), none, "unknown arg: prefixTypename"},
      {g, 388, 2, list({text("/a")}), none, "not supported 2: prefixTypename"},
      {g, 264, 0, list({}), none, "type: name"},
      {g, 264, 0, list({name("n"), name("m")}), none, "unknown arg: newChildIs"},
      {g, 263, 0, list({builtin(true)}), none, "unknown arg: newStateIs"},
      {g, 266, 0, list({}), none, "type: value"},
      {c, 266, 128, list({builtin(true)}), none, "const: attempting to modify a const instance"},
      {g, 266, 0, list({builtin(false)}), none, "false"},
  });
  // This also covers the accepted call of 266 with false, which answers false and leaves the
  // states in place. With true, the same operation clears them, as the next test shows.
  EXPECT_EQ(root->prefixTypename("/a/b"), String8("T"));  // nothing refused was applied
}

// Constness is handed on from the interface called to the one answered: the const interface yields
// a const child, the writable one a writable state.
TEST(PathTrieIf, OperationsAnswerInterfacesOfWhatTheyMake) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  // A const interface calls an operation that changes the trie, and answers a const interface of the child.
  Ptr<Zun::GenericIf> const child = gi(root, true)->attributeOp({264, 0}, list({name("n")}), nullptr);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->isConst());
  EXPECT_EQ(child->type(), PathTrie::_fwkType());
  // The pointer comparison proves that the new child is the very node now held under "n" in the
  // trie, not a detached copy.
  EXPECT_EQ(child->voidPtrIs(PathTrie::_fwkType()), root->pathChild(Name("n")).ptr());

  // With no arguments, operation 263 makes a state of the trie's own kind, PathTrieState, where a
  // plain PrefixTrie would not have to.
  Ptr<Zun::GenericIf> const made = gi(root)->attributeOp({263, 0}, list({}), nullptr);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->type(), PathTrieState::_fwkType());

  root->prefixIs("/a", state("T", "r"));
  // The state at "/a" is set first so that there is something to clear; afterwards the path
  // answers with the empty type name.
  Ptr<Zun::GenericIf> const emptied = gi(root)->attributeOp({266, 0}, list({builtin(true)}), nullptr);
  EXPECT_EQ(gi::strep(emptied), "true");
  EXPECT_EQ(root->prefixTypename("/a"), String8(""));
}

// The names a walk visits, in order, with the child each stands on checked.
Strings walk(Zun::GenericIf::AttributeIteratorConst it) {
  // The iterator comes in by value, so a walk advances its own copy and the caller's stays where
  // it was. The test of removal during a walk depends on this.
  Strings names;
  for (; it; ++it) {
    Ptr<Zun::GenericIf const> const key = it.key();
    EXPECT_TRUE(key->isConst());
    EXPECT_EQ(key->type(), Name::_fwkType());
    // voidPtrIs answers an untyped pointer, so the cast is right only because the type asked for
    // is the type cast to. The same holds for the child on the next line, which has to be a
    // PathTrie whichever collection is walked.
    Name const n = *static_cast<Name const*>(key->voidPtrIs(Name::_fwkType()));
    auto const* child = static_cast<PathTrie const*>(it.value()->voidPtrIs(PathTrie::_fwkType()));
    EXPECT_EQ(child->name(), n);
    names.push_back(n.stdString());
  }
  return names;
}

// --- the support library's bases

TEST(PathTrieIf, WhatTheNodeDoesNotServeTheBaseInterfaceDoes) {
  // Attributes 258 to 262 are the base's. In the collection rows code 1 counts, 3 tests for a key,
  // 0 fetches, 128 sets and 129 removes. Single values take their new value in the value column,
  // without a list.
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs("/a", state("T", "r"));
  Ptr<PathTrie> const a = root->pathChild(Name("a"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Ptr<Zun::GenericIf> const c = gi(root, true);
  gi::expectOps({
      {g, 259, 0, none, none, "false"},
      {gi(a), 259, 0, none, none, "true"},
      {g, 260, 0, none, none, "true"},
      {g, 258, 0, name("x"), none, "bad index: state"},
      {g, 258, 0, none, none, "null"},
      {g, 261, 1, none, none, "1"},
      {g, 261, 3, name("a"), none, "true"},
      {c, 261, 3, name("b"), none, "false"},
      {g, 261, 0, none, none, "type: name"},
      {g, 261, 128, none, list({name("b")}), "not supported 128: child"},
      {c, 261, 129, name("a"), none, "const: attempting to modify a const instance"},
      {c, 259, 128, none, builtin(true), "const: attempting to modify a const instance"},
      {g, 262, 1, none, none, "0"},
      {g, 262, 5, none, none, "not supported 5: prefixChild"},
      {g, 259, 128, none, text("yes"), "type: String8 'yes' given where bool is wanted"},
      {g, 999, 0, none, none, "unknown attr: attributeOp: PrefixTrie 'root' has no attribute 999"},
      {g, 259, 128, none, builtin(true), "null"},
  });
  // The last row of the table is the one accepted set of this attribute; the const and the
  // mistyped attempts before it were refused, so the true seen here comes from that row.
  EXPECT_TRUE(root->mountPoint());
  // Reading a state or child through the interface gives the object the node holds, so the
  // addresses have to match.
  EXPECT_EQ(gi(a)->attributeOp({258, 0}, nullptr, nullptr)->voidPtrIs(PathTrieState::_fwkType()), a->state().ptr());
  EXPECT_EQ(g->attributeOp({261, 0}, name("a"), nullptr)->voidPtrIs(PathTrie::_fwkType()), a.ptr());
  // The node's state, set from a state's interface.
  Ptr<PathTrieState> const s = state("U", "w");
  // A successful set answers no interface, hence the expectation of null. The next line checks
  // that the node took this very state object.
  EXPECT_FALSE(g->attributeOp({258, 128}, nullptr, gi(s)));
  EXPECT_EQ(root->state().ptr(), s.ptr());

  // Removed from child, the node no longer governs its paths.
  EXPECT_EQ(g->attributeOp({261, 129}, name("a"), nullptr)->voidPtrIs(PathTrie::_fwkType()), a.ptr());
  // The root's state "U" now governs "/a". Had the node stayed in place, its own state would have
  // answered "T".
  EXPECT_EQ(root->prefixTypename("/a"), String8("U"));
}

TEST(PathTrieIf, NamesWalksAndTypesReachTheBase) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  for (char const* path : {"/a", "/b", "/c"}) root->prefixIs(path, state("T", "r"));
  Ptr<Zun::GenericIf> const g = gi(root);
  // Nothing in this test but the interface refers to this state, which is still used further down.
  Ptr<Zun::GenericIf> const s = gi(state("T", "r"));
  // Ids belong to a type, not to the whole library: 388 is prefixTypename on a trie but status on
  // a state, and 258 is upgradeState on a state but the state attribute on a trie. A name lookup
  // must therefore go to the right interface.
  EXPECT_EQ(g->attributeId("pathChild"), 386);
  EXPECT_EQ(g->attributeId("child"), 261);
  EXPECT_EQ(g->attributeId("mountPoint"), 259);
  EXPECT_EQ(g->attributeId("prefixTypename"), 388);
  EXPECT_EQ(s->attributeId("status"), 388);
  EXPECT_EQ(s->attributeId("upgradeState"), 258);
  EXPECT_EQ(refusal([&] { g->attributeId("nothing"); }),
            "unknown attr: attributeId: PrefixTrie 'root' has no attribute 'nothing'");

  // The walk goes through a pointer to a const interface, which shows that reading a collection
  // needs no writable one. The names are sorted before the comparison because the order of the
  // walk is not part of what is tested.
  Strings children = walk(Ptr<Zun::GenericIf const>(g)->attributeIteratorConst(261));
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (Strings{"a", "b", "c"}));
  EXPECT_FALSE(Ptr<Zun::GenericIf const>(g)->attributeIteratorKeyConst(261, name("zz")));

  // An interface can be asked for its object as any of these base types, and gives the same
  // address. A type outside the object's ancestry is refused, the message naming the object's own
  // type rather than the one asked for.
  EXPECT_EQ(g->voidPtrIs(Hul::PrefixTrie::_fwkType()), root.ptr());
  EXPECT_EQ(g->voidPtrIs(Zun::Entity::_fwkType()), root.ptr());
  EXPECT_EQ(refusal([&] { g->voidPtrIs(PathTrieState::_fwkType()); }), "type: PathTrie");
  EXPECT_TRUE(s->voidPtrIs(Hul::PrefixTrieState::_fwkType()));
  EXPECT_EQ(refusal([&] { s->voidPtrIs(PathTrie::_fwkType()); }), "type: PathTrieState");
}

// These rows change the node in order. Operation 264 with "p" answers the child already made, so
// its text equals that of made; 266 with true then empties the node, and the count of 262 falls to
// 0. The plain state accepts a null entry in a merge and answers false, where PathTrieState
// refuses it with a range error.
TEST(PathTrieIf, PlainBasesHaveInterfacesOfTheirOwn) {
  Ptr<Hul::PrefixTrie> const node = new Hul::PrefixTrie(Name("plain"));
  Ptr<Zun::GenericIf> const g = gi(node);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type(), Hul::PrefixTrie::_fwkType());
  Ptr<Zun::GenericIf> const made = g->attributeOp({262, 128}, nullptr, list({name("p")}));
  EXPECT_EQ(made->voidPtrIs(Hul::PrefixTrie::_fwkType()), node->prefixChild(Name("p")).ptr());
  gi::expectOps({
      {g, 262, 3, name("p"), none, "true"},
      {g, 264, 0, list({name("p")}), none, made->strRep().stdString()},
      {g, 263, 0, list({builtin(1)}), none, "unknown arg: newStateIs"},
      {g, 266, 0, list({builtin(true)}), none, "true"},
      {g, 262, 1, none, none, "0"},
      {gi(Ptr<Hul::PrefixTrieState>(new Hul::PrefixTrieState)), 258, 0, list({none, builtin(false)}), none, "false"},
  });
}

TEST(PathTrieIf, ListConstructorsAndForeignObjects) {
  // The list holds the constructor's arguments by position, here the name. It is a temporary
  // passed as a raw pointer, which is valid because it lives until the whole call has finished.
  // The interface comes back writable although true is passed.
  Ptr<Zun::GenericIf> const made = PathTrie::_fwkType()->genericIf(list({name("n")}).ptr(), true);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isConst());
  auto const* node = static_cast<PathTrie const*>(made->voidPtrIs(PathTrie::_fwkType()));
  EXPECT_EQ(node->name(), Name("n"));
  // A node made by its type's constructor stands alone; it joins no trie until something adds it.
  EXPECT_FALSE(node->parent());
  EXPECT_EQ(refusal([] { PathTrie::_fwkType()->genericIf(list({}).ptr(), false); }), "type: name");
  EXPECT_EQ(refusal([] { PathTrie::_fwkType()->genericIf(list({name("n"), name("m")}).ptr(), false); }),
            "unknown arg: PathTrie");
  // The state's constructor takes no arguments, so the type name and the flags start empty.
  Ptr<Zun::GenericIf> const fresh = PathTrieState::_fwkType()->genericIf(list({}).ptr(), false);
  EXPECT_EQ(gi::strep(fresh->attributeOp({259, 0}, list({}), nullptr)), "'<PathTrieState typename:  flags: >'");
  EXPECT_EQ(refusal([] { PathTrieState::_fwkType()->genericIf(list({builtin(true)}).ptr(), false); }),
            "unknown arg: PathTrieState");
  // An interface for an object of another class stands for no entity.
  Ptr<PathTrieState> const s = state("T", "r");
  // The object is a state while the type asked is the trie's. The mismatch gives no refusal: an
  // interface comes back, and asking it for its object yields null.
  Ptr<Zun::GenericIf> const foreign = PathTrie::_fwkType()->genericIf_(s.ptr(), false);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->voidPtrIs(PathTrie::_fwkType()));
}

// --- pathChild

// What a node's interface reports, as "<id>" or "<id> <key>", in order.
struct Reports {
  // Two listeners are needed because a change reaches either the plain one, with the id alone, or
  // the keyed one, with the key as well. Both capture this object's address, so it must not be
  // moved or copied and has to outlive any report the interface still makes.
  explicit Reports(Zun::GenericIf& g) {
    g.attributeListenerIs([this](Zun::GenericIf&, Zun::AttributeId id) { log.push_back(std::to_string(id)); });
    g.keyedAttributeListenerIs([this](Zun::GenericIf&, Zun::AttributeId id, Ptr<Zun::GenericIf const> const& key) {
      EXPECT_EQ(key->type(), Name::_fwkType());
      // The cast takes const off only because the text helper is given a pointer to a non-const
      // interface; the key is read and not changed.
      log.push_back(std::to_string(id) + " " + gi::strep(Ptr<Zun::GenericIf>(const_cast<Zun::GenericIf*>(key.ptr()))));
    });
  }
  // Hands over the reports and leaves the log empty, so each check sees just what happened since
  // the one before.
  std::vector<std::string> taken() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};


// A new child gets its name from the list in the value column, so a set with a key is a bad index.
// Fetching and removing take the name as the key instead, and answer null when the child is
// absent. Code 1 ignores both columns.
TEST(PathTrieIf, PathChildRefusals) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Ptr<Zun::GenericIf> const c = gi(root, true);
  gi::expectOps({
      {g, 386, 128, name("a"), list({name("a")}), "bad index: pathChild"},
      {g, 386, 128, none, list({}), "type: name"},
      {g, 386, 128, none, list({none}), "type: name"},
      {g, 386, 128, none, list({name("a"), name("b")}), "unknown arg: pathChild"},
      {g, 386, 128, none, name("a"), "type: Zun::GenericIf::List_"},
      {g, 386, 128, none, none, "type: Zun::GenericIf::List_"},
      {c, 386, 128, none, list({name("a")}), "const: attempting to modify a const instance"},
      {c, 386, 129, name("a"), none, "const: attempting to modify a const instance"},
      {g, 386, 4, name("a"), none, "not supported 4: pathChild"},
      {g, 386, 130, none, none, "not supported 130: pathChild"},
      {g, 386, 0, none, none, "type: name"},
      {g, 386, 3, none, none, "type: name"},
      {g, 386, 129, none, none, "type: name"},
      {g, 386, 0, text("a"), none, "type: String8 'a' given where Name is wanted"},
      // An absent child: the interface of no object.
      {g, 386, 0, name("a"), none, "null"},
      {c, 386, 3, name("a"), none, "false"},
      {g, 386, 129, name("a"), none, "null"},
      {g, 386, 1, name("ignored"), builtin(1), "0"},
  });
  // The refused sets, among them those with a valid first name, must not have left a child behind.
  EXPECT_EQ(root->pathChildMap().members(), 0u);
}

TEST(PathTrieIf, PathChildSetsFindsAndRemovesChildren) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Reports reports(*g);
  // Wraps the calls on attribute 386 so that the lines below differ only in code, key and value.
  auto op = [&](unsigned code, Ptr<Zun::GenericIf> const& key, Ptr<Zun::GenericIf> const& value = nullptr) {
    return g->attributeOp({386, code}, key, value);
  };
  // Code 2 gives a counter that grows with each change of the collection. Its starting value is
  // not assumed: the checks compare with before, expecting one more after "a", no more when "a" is
  // repeated, and two more after "b".
  auto const version = [&] { return gi::strep(op(2, nullptr)); };
  std::string const before = version();

  Ptr<Zun::GenericIf> const a = op(128, nullptr, list({name("a")}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->voidPtrIs(PathTrie::_fwkType()), root->pathChild(Name("a")).ptr());
  EXPECT_EQ(reports.taken(), Strings{"386 'a'"});
  EXPECT_EQ(std::stoul(version()), std::stoul(before) + 1);
  // The same name again: the child held, nobody told.
  EXPECT_EQ(op(128, nullptr, list({name("a")}))->voidPtrIs(PathTrie::_fwkType()), a->voidPtrIs(PathTrie::_fwkType()));
  EXPECT_TRUE(reports.taken().empty());
  EXPECT_EQ(std::stoul(version()), std::stoul(before) + 1);

  op(128, nullptr, list({name("b")}));
  EXPECT_EQ(std::stoul(version()), std::stoul(before) + 2);
  EXPECT_EQ(gi::strep(op(1, nullptr)), "2");
  EXPECT_EQ(gi::strep(op(3, name("a"))), "true");
  EXPECT_EQ(op(0, name("b"))->voidPtrIs(PathTrie::_fwkType()), root->pathChild(Name("b")).ptr());
  // Drops the report of "b" so that the next check sees the removal alone.
  reports.taken();

  // Keeps the child alive independently of the trie, so that its address and its cleared parent
  // can be checked after the removal.
  Ptr<PathTrie> const held = root->pathChild(Name("a"));
  Ptr<Zun::GenericIf> const removed = op(129, name("a"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->voidPtrIs(PathTrie::_fwkType()), held.ptr());
  // A removal is reported exactly like an addition, by id and key. A listener that has to tell
  // them apart must look the key up.
  EXPECT_EQ(reports.taken(), Strings{"386 'a'"});
  EXPECT_EQ(gi::strep(op(3, name("a"))), "false");
  EXPECT_EQ(gi::strep(op(1, nullptr)), "1");
  EXPECT_FALSE(held->parent());
}

TEST(PathTrieIf, WalksPathChild) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  for (char const* n : {"a", "b", "c", "d", "e"}) root->pathChildIs(Name(n));
  Ptr<Zun::GenericIf> const g = gi(root);
  Strings visited = walk(g->attributeIteratorConst(386));
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (Strings{"a", "b", "c", "d", "e"}));
  // Writable interface, const keys; const interface, const children.
  EXPECT_FALSE(g->attributeIteratorConst(386).value()->isConst());
  EXPECT_TRUE(gi(root, true)->attributeIteratorConst(386).value()->isConst());

  // From a key on, to the end; an absent key is a walk at its end.
  Strings const all = walk(g->attributeIteratorConst(386));
  Strings const rest = walk(g->attributeIteratorKeyConst(386, name(all[2].c_str())));
  EXPECT_EQ(rest, Strings(all.begin() + 2, all.end()));
  Zun::GenericIf::AttributeIteratorConst const end = g->attributeIteratorKeyConst(386, name("zz"));
  EXPECT_FALSE(end);
  EXPECT_FALSE(end.key());
  EXPECT_FALSE(end.value());
  // A missing key is an error, unlike a key that is merely absent, which gives a walk at its end.
  EXPECT_EQ(refusal([&] { g->attributeIteratorKeyConst(386, nullptr); }), "type: name");

  // The child a walk stands on may go: the walk holds it and goes on to the next.
  Zun::GenericIf::AttributeIteratorConst it = g->attributeIteratorKeyConst(386, name(all[1].c_str()));
  // Taken before the removal, so two iterators stand on the child that is about to go: one is
  // stepped past it, the other is left on it.
  Zun::GenericIf::AttributeIteratorConst const copy = it;
  root->pathChildDel(Name(all[1]));
  EXPECT_EQ(static_cast<PathTrie const*>(it.value()->voidPtrIs(PathTrie::_fwkType()))->name(), Name(all[1]));
  ++it;
  // One step from the removed all[1] leads to all[2], so three names remain. The copy has not
  // moved and yields four, the removed child first.
  EXPECT_EQ(walk(it), Strings(all.begin() + 2, all.end()));
  EXPECT_EQ(walk(copy), Strings(all.begin() + 1, all.end()));  // from the removed child it still stands on
  EXPECT_TRUE(walk(gi(Hul::pathTrieFactory(Name("empty")))->attributeIteratorConst(386)).empty());
}

TEST(PathTrieIf, DeferredPathChildKeysAreReportedByTheirCount) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  Ptr<Zun::GenericIf> const g = gi(root);
  // A reference into the adapter's own record for this attribute: reading it shows what has been
  // held back, and assigning to it below plants a record without any real change.
  auto& pending = static_cast<PathTrie::GenericIf_&>(*g).zunAdapter()->zunPending(386);
  Reports reports(*g);

  g->zunDeferNotificationsIs(true);
  root->pathChildIs(Name("a"));
  EXPECT_TRUE(reports.taken().empty());
  EXPECT_EQ(pending.key, "a");
  // The count is a single byte, and the conversion makes a failure print a number instead of a
  // character.
  EXPECT_EQ(int(pending.count), 1);
  g->zunDeferNotificationsIs(false);
  // Delivery is requested explicitly here. One held key is reported with its name, and the record
  // is then empty.
  g->handleNotification(nullptr);
  EXPECT_EQ(reports.taken(), Strings{"386 'a'"});
  EXPECT_EQ(int(pending.count), 0);

  // Each case plants a count and a recorded id. For 386 and for -1, a count of 1 reports the key
  // and a count of 0 reports nothing; for 386, a count of 2 reports the id alone, since a single
  // remembered key cannot stand for two changes. For -2 the id is reported without a key, whatever
  // the count.
  struct Case {
    Zun::AttributeId id;
    unsigned char count;
    Strings want;
  } const cases[] = {
      {386, 2, {"386"}}, {386, 1, {"386 'p'"}}, {386, 0, {}}, {-2, 0, {"386"}}, {-2, 1, {"386"}}, {-1, 1, {"386 'p'"}},
      {-1, 0, {}},
  };
  for (Case const& k : cases) {
    // The record is planted anew for each case, because every delivery resets the count to zero.
    pending = {"p", k.count};
    g->zunRecordedAttrIdIs(k.id);
    g->handleNotification(nullptr);
    Strings collection;
    // Some recorded ids make other attributes report too, so only entries that start with 386 are
    // compared.
    for (auto const& r : reports.taken()) {
      if (r.rfind("386", 0) == 0) collection.push_back(r);
    }
    EXPECT_EQ(collection, k.want) << k.id << "/" << int(k.count);
    EXPECT_EQ(int(pending.count), 0);
  }
}

TEST(PathTrieIf, ChangesOfTheBaseAttributesAreReported) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Reports reports(*g);
  root->mountPointIs(true);
  root->stateIs(state("T", "r"));
  root->prefixChildIs(Name("p"));
  // Without deferral the reports come in the order of the changes. Single values are reported by
  // id alone, collections with the key.
  EXPECT_EQ(reports.taken(), (Strings{"259", "258", "262 'p'"}));

  // Deferred: each collection keeps its own key, and the walk over every attribute reports the base's first.
  auto& adapter = *static_cast<PathTrie::GenericIf_&>(*g).zunAdapter();
  g->zunDeferNotificationsIs(true);
  root->pathChildIs(Name("q"));
  root->prefixChildIs(Name("r"));
  root->prefixChildIs(Name("s"));
  EXPECT_TRUE(reports.taken().empty());
  // One key was added to this collection and two to the other, so the counts differ. The later
  // changes to 262 must not overwrite the "q" kept here.
  EXPECT_EQ(adapter.zunPending(386).key, "q");
  EXPECT_EQ(int(adapter.zunPending(262).count), 2);
  g->zunDeferNotificationsIs(false);
  g->handleNotification(nullptr);
  // The single values 258 to 260 are reported although none of them changed while deferred. 262
  // has two changes and so loses its key, 386 has one and keeps "q", and 261 has none and is left
  // out.
  EXPECT_EQ(reports.taken(), (Strings{"258", "259", "260", "262", "386 'q'"}));

  // With 261 itself as the recorded id, nothing but that collection is reported, with its key.
  adapter.zunPending(261) = {"c", 1};
  g->zunRecordedAttrIdIs(261);
  g->handleNotification(nullptr);
  EXPECT_EQ(reports.taken(), Strings{"261 'c'"});
  // The delivery above used up the record, so it is planted again. With -2 the same single change
  // is now reported without its key, and 262 and 386 are reported although they have nothing
  // pending.
  adapter.zunPending(261) = {"c", 1};
  g->zunRecordedAttrIdIs(-2);
  g->handleNotification(nullptr);
  EXPECT_EQ(reports.taken(), (Strings{"258", "259", "260", "261", "262", "386"}));
  EXPECT_EQ(int(adapter.zunPending(261).count), 0);
}

}  // namespace
