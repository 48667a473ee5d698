// The path trie's generic interfaces: operations called by name with their arguments by position, and the
// refusals that come before any call.
#include <pathtrie/PathTrie.h>

#include <Zun/Builtin>
#include <Zun/Type>

#include <gtest/gtest.h>

#include "pathtrie_support.h"
#include "varnel_util_support.h"

#include <string>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using pathtrie_test::state;
using util::builtin;
using util::list;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;


// The object is passed as its common base, yet the interface comes back for its actual class, as
// the type checks below show. With isConst it refuses the modifying codes.
template <class E>
Ptr<Zun::GenericIf> gi(Ptr<E> const& e, bool isConst = false) {
  return Zun::ZunType::genericIf(static_cast<Zun::PtrInterface*>(e.ptr()), isConst);
}

// Text and Name are separate argument types: an operation that wants a path refuses a Name, and a
// child key refuses a String8.
Ptr<Zun::GenericIf> text(char const* t) { return builtin(String8(t)); }
Ptr<Zun::GenericIf> name(char const* t) { return builtin(Name(t)); }

// A null interface fills the place of an absent key, value or list entry.
Ptr<Zun::GenericIf> const none;

// A row gives the interface, attribute id, code, key and value, then the text of the answer or of
// the refusal. Operations take their arguments as a list in the key's place. The rows share one
// state, so their order matters: the refused ones come first and the state is printed before the
// merge.
TEST(PathTrieStateIf, CallsItsOperationsByPosition) {
  Ptr<PathTrieState> const s = state("T", "r");
  Ptr<Zun::GenericIf> const g = gi(s);
  // Both interfaces stand for the same state. The merge through c answers true and turns the flag
  // r into w while the empty typename leaves T; the same merge through g then finds nothing to
  // change and answers false.
  Ptr<Zun::GenericIf> const c = gi(s, true);
  Ptr<Zun::GenericIf> const other = gi(state("", "w"));
  util::expectOps({
      // Refused before the merge: the state stays "T r".
      {g, 258, 0, list({other}), none, "type: inheritedOnly"},
      {g, 258, 0, list({}), none, "type: inheritedOnly"},
      {g, 258, 0, list({other, builtin(false), builtin(true)}), none, "unknown arg: upgradeState"},
      {g, 258, 0, list({other, builtin(1)}), none, "type: int"},
      {g, 258, 0, list({builtin(1), builtin(false)}), none, "type: int"},
      {g, 258, 0, other, none, "type: Zun::GenericIf::List_"},
      {g, 258, 0, none, none, "type: Zun::GenericIf::List_"},
      {g, 258, 128, list({other, builtin(false)}), none, "not supported 128: upgradeState"},
      {g, 258, 1, list({other, builtin(false)}), none, "not supported 1: upgradeState"},
      {c, 258, 128, list({other, builtin(false)}), none, "const: attempting to modify a const instance"},
      {g, 259, 0, list({builtin(true)}), none, "unknown arg: outputForm"},
      // An entry without a value is a null state: the merge's own refusal.
      {g, 258, 0, list({none, builtin(false)}), none, "range: upgradeState: the new state is not a Hul::PathTrieState"},
      {g, 259, 0, list({}), none, "'<PathTrieState typename: T flags: r>'"},
      // Code 0 modifies nothing of the interface's own: a const one merges as well.
      {c, 258, 0, list({other, builtin(false)}), none, "true"},
      {g, 258, 0, list({other, builtin(false)}), none, "false"},
      {c, 259, 0, list({}), none, "'<PathTrieState typename: T flags: w>'"},
  });
}

// Attributes 388 and 387 look a path up by its nearest governing prefix. Nothing was set at
// /a/b/c, so it answers the T of /a/b, while /x has no such prefix and answers an empty text.
TEST(PathTrieIf, CallsItsOperationsByPosition) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs("/a/b", state("T", "r"));
  Ptr<Zun::GenericIf> const g = gi(root);
  Ptr<Zun::GenericIf> const c = gi(root, true);
  util::expectOps({
      {g, 388, 0, list({text("/a/b/c")}), none, "'T'"},
      {c, 388, 0, list({text("/x")}), none, "''"},
      {g, 387, 0, list({text("/a/b")}), none, "'r'"},
      {g, 387, 0, list({}), none, "type: path"},
      {g, 387, 0, list({none}), none, "type: path"},
      {g, 387, 0, list({name("/a")}), none, "type: Name"},
      {g, 388, 0, list({text("/a"), text("/b")}), none, "unknown arg: prefixTypename"},
      {g, 388, 2, list({text("/a")}), none, "not supported 2: prefixTypename"},
      {g, 264, 0, list({}), none, "type: name"},
      {g, 264, 0, list({name("n"), name("m")}), none, "unknown arg: newChildIs"},
      {g, 263, 0, list({builtin(true)}), none, "unknown arg: newStateIs"},
      {g, 266, 0, list({}), none, "type: value"},
      {c, 266, 128, list({builtin(true)}), none, "const: attempting to modify a const instance"},
      {g, 266, 0, list({builtin(false)}), none, "false"},
  });
  // The last row passed false to operation 266, which answered false and left the typename in
  // place as well.
  EXPECT_EQ(root->prefixTypename("/a/b"), String8("T"));  // nothing refused was applied
}

TEST(PathTrieIf, OperationsAnswerInterfacesOfWhatTheyMake) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  // A const interface calls an operation that changes the trie, and answers a const interface of the child.
  Ptr<Zun::GenericIf> const child = gi(root, true)->attributeOp({264, 0}, list({name("n")}), nullptr);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->isConst());
  EXPECT_EQ(child->type(), PathTrie::_fwkType());
  // The addresses match, so the answer stands for the child now in the trie and not for a copy.
  EXPECT_EQ(child->voidPtrIs(PathTrie::_fwkType()), root->pathChild(Name("n")).ptr());

  Ptr<Zun::GenericIf> const made = gi(root)->attributeOp({263, 0}, list({}), nullptr);
  ASSERT_TRUE(made);
  // The new state belongs to nobody yet, and it is answered through a writable interface.
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->type(), PathTrieState::_fwkType());

  root->prefixIs("/a", state("T", "r"));
  Ptr<Zun::GenericIf> const emptied = gi(root)->attributeOp({266, 0}, list({builtin(true)}), nullptr);
  EXPECT_EQ(util::strep(emptied), "true");
  // Given true, operation 266 empties the trie, so the path that answered T before has no typename
  // left.
  EXPECT_EQ(root->prefixTypename("/a"), String8(""));
}

}  // namespace
