// The support library's prefix trie (Hul/PrefixTrie): the base types the path trie derives.
#include <Hul/PrefixTrie>

#include <Zun/Exception>
#include <Zun/Type>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observer_support.h"

namespace {

using Zun::Name;
using Zun::Ptr;
using Zun::String8;

using Log = std::vector<std::string>;

// A state holding letters; a merge adds the letters it lacks, an inherited merge only the capitals.
class LetterState : public Hul::PrefixTrieState {
 public:
  LetterState(Log* log, std::string letters = "") : log_(log), letters(std::move(letters)) {}

  bool upgradeState(Ptr<Hul::PrefixTrieState> const& newState, bool inheritedOnly) override {
    auto const* const from = dynamic_cast<LetterState const*>(newState.ptr());
    if (log_)
      log_->push_back("upgradeState " + (from ? from->letters : "?") + (inheritedOnly ? " inherited" : ""));
    bool changed = false;
    for (char c : from ? from->letters : "") {
      if (inheritedOnly && !(c >= 'A' && c <= 'Z')) continue;
      if (letters.find(c) != std::string::npos) continue;
      letters += c;
      changed = true;
    }
    return changed;
  }
  String8 outputForm() const override { return String8("<" + letters + ">"); }

  Log* log_;
  std::string letters;
};

Ptr<LetterState> letters(std::string text) { return new LetterState(nullptr, std::move(text)); }

// A node that makes its own children and states and logs every hook the trie reaches.
class LoggingTrie : public Hul::PrefixTrie {
 public:
  LoggingTrie(Name name, Log* log) : PrefixTrie(std::move(name)), log_(log) {}

  Ptr<Hul::PrefixTrieState> newStateIs() override {
    log_->push_back("newStateIs " + name().stdString());
    return new LetterState(log_);
  }
  Ptr<Hul::PrefixTrie> newChildIs(Name name) override {
    log_->push_back("newChildIs " + this->name().stdString() + " " + name.stdString());
    Ptr<LoggingTrie> const child = new LoggingTrie(name, log_);
    child->parentIs(this);
    owned.push_back(child);
    childIs(child);
    return child;
  }
  bool emptyIs(bool value) override {
    log_->push_back("emptyIs " + name().stdString() + (value ? " 1" : " 0"));
    bool const result = PrefixTrie::emptyIs(value);
    if (value) {
      for (Ptr<LoggingTrie> const& c : owned) c->parentIs(nullptr);
      owned.clear();
    }
    return result;
  }

