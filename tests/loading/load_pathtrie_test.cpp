// The path-trie unit as a loading process sees it: with an active handler it announces the namespace Hul
// and both types once, with their support-library bases, the base's attributes copied and their own.
#include "load_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


load::RecordedLoad& loaded() { return load::recordedLoad(); }

// The state has no constructor argument and neither type declares isNondestructing again: the support
// library's base does. Operations with arguments replace what the base's copied list holds under their name;
// (The node's default collection is not set yet.)
TEST(LoadPathTrie, AnnouncesBothTypesOnce) {
  std::vector<std::string> const expected{
      "namespace Hul",
      "type Hul::PathTrieState base Hul::PrefixTrieState",
      "copied Hul::PathTrieState.name 2 Zun::Name - 00000000,00000000 0",
      "context exit",
      "copied Hul::PathTrieState.parent 3 Zun::Entity - 00000000,00000000 0",
      "context exit",
      "copied Hul::PathTrieState.isNondestructing 6 bool - 00002043,01000000 0",
      "context exit",
      "copied Hul::PathTrieState.upgradeState 258 bool - 00020001,00000400 8",
      "context exit",
      "attr Hul::PathTrieState.zunHasAttrLogInterface 154 bool - 00022001,00000400 8",
      "copied Hul::PathTrieState.upgradeState 258 bool - 00020001,00000400 8 newState:Hul::PrefixTrieState inheritedOnly:bool",
      "context exit",
      "attr Hul::PathTrieState.outputForm 259 Zun::String8 - 00020001,00000400 8",
      "attr Hul::PathTrieState.pTypename 386 Zun::String8 - 00220143,01000400 2",
      "attr Hul::PathTrieState.flags 387 Zun::String8 - 00220143,01000400 2",
      "attr Hul::PathTrieState.status 388 U8 - 00220143,01000400 2",
      "scope exit",
      "type Hul::PathTrie base Hul::PrefixTrie name:Zun::Name",
      "copied Hul::PathTrie.name 2 Zun::Name - 00000000,00000000 0",
      "context exit",
      "copied Hul::PathTrie.parent 3 Zun::Entity - 00000000,00000000 0",
      "context exit",
      "copied Hul::PathTrie.isNondestructing 6 bool - 00002043,01000000 0",
      "context exit",
      "copied Hul::PathTrie.state 258 Hul::PrefixTrieState - 00220143,01000400 2",
      "context exit",
      "copied Hul::PathTrie.mountPoint 259 bool - 00220143,01000400 2",
      "context exit",
      "copied Hul::PathTrie.present 260 bool - 00220143,01000400 2",
      "context exit",
      "copied Hul::PathTrie.child 261 Hul::PrefixTrie Zun::Name 01a20143,01000400 2",
      "context exit",
      "copied Hul::PathTrie.prefixChild 262 Hul::PrefixTrie Zun::Name 09a20143,11000400 34",
      "context exit",
      "copied Hul::PathTrie.newStateIs 263 Hul::PrefixTrieState - 08020001,00000400 8",
      "context exit",
      "copied Hul::PathTrie.newChildIs 264 Hul::PrefixTrie - 08020001,00000400 8",
      "context exit",
      "copied Hul::PathTrie.emptyIs 266 bool - 00022001,00000400 8",
      "context exit",
      "attr Hul::PathTrie.zunHasAttrLogInterface 154 bool - 00022001,00000400 8",
      "attr Hul::PathTrie.newStateIs 263 Hul::PrefixTrieState - 08020001,00000400 8",
      "copied Hul::PathTrie.newChildIs 264 Hul::PrefixTrie - 08020001,00000400 8 name:Zun::Name",
      "context exit",
      "copied Hul::PathTrie.emptyIs 266 bool - 00022001,00000400 8 value:bool",
      "context exit",
      "copied Hul::PathTrie.pathChild 386 Hul::PathTrie Zun::Name 09a20143,11000400 34 name:Zun::Name",
      "context exit",
      "copied Hul::PathTrie.prefixFlags 387 Zun::String8 - 00020001,00000400 8 path:Zun::String",
      "context exit",
      "copied Hul::PathTrie.prefixTypename 388 Zun::String8 - 00020001,00000400 8 path:Zun::String",
      "context exit",
      "scope exit",
      "scope exit",
  };
  EXPECT_EQ(load::announcedLines(loaded().recorder.events, "Hul", 0, false), expected);
}

TEST(LoadPathTrie, TypeObjectsCarryWhatWasRegistered) {
  loaded();
  Zun::ZunType* const node = load::typeNode("Hul::PathTrie");
  Zun::ZunType* const state = load::typeNode("Hul::PathTrieState");
  ASSERT_TRUE(node && state);
  EXPECT_EQ(node->base(), load::typeNode("Hul::PrefixTrie"));
  EXPECT_EQ(state->base(), load::typeNode("Hul::PrefixTrieState"));
  EXPECT_TRUE(state->constructorArgNames().empty());
  Zun::ZunAttr const* const pathChild = std::as_const(*node).attrList()->attr(Zun::Name("pathChild")).ptr();
  ASSERT_TRUE(pathChild);
  EXPECT_EQ(pathChild->id(), 386);
  EXPECT_EQ(pathChild->argNames(), std::vector<Zun::Name>{Zun::Name("name")});
  EXPECT_EQ(std::as_const(*state).attrList()->attr(Zun::Name("upgradeState"))->argNames().size(), 2u);
  // The node's default collection is the base's `child`, as copied into the node's own attributes.
  Zun::ZunAttr const* const child = std::as_const(*node).attrList()->attr(Zun::Name("child")).ptr();
  ASSERT_TRUE(child);
  EXPECT_EQ(node->defaultCollection(), child);
  EXPECT_EQ(child->id(), 261);
  EXPECT_FALSE(state->defaultCollection());
}

}  // namespace
