// The path trie: the state's mode-letter merge and its refusals, the node's hooks as the support library's
// trie reaches them, the two queries, the children collection and the unit's trace statements.
#include <pathtrie/PathTrie.h>
#include <pathtrie/StateOutput.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <gtest/gtest.h>

#include "observer_support.h"
#include "pathtrie_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using Hul::PathTrie;
using Hul::PathTrieState;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;
using pathtrie_test::state;


// Every change of a state, in order.
struct StateLog : PathTrieState::Notifiee {
  // The new value is read back from the notifier during the call, so an entry shows both the order
  // of the changes and what an observer sees at that moment.
  void onPTypename() override { log.push_back("pTypename " + notifier()->pTypename().stdString()); }
  void onFlags() override { log.push_back("flags " + notifier()->flags().stdString()); }
  void onStatus() override { log.push_back("status"); }
  std::vector<std::string> log;
};

// The log starts empty here: changes made to the state before this call are not in it, which is
// why the tests set up their values first.
Ptr<StateLog> watch(Ptr<PathTrieState> const& s) {
  Ptr<StateLog> const log = observe(new StateLog, s);
  return log;
}

// In these rows w beats C and C beats r, and r is put in when neither text has a mode letter. For
// "rx" + "wy", w leads, the old r is dropped, x stays and y is appended, giving "wxy".
TEST(PathTrieState, MergesModeLetterFirstThenOldThenNewLetters) {
  struct Case {
    char const* old;
    char const* newer;
    bool inheritedOnly;
    char const* merged;
    // The expected result compares the whole text before and after, not the set of letters: "xrx"
    // becoming "rxx" counts as a change although no letter was gained or lost.
    bool changed;
  };
  Case const cases[] = {
      {"", "", false, "r", true},         // a mode letter is always there after a merge
      {"r", "", false, "r", false},       // the same merge again
      {"rx", "wy", false, "wxy", true},   // w wins wherever it stands
      {"w", "C", false, "w", false},
      {"rC", "", false, "C", true},       // C before r; the dropped r counts as a change
      {"Cab", "rbc", true, "Cabc", true}, // inherited: only i and c come over; b is there already
      {"Cab", "rbi", true, "Cabi", true},
      {"x", "y", true, "rx", true},       // y is not inheritable
      {"xrx", "", false, "rxx", true},    // old's duplicates stay, the mode letter moves to the front
      {"", "ii", false, "ri", true},      // a repeated letter of the new text is taken once
      {"", "W", false, "rW", true},       // W is no mode letter
      {"", "c", false, "rc", true},       // nor is c
      {"wab", "ba", false, "wab", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.old) + " + " + c.newer + (c.inheritedOnly ? " inherited" : ""));
    // The merge works in place, so each row needs a fresh state. Both type names are empty, which
    // keeps the check for differing names out of these cases.
    Ptr<PathTrieState> const s = state("", c.old);
    EXPECT_EQ(s->upgradeState(state("", c.newer), c.inheritedOnly), c.changed);
    EXPECT_EQ(s->flags(), String8(c.merged));
  }
}

// The row "T" + "U" appears with inheritedOnly set, since a full merge of two different non-empty
// names throws; the refusal test covers that.
TEST(PathTrieState, TypeNameIsTakenOnlyWhileEmptyAndNeverInherited) {
  struct Case {
    char const* old;
    char const* newer;
    bool inheritedOnly;
    char const* merged;
  };
  Case const cases[] = {
      {"", "T", false, "T"}, {"T", "", false, "T"}, {"T", "T", false, "T"},
      {"", "T", true, ""},   {"T", "U", true, "T"}, {"", "", false, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.old) + " + " + c.newer);
    // Both sides carry the flags "r", so the merged flags stay "r" and a true result could come
    // from nothing but the type name.
    Ptr<PathTrieState> const s = state(c.old, "r");
    EXPECT_FALSE(s->upgradeState(state(c.newer, "r"), c.inheritedOnly));  // the type name makes no result
    EXPECT_EQ(s->pTypename(), String8(c.merged));
  }
}

TEST(PathTrieState, MergeNotifiesWhatChangedAndKeepsStatus) {
  Ptr<PathTrieState> const s = state("", "");
  // Set before the log is attached, so this change leaves no "status" entry. The newer state gets
  // a different value, 9, so that a merge copying the status would show.
  s->statusIs(7);
  Ptr<StateLog> const log = watch(s);
  Ptr<PathTrieState> const newer = state("T", "wq");
  newer->statusIs(9);
  EXPECT_TRUE(s->upgradeState(newer, false));
  // The type name is reported before the flags, and each once: "" + "wq" is written as the
  // finished "wq", not letter by letter.
  EXPECT_EQ(log->log, (std::vector<std::string>{"pTypename T", "flags wq"}));
  EXPECT_EQ(s->status(), 7);
  log->log.clear();
  // The same merge again finds T and both letters in place, so it returns false and writes nothing
  // that would notify.
  EXPECT_FALSE(s->upgradeState(newer, false));
  EXPECT_TRUE(log->log.empty());
}

