// The kinds test unit (Gadgets.toml), compiled and run: the hand-written hooks each kind promises are
// reached, and what an owner holds goes with it.
#include <gtest/gtest.h>
#include <zuntc-test/Gadgets.h>

#include <ZunGen/ValueType>

namespace {

using Gadgets::Box;
using Gadgets::Drawer;
using Gadgets::Point;
using Zun::Name;
using Zun::Ptr;

TEST(Kinds, AValueRunsItsInitialisationHookHoweverItIsMade) {
  Point const raw{Zun::ValueRaw{}};
  EXPECT_FALSE(raw.initialized());
  EXPECT_TRUE(Point().initialized());
  EXPECT_TRUE(Point(3, Zun::String8("a"), false).initialized());
  Zun::String8 const text = Zun::valueStrep(raw);
  Zun::String8::IteratorConst it(text, 0);
  Point const parsed(it, Zun::String8::IteratorConst(text, text.length()));
  EXPECT_TRUE(parsed.initialized());
  EXPECT_EQ(Gadgets::limits.fwkType(), Gadgets::Limits::_fwkType());  // the exported object links
}

TEST(Kinds, ConstructorHookChildrenReferencesAndOperations) {
  Ptr<Box> box = Gadgets::boxFactory(Name("box"));
  // The constructor hook made the single child.
  Ptr<Gadgets::Lid> const lid = box->lid();
  ASSERT_TRUE(lid);
  EXPECT_EQ(lid->parent().ptr(), box.ptr());
  Ptr<Box> const a = box->innerIs(Name("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parent().ptr(), box.ptr());
  EXPECT_EQ(box->innerIs(Name("a")), a);  // kept, not made again
  box->innerIs(Name("b"));
  EXPECT_EQ(box->weigh(1), 3u);
  Ptr<Drawer> const drawer = Gadgets::drawerFactory(Name("d"));
  a->favouriteIs(drawer);
  // The removed hook runs once the removal is done, with the child removed.
  EXPECT_EQ(box->innerDel(Name("a")), a);
  EXPECT_EQ(box->opened(), 1u);
  EXPECT_EQ(box->favourite(), drawer);
  EXPECT_EQ(a->parent(), nullptr);
  // The owner's destructor removes every child, the single one included.
  Ptr<Box> const b = box->inner(Name("b"));
  box = nullptr;
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(lid->parent(), nullptr);
}

TEST(Kinds, LazyGettersDetermineTheValueOnDemand) {
  Ptr<Gadgets::Gauge> const g = Gadgets::gaugeFactory(Name("g"));
  EXPECT_EQ(g->reading(), 12u);
  EXPECT_EQ(g->unit(), Zun::String8("kPa"));
  g->readingIs(5);
  EXPECT_EQ(g->reading(), 5u);
}

// A type made without a name answers its base's operation; a type derived from the support library's trie
// records paths through the base.
TEST(Kinds, TypesOnTheSupportLibrarysBases) {
  Ptr<Gadgets::Mark> const mark = Gadgets::markFactory();
  mark->toneIs(3);
  Ptr<Hul::PrefixTrieState> const state = mark;
  EXPECT_EQ(state->outputForm(), Zun::String8("<tone 3>"));
  Ptr<Gadgets::Shelf> const shelf = Gadgets::shelfFactory(Name("shelf"));
  shelf->prefixIs("/a", state);
  EXPECT_TRUE(shelf->prefixState("/a/b"));
  shelf->depthIs(2);
  shelf->labelsIs("x", true);
  EXPECT_EQ(shelf->labelsMap().members(), 1u);
}

}  // namespace
