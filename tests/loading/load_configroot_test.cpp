// The configuration-root unit as a loading process sees it: with an active handler it announces the
// namespace Varnel (its second block, after the core unit's) with Varnel::ConfigRoot once: the base's
// attributes copied, then its own in id order, the child rootTrie defined afresh with the path trie's type
// and its constructor argument; without one (LOAD_WITHOUT_HANDLER) nothing, ever, and the name is still bound.
#include "load_support.h"

#include <gtest/gtest.h>

#include <varnel/ConfigRoot.h>  // only for the class's size: the library itself is loaded at run time

#include <string>
#include <utility>
#include <vector>

namespace {

load::RecordedLoad& loaded() { return load::recordedLoad(); }

#ifndef LOAD_WITHOUT_HANDLER

TEST(LoadConfigRoot, AnnouncesTheTypeOnce) {
  char const* const c = "Varnel::ConfigRoot";
  auto attr = [&](char const* what, char const* name, int id, char const* type, char const* key, unsigned w0,
                  unsigned w1, unsigned introspection) {
    return load::describeAttr(what, c, name, id, type, key, {w0, w1}, introspection);
  };
  std::vector<std::string> const expected{
      "namespace Varnel",
      "type Varnel::ConfigRoot base Zun::Entity size " + std::to_string(sizeof(Varnel::ConfigRoot)) +
          " name:Zun::Name",
      attr("copied", "name", 2, "Zun::Name", "-", 0, 0, 0),
      "context exit",
      attr("copied", "parent", 3, "Zun::Entity", "-", 0, 0, 0),
      "context exit",
      attr("attr", "isNondestructing", 6, "bool", "-", 0x00002043, 0x01000000, 0),
      attr("attr", "zunHasAttrLogInterface", 154, "bool", "-", 0x00022001, 0x00000400, 8),
      attr("attr", "root", 258, "bool", "Zun::String8", 0x01a20143, 0x01000400, 2),
      // Removed from the list, made again with its argument, announced through handleAttr.
      attr("copied", "rootTrie", 259, "Hul::PathTrie", "-", 0x08220143, 0x11000400, 2) + " name:Zun::Name",
      "context exit",
      attr("attr", "rootsComplete", 260, "bool", "-", 0x00220143, 0x01000400, 2),
      attr("attr", "initialized", 261, "bool", "-", 0x00220143, 0x01000400, 2),
      attr("attr", "handleInitialized", 262, "void*", "-", 0x00020001, 0x00000400, 8),
      "scope exit",
      "scope exit",
  };
  EXPECT_EQ(load::announcedLines(loaded().recorder.events, "Varnel", 1), expected);
}

TEST(LoadConfigRoot, TypeObjectCarriesWhatWasRegistered) {
  loaded();
  Zun::ZunType* const type = load::typeNode("Varnel::ConfigRoot");
  ASSERT_TRUE(type);
  EXPECT_TRUE(type->isEntity());
  EXPECT_TRUE(type->hasGenericIfSupport());
  EXPECT_EQ(type->base(), load::typeNode("Zun::Entity"));
  EXPECT_EQ(type->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("name")});
  EXPECT_EQ(type->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
  Zun::ZunAttr const* const trie = std::as_const(*type).attrList()->attr(Zun::Name("rootTrie")).ptr();
  ASSERT_TRUE(trie);
  EXPECT_EQ(trie->valueType(), load::typeNode("Hul::PathTrie"));
  EXPECT_EQ(trie->argTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
  EXPECT_EQ(std::as_const(*type).attrList()->attr(Zun::Name("handleInitialized"))->id(), 262);
}

#else

TEST(LoadConfigRootWithoutHandler, NothingIsAnnouncedAndTheNameIsBound) {
  loaded();
  EXPECT_TRUE(loaded().recorder.events.empty());
  Zun::ZunType* const type = load::typeNode("Varnel::ConfigRoot");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->typeNodeName().stdString(), "Varnel::ConfigRoot");
  EXPECT_EQ(type->attributeQ().count(), 0u);
}

#endif

}  // namespace