// Three arguments are refused: a null pointer, a state of the base type (even for an inherited
// merge), and a different non-empty type name in a full merge.
TEST(PathTrieState, BrokenPreconditionIsRefusedBeforeAnythingChanges) {
  Ptr<PathTrieState> const s = state("T", "rx");
  Ptr<StateLog> const log = watch(s);
  EXPECT_THROW(s->upgradeState(nullptr, false), Zun::RangeException);
  EXPECT_THROW(s->upgradeState(new Hul::PrefixTrieState, true), Zun::RangeException);
  // The flags "w" would turn "rx" into "wx", so the unchanged flags below show that the name is
  // checked before any field is written.
  EXPECT_THROW(s->upgradeState(state("U", "w"), false), Zun::RangeException);
  EXPECT_EQ(s->pTypename(), String8("T"));
  EXPECT_EQ(s->flags(), String8("rx"));
  EXPECT_TRUE(log->log.empty());
  // Differing names are fine for an inherited merge, which leaves the name alone.
  EXPECT_TRUE(s->upgradeState(state("U", "wc"), true));
  // "rx" + "wc" inherited: w comes over as the mode letter and replaces r, x stays, and c is
  // appended as inheritable. The name remains T although the newer state says U.
  EXPECT_EQ(s->outputForm(), String8("<PathTrieState typename: T flags: wxc>"));
}

TEST(PathTrieState, TextsAndNames) {
  EXPECT_EQ(Hul::pathTrieStateFactory()->outputForm(), String8("<PathTrieState typename:  flags: >"));
  std::ostringstream os;
  // Streaming the raw pointer gives the bare fields with a leading space, without the class name
  // and brackets that outputForm puts round them.
  os << state("T", "rx").ptr();  // through the library's export
  EXPECT_EQ(os.str(), " typename: T flags: rx");
  Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
  EXPECT_TRUE(s->name().empty());
  EXPECT_EQ(s->attributeString(386), String8("pTypename"));
  EXPECT_EQ(s->attributeString(387), String8("flags"));
  EXPECT_EQ(s->attributeString(388), String8("status"));
  Ptr<Hul::PrefixTrieState> const plain = new Hul::PrefixTrieState;
  // Ids outside the state's own 386 to 388 must get the base type's answer. Comparing with a plain
  // base state avoids fixing the base's texts here.
  for (Zun::AttributeId id : {258, 259, 6, 400}) EXPECT_EQ(s->attributeString(id), plain->attributeString(id)) << id;
}

// --- the node

// Every keyed change of a node's collections, in order.
struct NodeLog : PathTrie::Notifiee {
  // An entry holds the key alone, so adding and removing a child look the same in the log; a test
  // tells them apart by their place in the sequence.
  void onPathChild(Name name) override { log.push_back("pathChild " + name.stdString()); }
  void onChild(Name name) override { log.push_back("child " + name.stdString()); }
  std::vector<std::string> log;
};

Ptr<NodeLog> watch(Ptr<PathTrie> const& node) {
  Ptr<NodeLog> const log = observe(new NodeLog, node);
  return log;
}

// A node's observers of the base type share its list with those of its own: the base's changes reach
// every one in list order, the node's own pass over the base's observers, which have no slot for them.
TEST(PathTrie, ItsOwnChangesPassOverObserversOfTheBaseType) {
  struct BaseLog : Hul::PrefixTrie::Notifiee {
    void onMountPoint() override { log->push_back(tag + " mountPoint"); }
    std::string tag;
    // The four observers write to one shared vector; separate logs would lose the order in which
    // they were called relative to each other.
    std::vector<std::string>* log;
  };
  struct OwnLog : PathTrie::Notifiee {
    void onMountPoint() override { log->push_back(tag + " mountPoint"); }
    void onPathChild(Name name) override { log->push_back(tag + " pathChild " + name.stdString()); }
    std::string tag;
    std::vector<std::string>* log;
  };
  Ptr<PathTrie> const node = Hul::pathTrieFactory(Name("node"));
  std::vector<std::string> log;
  Ptr<BaseLog> const b1 = new BaseLog, b2 = new BaseLog;
  Ptr<OwnLog> const o1 = new OwnLog, o2 = new OwnLog;
  b1->tag = "b1", b2->tag = "b2", o1->tag = "o1", o2->tag = "o2";
  // These pointers have no initialiser, so they must be set before the first change of the node
  // reaches an observer.
  b1->log = b2->log = o1->log = o2->log = &log;
  // The two kinds are attached alternately. Attached in groups, a pass that went type by type
  // could give the same result as one that follows the list.
  observe(b1, node);
  observe(o1, node);
  observe(b2, node);
  observe(o2, node);
  node->mountPointIs(true);
  node->pathChildIs(Name("x"));
  EXPECT_EQ(log, (std::vector<std::string>{"b1 mountPoint", "o1 mountPoint", "b2 mountPoint", "o2 mountPoint",
                                           "o1 pathChild x", "o2 pathChild x"}));
}

