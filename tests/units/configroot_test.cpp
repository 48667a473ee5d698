// The configuration root from the entity's side: the trie it is made with, replacing and removing the
// trie, the root collection's setters and removals, what its observers hear, and its destruction.
#include <varnel/ConfigRoot.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "observer_support.h"

namespace {

using Varnel::ConfigRoot;
using Zun::AttributeId;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using Calls = std::vector<std::string>;

// Everything an observer hears, in order; `throwOn` makes one notification throw.
struct Log : ConfigRoot::Notifiee {
  void hear(std::string what) {
    calls.push_back(what);
    if (what == throwOn) throw std::runtime_error(what);
  }
  void onRoot(String8 key) override { hear("root " + key.stdString()); }
  void onRootTrie() override { hear("rootTrie"); }
  void onRootsComplete() override { hear("rootsComplete"); }
  void onInitialized() override { hear("initialized"); }
  void onNotificationException(AttributeId id) override { calls.push_back("exception " + std::to_string(id)); }
  Calls calls;
  std::string throwOn;
};

Ptr<Log> observe(Ptr<ConfigRoot> const& root) {
  Ptr<Log> const log = ::observe(new Log, root);
  return log;
}

TEST(ConfigRoot, ANewOneHoldsItsRootTrieAndHasToldNobody) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  Ptr<Log> const log = observe(root);
  Ptr<Hul::PathTrie> const trie = root->rootTrie();
  ASSERT_TRUE(trie);
  EXPECT_EQ(trie->name(), Name("root"));
  EXPECT_EQ(trie->parent().ptr(), root.ptr());
  EXPECT_EQ(trie->parentAttributeId(), 259);
  EXPECT_EQ(root->rootMap().members(), 0u);
  EXPECT_FALSE(root->rootsComplete());
  EXPECT_TRUE(root->initialized());
  EXPECT_EQ(root->name(), Name("cfg"));
  // Kept under its name: nobody hears anything.
  EXPECT_EQ(root->rootTrieIs("root").ptr(), trie.ptr());
  EXPECT_TRUE(log->calls.empty());
  EXPECT_EQ(root->attributeString(259), String8("rootTrie"));
  EXPECT_EQ(root->attributeString(262), String8("handleInitialized"));
  EXPECT_EQ(root->attributeString(2), String8("name"));
}

TEST(ConfigRoot, AnotherNameReplacesTheTrie) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  Ptr<Log> const log = observe(root);
  Ptr<Hul::PathTrie> const former = root->rootTrie();
  Ptr<Hul::PathTrie> const now = root->rootTrieIs("other");
  EXPECT_EQ(log->calls, Calls{"rootTrie"});
  EXPECT_EQ(root->rootTrie().ptr(), now.ptr());
  EXPECT_EQ(now->name(), Name("other"));
  EXPECT_EQ(now->parent().ptr(), root.ptr());
  EXPECT_EQ(now->parentAttributeId(), 259);
  // Detached, its parent attribute id as it was, and held by this test alone.
  EXPECT_FALSE(former->parent());
  EXPECT_EQ(former->parentAttributeId(), 259);
  EXPECT_EQ(former->references(), 1u);
}

TEST(ConfigRoot, RemovedTwiceThenInitializedAgain) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  Ptr<Log> const log = observe(root);
  Ptr<Hul::PathTrie> const removed = root->rootTrieDel();
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->parent());
  EXPECT_FALSE(root->rootTrie());
  EXPECT_FALSE(root->rootTrieDel());
  EXPECT_EQ(log->calls, Calls{"rootTrie"});
  root->handleInitialized();
  ASSERT_TRUE(root->rootTrie());
  EXPECT_NE(root->rootTrie().ptr(), removed.ptr());
  EXPECT_EQ(root->rootTrie()->name(), Name("root"));
  EXPECT_EQ(log->calls, (Calls{"rootTrie", "rootTrie"}));
}