  Log* log_;
  std::vector<Ptr<LoggingTrie>> owned;
};

std::string lettersOf(Ptr<Hul::PrefixTrieState> const& s) {
  auto const* const l = dynamic_cast<LetterState const*>(s.ptr());
  return s ? (l ? l->letters : "<plain>") : "<none>";
}

// Notifications of one node, in order.
struct Watcher : Hul::PrefixTrie::Notifiee {
  void onState() override { seen.push_back("state"); }
  void onMountPoint() override { seen.push_back("mountPoint"); }
  void onPresent() override { seen.push_back("present"); }
  void onChild(Name n) override { seen.push_back("child " + n.stdString()); }
  void onPrefixChild(Name n) override { seen.push_back("prefixChild " + n.stdString()); }
  Log seen;
};

Ptr<Watcher> watch(Ptr<Hul::PrefixTrie> const& trie) {
  Ptr<Watcher> const w = observe(new Watcher, trie);
  return w;
}

struct PrefixTrieTest : testing::Test {
  Log log;
  Ptr<LoggingTrie> root = new LoggingTrie(Name("root"), &log);
};

TEST_F(PrefixTrieTest, PathsSplitOnSlashesAndEmptyComponentsAreSkipped) {
  root->prefixIs("/a/b", letters("x"));
  for (char const* path : {"/a/b", "a/b", "/a//b/", "//a/b//", "/a/b/c", "/a/b/c/d/e"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(lettersOf(root->prefixState(path)), "x");
  }
  for (char const* path : {"", "/", "/a", "a", "/ab", "/a/bc", "/b/a", "/x/a/b"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(root->prefixState(path), nullptr);
  }
  // One node per component, nothing for the empty ones.
  EXPECT_EQ(root->childMap().members(), 1u);
  Ptr<Hul::PrefixTrie> const a = root->zunChild(Name("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->childMap().members(), 1u);
  EXPECT_TRUE(a->zunChild(Name("b")));
  EXPECT_EQ(root->prefixIs("a//b", letters("")), a->zunChild(Name("b")));
}

TEST_F(PrefixTrieTest, ComponentsAreFoundByTheirWholeText) {
  // Names alike in their first bytes, in their length or in nothing.
  char const* const names[] = {"mountpoint1", "mountpoint2", "mountpoint", "mountpoin",
                               "mountpoi",    "mount",       "m",          "M",
                               "abcdefgh",    "abcdefgi",    "a.b",        "\xff\x01"};
  std::vector<Hul::PrefixTrieState*> states;
  for (char const* n : names) states.push_back(root->prefixIs(String8("/x/") + n, letters(n))->state().ptr());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(root->prefixState(String8("/x/") + names[i] + "/below").ptr(), states[i]);
  }
  for (char const* n : {"mountpoint3", "mountpoints", "mo", "abcdefg", "abcdefghi", "a.c", ""}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(root->prefixState(String8("/x/") + n + "/below"), nullptr);
  }
  EXPECT_EQ(root->zunChild(Name("x"))->childMap().members(), std::size(names));
  // Removed one by one, the others stay found.
  Ptr<Hul::PrefixTrie> const x = root->zunChild(Name("x"));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    ASSERT_TRUE(x->childDel(Name(names[i])));
    EXPECT_EQ(x->prefixState(names[i]), nullptr);
    for (std::size_t j = i + 1; j < std::size(names); ++j)
      EXPECT_EQ(x->prefixState(names[j]).ptr(), states[j]);
  }
}

TEST(PrefixTrieBase, ANodeGoingFromOneChildToTwoAndBackFindsEachOfThem) {
  // Each pair in both orders, through one child, two, one again and none, then refilled.
  std::pair<char const*, char const*> const pairs[] = {{"a", "b"}, {"b", "a"}, {"mountpoint1", "mountpoint2"},
                                                       {"mountpoint2", "mountpoint1"}, {"x", "xyzzy-long-name"}};
  for (auto const& [first, second] : pairs) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Name("root"));
    for (int round = 0; round < 2; ++round) {
      Ptr<Hul::PrefixTrie> const one = root->prefixIs(first, new Hul::PrefixTrieState);
      EXPECT_EQ(root->prefixState(String8(first) + "/below"), one->state());
      EXPECT_EQ(root->prefixState(second), nullptr);
      Ptr<Hul::PrefixTrie> const two = root->prefixIs(second, new Hul::PrefixTrieState);
      EXPECT_EQ(root->prefixState(first), one->state());
      EXPECT_EQ(root->prefixState(second), two->state());
      ASSERT_EQ(root->childDel(Name(first)), one);
      EXPECT_EQ(root->prefixState(first), nullptr);
      EXPECT_EQ(root->prefixState(second), two->state());
      ASSERT_EQ(root->childDel(Name(second)), two);
      EXPECT_EQ(root->prefixState(second), nullptr);
      EXPECT_EQ(root->childDel(Name(second)), nullptr);
    }
  }
}

TEST_F(PrefixTrieTest, TheLongestRecordedPrefixGoverns) {
  root->prefixIs("/a", letters("p"));
  root->prefixIs("/a/b/c", letters("q"));
  root->prefixIs("/d/e", letters("r"));
  struct Case {
    char const* path;
    char const* governing;
  };
  Case const cases[] = {
      {"/a", "p"},      {"/a/b", "p"},    {"/a/x/y", "p"}, {"/a/b/c", "q"},  {"/a/b/c/d", "q"},
      {"/a/b/cd", "p"}, {"/d", "<none>"}, {"/d/e/f", "r"}, {"/e", "<none>"}, {"", "<none>"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lettersOf(root->prefixState(c.path)), c.governing);
  }
  // The root's own prefix governs every path that nothing longer does.
  root->prefixIs("/", letters("z"));
  EXPECT_EQ(lettersOf(root->prefixState("/e")), "z");
  EXPECT_EQ(lettersOf(root->prefixState("")), "z");
  EXPECT_EQ(lettersOf(root->prefixState("/a/b")), "p");
  // A lookup from an inner node walks from there.
  EXPECT_EQ(lettersOf(root->zunChild(Name("a"))->prefixState("b/c")), "q");
}

TEST_F(PrefixTrieTest, RecordingReachesTheHooksAndMergesASecondStateIntoTheFirst) {
  root->prefixIs("/a/b", letters("xy"));
  EXPECT_EQ(log, (Log{"newChildIs root a", "newChildIs a b", "newStateIs b", "upgradeState xy"}));
  Ptr<Hul::PrefixTrieState> const first = root->prefixState("/a/b");
  log.clear();
  root->prefixIs("/a/b/", letters("yz"));
  EXPECT_EQ(log, (Log{"upgradeState yz"}));
  EXPECT_EQ(root->prefixState("/a/b"), first);
  EXPECT_EQ(lettersOf(first), "xyz");
  // The trie keeps a state of its own making, never the recorded one.
  Ptr<LetterState> const recorded = letters("w");
  root->prefixIs("/c", recorded);
  EXPECT_NE(root->prefixState("/c").ptr(), recorded.ptr());
  // No state to merge: the prefix is recorded with a state of its own, nothing merged.
  log.clear();
  EXPECT_EQ(lettersOf(root->prefixIs("/e", nullptr)->state()), "");
  EXPECT_EQ(log, (Log{"newChildIs root e", "newStateIs e"}));
}

TEST_F(PrefixTrieTest, StatesInheritFromTheRecordedPrefixesAboveThem) {
  root->prefixIs("/a", letters("xY"));
  log.clear();
  root->prefixIs("/a/b", letters("z"));
  // The new state takes the inheritable part of the nearest recorded prefix above, then the recorded state.
  EXPECT_EQ(log, (Log{"newChildIs a b", "newStateIs b", "upgradeState xY inherited", "upgradeState z"}));
  EXPECT_EQ(lettersOf(root->prefixState("/a/b")), "Yz");
  root->prefixIs("/a/b/c/d", letters("q"));
  EXPECT_EQ(lettersOf(root->prefixState("/a/b/c/d")), "Yq");
  // What is recorded for a prefix reaches every state recorded below it, inheritably.
  log.clear();
  root->prefixIs("/a", letters("Wv"));
  EXPECT_EQ(log, (Log{"upgradeState Wv", "upgradeState Wv inherited", "upgradeState Wv inherited"}));
  EXPECT_EQ(lettersOf(root->prefixState("/a")), "xYWv");
  EXPECT_EQ(lettersOf(root->prefixState("/a/b")), "YzW");
  EXPECT_EQ(lettersOf(root->prefixState("/a/b/c/d")), "YqW");
  // The nodes between recorded prefixes have no state.
  EXPECT_EQ(root->zunChild(Name("a"))->zunChild(Name("b"))->zunChild(Name("c"))->state(), nullptr);
}

TEST_F(PrefixTrieTest, MountPointMarksARecordedPathAndPresentEveryNodeOnIt) {
  Ptr<Watcher> const watcher = watch(root);
  root->prefixIs("/a/b", letters(""));
  EXPECT_EQ(watcher->seen, (Log{"present", "child a"}));
  Ptr<Hul::PrefixTrie> const a = root->zunChild(Name("a"));
  Ptr<Hul::PrefixTrie> const b = a->zunChild(Name("b"));
  EXPECT_TRUE(root->present());
  EXPECT_FALSE(root->mountPoint());
  EXPECT_TRUE(a->present());
  EXPECT_FALSE(a->mountPoint());
  EXPECT_TRUE(b->present());
  EXPECT_TRUE(b->mountPoint());
  // A node made by a single step is neither.
  Ptr<Hul::PrefixTrie> const x = root->append(Name("x"));
  EXPECT_FALSE(x->present());
  EXPECT_FALSE(x->mountPoint());
  EXPECT_EQ(root->append(Name("x")), x);
  watcher->seen.clear();
  root->prefixIs("", letters(""));
  EXPECT_EQ(watcher->seen, (Log{"state", "mountPoint"}));
  watcher->notifierIs(nullptr);
}

TEST_F(PrefixTrieTest, EmptyingEmptiesEveryOwnedNodeThroughItsHook) {
  root->prefixIs("/a/b", letters("x"));
  root->prefixIs("/a/c", letters("y"));
  root->prefixIs("/d", letters("z"));
  Ptr<Hul::PrefixTrie> const a = root->zunChild(Name("a"));
  EXPECT_FALSE(root->emptyIs(false));
  EXPECT_EQ(lettersOf(root->prefixState("/a/b")), "x");
  log.clear();
  Ptr<Watcher> const watcher = watch(root);
  EXPECT_TRUE(root->emptyIs(true));
  std::sort(log.begin() + 1, log.end());  // the children's order is the map's
  EXPECT_EQ(log, (Log{"emptyIs root 1", "emptyIs a 1", "emptyIs b 1", "emptyIs c 1", "emptyIs d 1"}));
  // Both entries, then the root's own flag; it had no state and was no mount point.
  ASSERT_EQ(watcher->seen.size(), 3u);
  EXPECT_EQ(watcher->seen.back(), "present");
  for (char const* path : {"/a/b", "/a/c", "/d", "/"}) EXPECT_EQ(root->prefixState(path), nullptr);
  EXPECT_EQ(root->childMap().members(), 0u);
  EXPECT_EQ(a->childMap().members(), 0u);  // a node held elsewhere is empty too
  EXPECT_FALSE(a->present());
  EXPECT_FALSE(root->present());
  log.clear();
  EXPECT_FALSE(root->emptyIs(true));  // nothing left
  EXPECT_EQ(log, (Log{"emptyIs root 1"}));
  watcher->notifierIs(nullptr);
}

// The states go with the nodes: neither the root nor a node someone still holds keeps one, so nothing
// recorded before answers a lookup afterwards.
TEST(PrefixTrieBase, EmptyingDropsEveryNodesState) {
  Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Name("root"));
  root->prefixIs("/", new Hul::PrefixTrieState);
  Ptr<Hul::PrefixTrie> const a = root->prefixIs("/a", new Hul::PrefixTrieState);
  ASSERT_TRUE(root->state());
  ASSERT_TRUE(a->state());
  EXPECT_TRUE(root->emptyIs(true));
  EXPECT_EQ(root->state(), nullptr);
  EXPECT_EQ(root->prefixState("/"), nullptr);
  EXPECT_EQ(root->prefixState("/a"), nullptr);
  EXPECT_EQ(a->state(), nullptr);
  EXPECT_FALSE(root->mountPoint());
  EXPECT_FALSE(a->mountPoint());
}