TEST(PathTrie, RecordedPrefixesGovernTheirPathsThroughTheHooks) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs(String8("/var/log"), state("LogType", "wi"));
  root->prefixIs(String8("/var/log/big/one"), state("BigType", "C"));
  // The trie made path-trie children and states through the hooks.
  Ptr<PathTrie> const var = root->pathChild(Name("var"));
  ASSERT_TRUE(var);
  // The child must be one object, found both in the base's collection and in the node's own typed
  // one.
  EXPECT_EQ(root->zunChild(Name("var")).ptr(), var.ptr());
  EXPECT_TRUE(dynamic_cast<PathTrieState*>(var->pathChild(Name("log"))->state().ptr()));
  // No prefix was recorded for /var/log/x itself, so the answer comes from the nearest recorded
  // prefix above it, /var/log.
  EXPECT_EQ(root->prefixTypename(String8("/var/log/x")), String8("LogType"));
  EXPECT_EQ(root->prefixTypename(String8("/var/log/big/one/two")), String8("BigType"));  // the longer prefix wins
  // The state recorded here had the mode letter C, but /var/log above it carries w, and w beats C
  // in the merge.
  EXPECT_EQ(root->prefixFlags(String8("/var/log/big/one")).stdString().front(), 'w');   // inherited w wins
  EXPECT_EQ(root->prefixTypename(String8("/usr")), String8());
  // /var is in the trie as a step towards /var/log. Being there is not enough: flags recorded
  // further down do not govern a path above them.
  EXPECT_EQ(root->prefixFlags(String8("/var")), String8());
}

TEST(PathTrie, APrefixRecordedTwiceMergesOnce) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs(String8("/a"), state("T", "x"));
  Ptr<PathTrieState> const recorded =
      Ptr<PathTrieState>(dynamic_cast<PathTrieState*>(root->pathChild(Name("a"))->state().ptr()));
  // Watching the state object found after the first call shows that the second prefixIs merges
  // into it and does not put another in its place.
  Ptr<StateLog> const log = watch(recorded);
  root->prefixIs(String8("/a"), state("", "wy"));
  // "x" + "wy" is written once as "wxy". The empty type name of the second state leaves T alone,
  // so there is no "pTypename" entry.
  EXPECT_EQ(log->log, (std::vector<std::string>{"flags wxy"}));
  EXPECT_EQ(root->prefixFlags(String8("/a/b")), String8("wxy"));
  EXPECT_EQ(root->prefixTypename(String8("/a/b")), String8("T"));
}

// stateIs takes a base-type state directly, without the hook that would make a PathTrieState. Both
// queries must then answer with an empty string, not fail.
TEST(PathTrie, APlainPrefixTrieStateGovernsNothing) {
  Zun::traceSwitchesIs("PathTrie=8-9");
  std::vector<std::string> messages;
  Zun::traceCaptureIs([&](Zun::TraceRecord const& r) { messages.push_back(r.message); });
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->stateIs(new Hul::PrefixTrieState);
  EXPECT_EQ(root->prefixTypename(String8("/x")), String8());
  EXPECT_EQ(root->prefixFlags(String8("/x")), String8());
  // The capture refers to the local vector, so it must be taken off before the test returns;
  // switches and capture are global and would carry over into later tests.
  Zun::traceCaptureIs(nullptr);
  Zun::traceSwitchesIs("");
  // The type name query reports the state it found before giving up, while the flags query leaves
  // just its entry statement.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Zun::String Hul::PathTrie::prefixTypename(Zun::String) /x in root",
                          "  state: PrefixTrieState()",
                          "Zun::String Hul::PathTrie::prefixFlags(Zun::String) /x in root"}));
}