TEST(ConfigRoot, HandleInitializedNotifiesOnlyWhatChanges) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  root->rootsCompleteIs(true);
  Ptr<Hul::PathTrie> const trie = root->rootTrie();
  Ptr<Log> const log = observe(root);
  root->handleInitialized();
  EXPECT_EQ(log->calls, Calls{"rootsComplete"});
  EXPECT_FALSE(root->rootsComplete());
  EXPECT_EQ(root->rootTrie().ptr(), trie.ptr());
  root->initializedIs(false);
  root->rootTrieIs("elsewhere");
  log->calls.clear();
  root->handleInitialized();
  EXPECT_EQ(log->calls, (Calls{"rootTrie", "initialized"}));
}

TEST(ConfigRoot, RootKeysAreAddedChangedAndRemovedOnce) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  Ptr<Log> const log = observe(root);
  root->rootIs("a", false);  // a new key is a change even with the value false
  root->rootIs("a", false);
  root->rootIs("a", true);
  EXPECT_EQ(log->calls, (Calls{"root a", "root a"}));
  EXPECT_TRUE(root->root("a"));
  EXPECT_FALSE(root->root("absent"));
  root->rootIs("b", false);
  log->calls.clear();
  EXPECT_TRUE(root->rootDel("a"));
  EXPECT_FALSE(root->rootDel("b"));  // present, with the value false
  EXPECT_FALSE(root->rootDel("absent"));
  EXPECT_EQ(log->calls, (Calls{"root a", "root b"}));
  EXPECT_EQ(root->rootMap().members(), 0u);
}

TEST(ConfigRoot, RootDelAllRemovesEachKeyOnce) {
  Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
  for (char const* k : {"x", "y", "z"}) root->rootIs(k, true);
  Ptr<Log> const log = observe(root);
  root->rootDelAll();
  std::sort(log->calls.begin(), log->calls.end());
  EXPECT_EQ(log->calls, (Calls{"root x", "root y", "root z"}));
  EXPECT_EQ(root->rootMap().members(), 0u);
}

// An observer that throws is told with the attribute's id, and the others still hear the change.
TEST(ConfigRoot, AThrowingObserverIsToldTheAttributesId) {
  struct Case {
    std::string notification;
    void (*change)(ConfigRoot&);
    AttributeId id;
  };
  Case const cases[] = {
      {"root k", [](ConfigRoot& r) { r.rootIs("k", true); }, 258},
      {"rootTrie", [](ConfigRoot& r) { r.rootTrieIs("t"); }, 259},
      {"rootsComplete", [](ConfigRoot& r) { r.rootsCompleteIs(true); }, 260},
      {"initialized", [](ConfigRoot& r) { r.initializedIs(false); }, 261},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.notification);
    Ptr<ConfigRoot> const root = Varnel::configRootFactory("cfg");
    Ptr<Log> const first = observe(root);
    Ptr<Log> const second = observe(root);
    first->throwOn = c.notification;
    c.change(*root);
    EXPECT_EQ(first->calls, (Calls{c.notification, "exception " + std::to_string(c.id)}));
    EXPECT_EQ(second->calls, Calls{c.notification});
  }
}

// The last reference going: observers still registered hear the trie go, once, and nothing of the roots.
TEST(ConfigRoot, DestructionRemovesTheTrieFirst) {
  Ptr<Log> log;
  Ptr<Hul::PathTrie> trie;
  {
    Ptr<ConfigRoot> root = Varnel::configRootFactory("cfg");
    root->rootIs("a", true);
    root->rootIs("b", false);
    log = observe(root);
    log->isWeakReferenceIs(true);  // the root goes with its last reference
    trie = root->rootTrie();
  }
  EXPECT_EQ(log->calls, Calls{"rootTrie"});
  EXPECT_FALSE(trie->parent());
  EXPECT_EQ(trie->references(), 1u);
}

}  // namespace