TEST_F(PrefixTrieTest, EmptyingDropsForeignNodesAndEndsOnEntriesPointingUp) {
  root->prefixIs("/a/b", letters("x"));
  Ptr<Hul::PrefixTrie> const a = root->zunChild(Name("a"));
  a->childIs(root);  // an entry back up
  Ptr<LoggingTrie> const foreign = new LoggingTrie(Name("f"), &log);
  foreign->prefixIs("/g", letters("y"));
  root->childIs(foreign);
  EXPECT_EQ(lettersOf(root->prefixState("/f/g")), "y");
  // A recording walks what lies below it once each, the entry up and what it leads to included.
  root->prefixIs("/a", letters("Q"));
  EXPECT_EQ(lettersOf(root->prefixState("/a/b")), "xQ");
  EXPECT_EQ(lettersOf(root->prefixState("/a/root/f/g")), "yQ");
  log.clear();
  EXPECT_TRUE(root->emptyIs(true));
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (Log{"emptyIs a 1", "emptyIs b 1", "emptyIs root 1"}));
  EXPECT_EQ(root->prefixState("/f/g"), nullptr);
  EXPECT_EQ(lettersOf(foreign->prefixState("/g")), "yQ");  // dropped, not emptied
}

TEST_F(PrefixTrieTest, HooksThatMakeNothingAreRefused) {
  struct NoState : Hul::PrefixTrie {
    using PrefixTrie::PrefixTrie;
    Ptr<Hul::PrefixTrieState> newStateIs() override { return nullptr; }
  };
  struct NoChild : Hul::PrefixTrie {
    using PrefixTrie::PrefixTrie;
    Ptr<Hul::PrefixTrie> newChildIs(Name) override { return nullptr; }
  };
  Ptr<NoState> const noState = new NoState(Name("n"));
  EXPECT_THROW(noState->prefixIs("", letters("x")), Zun::RangeException);
  EXPECT_EQ(noState->state(), nullptr);
  Ptr<NoChild> const noChild = new NoChild(Name("n"));
  EXPECT_THROW(noChild->prefixIs("/a", letters("x")), Zun::RangeException);
  EXPECT_EQ(noChild->childMap().members(), 0u);
}