TEST(PathTrie, PathChildMakesEachNameOnceAndNotifiesChanges) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  Ptr<NodeLog> const log = watch(root);
  Ptr<PathTrie> const a = root->pathChildIs(Name("a"));
  EXPECT_EQ(root->pathChildIs(Name("a")).ptr(), a.ptr());
  EXPECT_EQ(a->parent(), root.ptr());
  // 386 is the node's id for pathChild, so the child knows which collection of its parent holds
  // it.
  EXPECT_EQ(a->parentAttributeId(), 386);
  EXPECT_FALSE(root->pathChildDel(Name("b")));
  // newChildIs reuses the child and still enters it in `child`.
  EXPECT_EQ(root->newChildIs(Name("a")).ptr(), a.ptr());
  EXPECT_EQ(root->pathChildDel(Name("a")).ptr(), a.ptr());
  EXPECT_EQ(a->parent(), nullptr);
  // The first pathChildIs gives "pathChild a" and newChildIs gives "child a"; the removal then
  // gives one entry for each collection. The repeated pathChildIs and the removal of the unknown b
  // give none.
  EXPECT_EQ(log->log, (std::vector<std::string>{"pathChild a", "child a", "pathChild a", "child a"}));
}

TEST(PathTrie, ARemovedChildNoLongerAnswersForItsPaths) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->prefixIs(String8("/a/b"), state("T", "r"));
  // An assertion that stops the test: without a first answer of T, the empty answer after the
  // removal would prove nothing.
  ASSERT_EQ(root->prefixTypename(String8("/a/b")), String8("T"));
  root->pathChildDel(Name("a"));
  EXPECT_FALSE(root->zunChild(Name("a")));
  EXPECT_EQ(root->prefixTypename(String8("/a/b")), String8());
}

TEST(PathTrie, EmptyingAndDestructionRemoveEveryChildNotified) {
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->pathChildIs(Name("a"));
  root->pathChildIs(Name("b"));
  Ptr<NodeLog> const log = watch(root);
  EXPECT_FALSE(root->emptyIs(false));
  EXPECT_EQ(root->pathChildMap().members(), 2u);
  EXPECT_TRUE(log->log.empty());
  EXPECT_TRUE(root->emptyIs(true));  // whatever the base answers
  EXPECT_EQ(root->pathChildMap().members(), 0u);
  // One entry per child: they were made by pathChildIs and so never entered `child`. The size
  // alone is checked, which leaves the order of removal open.
  EXPECT_EQ(log->log.size(), 2u);

  Ptr<PathTrie> node = Hul::pathTrieFactory(Name("n"));
  // This reference keeps the child alive beyond its parent, so that its parent pointer can be
  // checked to be null afterwards, not left pointing at the destroyed node.
  Ptr<PathTrie> const kept = node->pathChildIs(Name("x"));
  Ptr<NodeLog> const nodeLog = watch(node);
  nodeLog->isWeakReferenceIs(true);  // the node goes with its last reference
  node = nullptr;
  EXPECT_EQ(nodeLog->log, std::vector<std::string>{"pathChild x"});
  EXPECT_EQ(kept->parent(), nullptr);
}

// Ids are read per class: 387 is prefixFlags on a node but flags on a state.
TEST(PathTrie, Names) {
  Ptr<PathTrie> const node = Hul::pathTrieFactory(Name("n"));
  EXPECT_EQ(node->attributeString(386), String8("pathChild"));
  EXPECT_EQ(node->attributeString(387), String8("prefixFlags"));
  EXPECT_EQ(node->attributeString(388), String8("prefixTypename"));
  Ptr<Hul::PrefixTrie> const plain = new Hul::PrefixTrie(Name("p"));
  for (Zun::AttributeId id : {258, 261, 264, 266}) EXPECT_EQ(node->attributeString(id), plain->attributeString(id));
}

// --- the trace statements

// Captures every statement of the unit while it lives; the switches start off.
class PathTrieTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    Zun::traceSwitchesIs("");
    // The lambda holds the fixture's address, so TearDown has to remove it before the fixture is
    // destroyed.
    Zun::traceCaptureIs([this](Zun::TraceRecord const& r) { records.push_back(r); });
  }
  void TearDown() override {
    Zun::traceCaptureIs(nullptr);
    Zun::traceSwitchesIs("");
    Zun::coverageStream_ = nullptr;
  }
  // Gives each record as "level file:line function: message", with " (off)" after the function
  // when the statement's switch was off. The line numbers are those of the traced unit, so moving
  // a statement there changes the expected texts.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto const& r : records) {
      out.push_back(std::to_string(r.level) + " " + r.file + ":" + std::to_string(r.line) + " " + r.function +
                    (r.enabled ? "" : " (off)") + ": " + r.message);
    }
    return out;
  }
  std::vector<Zun::TraceRecord> records;
};