TEST(PrefixTrieBase, MakesPlainMembersOfItsOwnInstantiatingCollection) {
  Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Name("root"));
  Ptr<Watcher> const watcher = watch(root);
  Ptr<Hul::PrefixTrie> const b = root->prefixIs("/a/b", new Hul::PrefixTrieState);
  EXPECT_EQ(watcher->seen, (Log{"present", "prefixChild a", "child a"}));
  Ptr<Hul::PrefixTrie> const a = root->prefixChild(Name("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(root->zunChild(Name("a")), a);
  EXPECT_EQ(a->parent().ptr(), root.ptr());
  EXPECT_EQ(b->parent().ptr(), a.ptr());
  EXPECT_EQ(a->fullName(), "root/a");
  EXPECT_TRUE(root->prefixState("/a/b/c"));
  EXPECT_FALSE(root->prefixState("/a/b/c")->upgradeState(new Hul::PrefixTrieState, false));
  EXPECT_EQ(root->prefixState("/a/b")->outputForm(), "<PrefixTrieState>");

  watcher->seen.clear();
  EXPECT_EQ(root->prefixChildIs(Name("a")), a);  // held: nothing notified
  EXPECT_EQ(root->prefixChildDel(Name("zz")), nullptr);
  EXPECT_EQ(root->childDel(Name("zz")), nullptr);
  EXPECT_TRUE(watcher->seen.empty());
  // A member removed leaves the walk with it: nothing below it governs a path any more.
  EXPECT_EQ(root->prefixChildDel(Name("a")), a);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(watcher->seen, (Log{"prefixChild a", "child a"}));
  EXPECT_EQ(root->zunChild(Name("a")), nullptr);
  EXPECT_EQ(root->prefixState("/a/b"), nullptr);
  // Recorded again, the prefix is made anew.
  root->prefixIs("/a/b", new Hul::PrefixTrieState);
  EXPECT_NE(root->prefixChild(Name("a")).ptr(), a.ptr());
  // An entry removed from `child` alone leaves the member, which the next recording walks again.
  Ptr<Hul::PrefixTrie> const again = root->zunChild(Name("a"));
  EXPECT_EQ(root->childDel(Name("a")), again);
  EXPECT_EQ(root->prefixState("/a/b"), nullptr);
  EXPECT_EQ(root->prefixIs("/a", nullptr), again);
  watcher->notifierIs(nullptr);
}

TEST(PrefixTrieBase, ChildIsReplacesANodeOfTheSameName) {
  Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Name("root"));
  Ptr<Hul::PrefixTrie> const one = new Hul::PrefixTrie(Name("a"));
  Ptr<Hul::PrefixTrie> const two = new Hul::PrefixTrie(Name("a"));
  Ptr<Watcher> const watcher = watch(root);
  root->childIs(one);
  root->childIs(one);
  root->childIs(nullptr);
  root->childIs(two);
  EXPECT_EQ(watcher->seen, (Log{"child a", "child a"}));
  EXPECT_EQ(root->zunChild(Name("a")), two);
  // The walk follows the node held now.
  two->prefixIs("", new Hul::PrefixTrieState);
  EXPECT_EQ(root->prefixState("/a/b").ptr(), two->state().ptr());
  EXPECT_EQ(root->childDel(Name("a")), two);
  EXPECT_EQ(root->prefixState("/a/b"), nullptr);
  EXPECT_EQ(one->parent(), nullptr);  // `child` holds references, not members
  watcher->notifierIs(nullptr);
}

TEST(PrefixTrieBase, MembersHeldElsewhereOutliveTheirParent) {
  Ptr<Hul::PrefixTrie> kept;
  {
    Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Name("root"));
    root->prefixIs("/a/b", new Hul::PrefixTrieState);
    kept = root->prefixChild(Name("a"));
    EXPECT_EQ(kept->parent().ptr(), root.ptr());
  }
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_TRUE(kept->prefixState("b"));
}

TEST(PrefixTrieBase, AttributeNamesAndTypeObjects) {
  Ptr<Hul::PrefixTrie> const node = new Hul::PrefixTrie(Name("n"));
  Ptr<Hul::PrefixTrieState> const state = new Hul::PrefixTrieState;
  struct Case {
    Zun::AttributeId id;
    char const* node;
    char const* state;
  };
  Case const cases[] = {
      {2, "name", "name"},
      {6, "isNondestructing", "isNondestructing"},
      {258, "state", "upgradeState"},
      {259, "mountPoint", "unknown"},
      {260, "present", "unknown"},
      {261, "child", "unknown"},
      {262, "prefixChild", "unknown"},
      {263, "newStateIs", "unknown"},
      {264, "newChildIs", "unknown"},
      {265, "unknown", "unknown"},
      {266, "emptyIs", "unknown"},
      {386, "unknown", "unknown"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(node->attributeString(c.id), c.node);
    EXPECT_EQ(state->attributeString(c.id), c.state);
  }
  EXPECT_EQ(state->name(), "");

  Zun::ZunType const* const trieType = Hul::PrefixTrie::_fwkType();
  EXPECT_EQ(node->fwkType(), trieType);
  EXPECT_EQ(Zun::ZunType::typeNode(Name("Hul::PrefixTrie")), trieType);
  EXPECT_EQ(Zun::ZunType::typeNode(Name("Hul::PrefixTrieState")), Hul::PrefixTrieState::_fwkType());
  EXPECT_EQ(trieType->base(), Zun::Entity::_fwkType());
  EXPECT_TRUE(trieType->isEntity());
  std::vector<std::string> names;
  for (Zun::ZunType::AttributeQ::IteratorConst i(&trieType->attributeQ()); i.node(); ++i) {
    names.push_back(i.ptr(Zun::False)->name().stdString() + " " + std::to_string(i.ptr(Zun::False)->id()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"name 2", "parent 3", "isNondestructing 6", "state 258",
                                             "mountPoint 259", "present 260", "child 261", "prefixChild 262",
                                             "newStateIs 263", "newChildIs 264", "emptyIs 266"}));
  Ptr<Zun::ZunAttr const> const child = trieType->attrList()->attr(Name("child"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->valueType(), trieType);
  EXPECT_EQ(child->keyType(), Zun::Builtin<Name>::_fwkType());
  EXPECT_EQ(trieType->attrList()->attr(Name("state"))->valueType(), Hul::PrefixTrieState::_fwkType());
}

}  // namespace