// A state that counts the calls of its text form.
struct CountingState : PathTrieState {
  Zun::String8 outputForm() const override {
    ++calls;
    return PathTrieState::outputForm();
  }
  // Mutable because outputForm is const and still has to count.
  mutable int calls = 0;
};

TEST_F(PathTrieTrace, StatementsOfTheState) {
  Zun::traceSwitchesIs("PathTrie=8-9");
  Ptr<PathTrieState> const s = state("", "x");
  s->upgradeState(state("T", "w"), false);
  // The entry statement runs before the precondition is checked, so even the refused call is
  // traced, with nothing after "newState:" for the null pointer.
  EXPECT_THROW(s->upgradeState(nullptr, true), Zun::RangeException);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "8 PathTrie:18 upgradeState: virtual bool Hul::PathTrieState::upgradeState(const "
                         "Zun::Ptr<Hul::PrefixTrieState>&, bool) newState: <PathTrieState typename: T flags: w> "
                         "inheritedOnly: 0",
                         "9 PathTrie:61 upgradeState:  flags changed from x to wx",
                         "8 PathTrie:18 upgradeState: virtual bool Hul::PathTrieState::upgradeState(const "
                         "Zun::Ptr<Hul::PrefixTrieState>&, bool) newState:  inheritedOnly: 1"}));
}

TEST_F(PathTrieTrace, StatementsOfTheNode) {
  Zun::traceSwitchesIs("PathTrie=8-9");
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->newStateIs();
  root->newChildIs(Name("a"));
  root->emptyIs(true);
  root->prefixIs(String8("/"), state("T", "w"));
  // The hooks called during the setup are traced at level 8 too; clearing leaves the statements of
  // the two queries alone.
  records.clear();
  root->prefixTypename(String8("/p"));
  root->prefixFlags(String8("/p"));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "8 PathTrie:110 prefixTypename: Zun::String Hul::PathTrie::prefixTypename(Zun::String) "
                         "/p in root",
                         "9 PathTrie:113 prefixTypename:   state: PathTrieState()",
                         "9 PathTrie:116 prefixTypename:   prefixstate:  typename: T flags: w",
                         "9 PathTrie:118 prefixTypename:  typename: T",
                         "8 PathTrie:127 prefixFlags: Zun::String Hul::PathTrie::prefixFlags(Zun::String) /p in root",
                         "9 PathTrie:133 prefixFlags:   Flags: w"}));
}

TEST_F(PathTrieTrace, StatementsOfTheHooks) {
  // With level 9 off, what remains is the one entry statement of each hook.
  Zun::traceSwitchesIs("PathTrie=8");
  Ptr<PathTrie> const root = Hul::pathTrieFactory(Name("root"));
  root->newStateIs();
  root->newChildIs(Name("a"));
  root->emptyIs(false);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "8 PathTrie:84 newStateIs: virtual Hul::PrefixTrieState::Ptr Hul::PathTrie::newStateIs() "
                         "state: <PathTrieState typename:  flags: >",
                         "8 PathTrie:91 newChildIs: virtual Hul::PrefixTrie::Ptr Hul::PathTrie::newChildIs(Zun::Name) "
                         "child: PathTrie(root/a)",
                         "8 PathTrie:98 emptyIs: virtual bool Hul::PathTrie::emptyIs(bool): value = 0"}));
}

TEST_F(PathTrieTrace, DisabledStatementCallsNothingAndCoverageBuildsItOff) {
  Ptr<CountingState> const newer = new CountingState;
  Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
  // The first merge turns the empty flags into "r". Later merges then change nothing, so the
  // statement about changed flags is not reached and the coverage run below yields a single
  // record.
  s->upgradeState(newer, false);
  Zun::traceSwitchesIs("PathTrie=0-7,10-31");  // every level but 8 and 9
  s->upgradeState(newer, false);
  // Zero after two merges, one with no switches and one with the neighbouring levels on, shows
  // that a disabled statement does not even build its text.
  EXPECT_EQ(newer->calls, 0);
  EXPECT_TRUE(records.empty());

  std::ostringstream coverage;
  // With a coverage stream set, a switched-off statement is still built: the text form is called
  // once and the record arrives marked as not enabled.
  Zun::coverageStream_ = &coverage;
  s->upgradeState(newer, false);
  EXPECT_EQ(newer->calls, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].enabled);
  EXPECT_EQ(records[0].line, 18);
}

}  // namespace
