// libVarnel loaded while the introspection reactor has an active handler: the whole unit is announced, in
// order, before the first name is bound.
#include "load_support.h"

#include <gtest/gtest.h>

#include <varnel/Varnel.h>  // only for the classes' sizes: the library itself is loaded at run time

#include <Zun/Builtin>

#include <algorithm>
#include <map>
#include <utility>

namespace {

using load::nameOf;
using load::typeNode;

// Checks what loading libVarnel announces to an active introspection handler, and what its type
// objects hold afterwards. A hand-written table, built by unit(), is the expectation:
// expectedSequence() turns it into text lines in announcement order, and allTypes() flattens it
// for checks on the type objects. The tests share one Loaded object, which installs its recorder
// before it loads the library and copies the first three namespace blocks out of the recording.
// The recorder keeps the full list of events, which the last test uses to see that later calls add
// nothing.
enum class Kind { enumerator, isNondestructing, zunHasAttrLogInterface, writable, constant, collection };

struct KindFlags {
  Zun::ZunAttr::AttrFlags flags;
  unsigned introspection;
};

// Gives the two flag words and the introspection number expected for a kind of attribute. The
// 0x01000000 bit of the second word is set for isNondestructing, writable and collection and clear
// for the others; TypeObjectsCarryWhatWasRegistered relies on it for the kept descriptors.
KindFlags flagsOf(Kind kind) {
  switch (kind) {
    case Kind::enumerator: return {{0x00020001, 0x40200400}, 0};
    case Kind::isNondestructing: return {{0x00002043, 0x01000000}, 0};
    case Kind::zunHasAttrLogInterface: return {{0x00022001, 0x00000400}, 8};
    case Kind::writable: return {{0x00220143, 0x01000400}, 2};
    case Kind::constant: return {{0x00220001, 0x40000410}, 0};
    case Kind::collection: return {{0x01a20143, 0x01000400}, 2};
  }
  // Every enumerator returns inside the switch, so this is reached only by a value outside the
  // enumeration. A new kind without a case of its own would get all-zero flags here.
  return {};
}

// One expected attribute. For an enumerator, id is the enumerator's value and valueType is the
// enumeration itself. Rows of the table may leave out keyType, since its default "-" stands for an
// attribute without a key; the collection rows name one.
struct Attr {
  char const* name;
  int id;
  Kind kind;
  std::string valueType;
  std::string keyType = "-";
};

// One expected type, either an enumeration or an entity type. The order of attrs and nested
// matters, because both are turned into lines in the order given here.
struct Type {
  std::string qualifiedName;
  bool isEnum;
  std::vector<Attr> attrs;  // an enumeration's enumerators, an entity type's own attributes
  std::vector<Type> nested;
  std::vector<char const*> kept;  // the descriptors the initialiser keeps
  // The default serves the enumerations, which are expected to report four bytes; entity()
  // replaces it with the size of the real class.
  unsigned size = 4;
};

struct NameSpace {
  char const* name;
  std::vector<Type> types;
};

// Builds an enumeration's row, giving each enumerator the enumeration as its value type:
// {"active", 2} in Election::RedundancyMode becomes an attribute with id 2 and value type
// Election::RedundancyMode. It has no nested types and no kept descriptors.
Type enumeration(std::string qualifiedName, std::vector<std::pair<char const*, int>> const& values) {
  Type t{qualifiedName, true, {}, {}, {}};
  for (auto const& [name, value] : values) t.attrs.push_back({name, value, Kind::enumerator, qualifiedName});
  return t;
}

// X serves only for sizeof and can't be deduced from the arguments, so callers must name the
// class. It has to be the class that qualifiedName spells, or the size check compares against the
// wrong one.
template <class X>
Type entity(std::string qualifiedName, std::vector<Attr> attrs, std::vector<char const*> kept,
            std::vector<Type> nested = {}) {
  return {std::move(qualifiedName), false, std::move(attrs), std::move(nested), std::move(kept), sizeof(X)};
}

// The core unit, namespace by namespace, as its registration announces it.
std::vector<NameSpace> const& unit() {
  // Built once and kept for the process, so the pointers that allTypes() hands out stay valid.
  static std::vector<NameSpace> const types = [] {
    std::string const boolean = nameOf(Zun::Builtin<bool>::_fwkType());
    std::string const number = nameOf(Zun::Builtin<unsigned>::_fwkType());
    std::string const real = nameOf(Zun::Builtin<double>::_fwkType());
    std::string const text = nameOf(Zun::Builtin<Zun::String8>::_fwkType());
    // Two enumerations are called RedundancyMode, and their values differ: "active" is 2 in
    // Election's and 5 in Redundancy's. In RedundancyStatus, hwMode and peerMode use Election's,
    // while mode uses Redundancy's.
    std::string const electionMode = "Election::RedundancyMode";
    std::string const protocol = "Redundancy::RedundancyProtocol";
    return std::vector<NameSpace>{
        {"Varnel",
         {enumeration("Varnel::StartupConfigStatus",
                      {{"notLoaded", 0}, {"noScriptSpecified", 1}, {"inProgress", 2}, {"completed", 3}}),
          entity<Varnel::ZtpRunState>(
              "Varnel::ZtpRunState", {{"runState", 258, Kind::writable, "Varnel::ZtpRunState::State"}},
              {"isNondestructing", "runState"},
              {enumeration("Varnel::ZtpRunState::State",
                           {{"stateInvalid", 0}, {"stateRun", 2}, {"stateShutdown", 4}})}),
          entity<Varnel::Config>("Varnel::Config", {{"master", 258, Kind::writable, boolean}},
                                 {"isNondestructing", "master"}),
          entity<Varnel::Status>("Varnel::Status",
                                 {{"startupConfigStatus", 258, Kind::writable, "Varnel::StartupConfigStatus"},
                                  {"startupConfigErrorCount", 259, Kind::writable, number},
                                  {"switchoverCount", 260, Kind::writable, number},
                                  {"initialized", 261, Kind::writable, boolean}},
                                 {"isNondestructing", "startupConfigStatus", "startupConfigErrorCount",
                                  "switchoverCount", "initialized"})}},
        {"Election",
         {enumeration(electionMode, {{"unknown", 0}, {"standby", 1}, {"active", 2}, {"disabled", 3}}),
          enumeration("Election::PeerState", {{"unknownPeerState", 0},
                                              {"notInserted", 1},
                                              {"inserted", 2},
                                              {"poweredOff", 3},
                                              {"poweringOn", 4}})}},
        {"Redundancy",
         {enumeration("Redundancy::RedundancyMode", {{"unknown", 0},
                                                     {"disabled", 1},
                                                     {"initializing", 2},
                                                     {"standby", 3},
                                                     {"switchover", 4},
                                                     {"active", 5}}),
          enumeration(protocol, {{"unknownProtocol", 0}, {"simplex", 1}, {"rpr", 2}, {"sso", 3}}),
          entity<Redundancy::RedundancyConfig>(
              "Redundancy::RedundancyConfig",
              {{"protocol", 258, Kind::writable, protocol},
               {"defaultProtocol", 259, Kind::constant, protocol},
               {"globalStageCompletionTimeoutDefault", 260, Kind::constant, real},
               {"globalStageCompletionTimeout", 261, Kind::writable, real}},
              {"isNondestructing", "protocol", "globalStageCompletionTimeout"}),
          entity<Redundancy::RedundancySupportStatus>("Redundancy::RedundancySupportStatus",
                                                      {{"ssoSupported", 258, Kind::writable, boolean}},
                                                      {"isNondestructing", "ssoSupported"}),
          entity<Redundancy::RedundancyStatus>(
              "Redundancy::RedundancyStatus",
              {{"protocol", 258, Kind::writable, protocol},
               {"mode", 259, Kind::writable, "Redundancy::RedundancyMode"},
               {"switchoverStage", 260, Kind::collection, boolean, text},
               {"switchoverCapable", 261, Kind::writable, boolean},
               {"hwMode", 262, Kind::writable, electionMode},
               {"activeCellId", 263, Kind::writable, number},
               {"invalidCellId", 264, Kind::constant, number},
               {"peerMode", 265, Kind::writable, electionMode},
               {"peerState", 266, Kind::writable, "Election::PeerState"},
               {"peerActive", 267, Kind::writable, boolean}},
              {"isNondestructing", "protocol", "mode", "switchoverStage", "switchoverCapable", "hwMode",
               "activeCellId", "peerMode", "peerState", "peerActive"}),
          entity<Redundancy::LocalCellStatus>(
              "Redundancy::LocalCellStatus",
              {{"slave", 258, Kind::writable, boolean},
               {"writableMounts", 259, Kind::collection, boolean, text},
               {"swVersion", 260, Kind::writable, text},
               {"swRelease", 261, Kind::writable, text}},
              {"isNondestructing", "slave", "writableMounts", "swVersion", "swRelease"})}},
    };
  }();
  return types;
}

// Flattens the table to pointers, with each outer type just before its nested ones, so
// Varnel::ZtpRunState is followed by its State. It goes one level down, which is as deep as the
// table nests; expectedSequence() recurses and has no such limit.
std::vector<Type const*> allTypes() {
  std::vector<Type const*> all;
  for (NameSpace const& ns : unit()) {
    for (Type const& t : ns.types) {
      all.push_back(&t);
      for (Type const& n : t.nested) all.push_back(&n);
    }
  }
  return all;
}

std::string describe(std::string const& owner, Attr const& a) {
  KindFlags const f = flagsOf(a.kind);
  return load::describeAttr("attr", owner, a.name, a.id, a.valueType, a.keyType, f.flags, f.introspection);
}

// What the registration announces for t, built from the tables above and the framework's Zun::Entity.
void expectedSequence(Type const& t, std::vector<std::string>& lines) {
  Zun::ZunType const* const entityType = Zun::Entity::_fwkType();
  lines.push_back("type " + t.qualifiedName + " base " + (t.isEnum ? "-" : nameOf(entityType)));
  if (!t.isEnum) {
    // The inherited attributes are read from the framework's own queue instead of being listed in
    // the table, so the expectation follows whatever Zun::Entity declares.
    for (Zun::ZunType::AttributeQ::IteratorConst i(&entityType->attributeQ()); i.node(); ++i) {
      Zun::ZunAttr const& a = *i.ptr(Zun::False);
      lines.push_back(load::describeAttr("copied", t.qualifiedName, a.name().stdString(), a.id(),
                                         nameOf(a.valueType()), nameOf(a.keyType()), a.flags(),
                                         a.introspectionFlags()));
      // A copied attribute is closed by a line of its own; the type's own definitions below have
      // none.
      lines.push_back("context exit");
    }
    // Nested types come after the inherited copies and before the outer type's own attributes. The
    // whole of ZtpRunState::State, with its scope exit, therefore stands ahead of isNondestructing
    // and runState.
    for (Type const& n : t.nested) expectedSequence(n, lines);
    std::string const boolean = nameOf(Zun::Builtin<bool>::_fwkType());
    lines.push_back(describe(t.qualifiedName, {"isNondestructing", 6, Kind::isNondestructing, boolean}));
    lines.push_back(
        describe(t.qualifiedName, {"zunHasAttrLogInterface", 154, Kind::zunHasAttrLogInterface, boolean}));
  }
  for (Attr const& a : t.attrs) lines.push_back(describe(t.qualifiedName, a));
  lines.push_back("scope exit");
}

// Wraps the types of each namespace in its opening line and a closing scope exit. With 13 types
// and 3 namespaces that makes the 16 scope exits counted below.
std::vector<std::string> expectedSequence() {
  std::vector<std::string> lines;
  for (NameSpace const& ns : unit()) {
    lines.push_back(std::string("namespace ") + ns.name);
    for (Type const& t : ns.types) expectedSequence(t, lines);
    lines.push_back("scope exit");
  }
  return lines;
}

// Also notes which entity type objects exist when the first namespace is announced.
struct FirstNameSpaceRecorder : load::Recorder {
  void onNameSpace(char const* name) override {
    // Must run before the base class's handler is called, since an event recorded first would make
    // the list non-empty and the snapshot would be missed. Later namespaces find events and leave
    // the snapshot alone.
    if (events.empty()) entityTypesMade = Zun::Entity::_fwkType()->derivedTypes();
    Recorder::onNameSpace(name);
  }
  std::vector<Zun::Ptr<Zun::ZunType>> entityTypesMade;
};

// The library, loaded once per process with a recording, active handler.
struct Loaded {
  Loaded() {
    // The handler has to be in place before the load, because the announcements are made while the
    // library is being loaded.
    Zun::IntrospectionReactor::global()->handlerIs(&recorder);
    library = load::loadVarnel();
    // The core unit's three namespaces come first; the later units have tests of their own.
    auto const blocks = load::namespaceBlocks(recorder.events);
    // The bound on blocks.size() keeps a load that announced too little from reading past the end;
    // the tests then fail on the missing events.
    for (std::size_t i = 0; i < 3 && i < blocks.size(); ++i) events.insert(events.end(), blocks[i].begin(), blocks[i].end());
  }
  FirstNameSpaceRecorder recorder;
  void* library;
  std::vector<load::Event> events;  // what the load announced of the core unit
};

// The first call performs the load, so each test calls this before it looks at any type and can
// run alone or in any order.
Loaded& loaded() {
  static Loaded* const l = new Loaded;  // kept for the process, like the library's type objects
  return *l;
}

TEST(LoadActive, AnnouncesTheUnitInOrder) {
  std::vector<std::string> const got = load::describe(loaded().events);
  std::vector<std::string> const expected = expectedSequence();
  // Stops at the first mismatch or at the end of the shorter list. If got is a correct but
  // shortened sequence, i reaches got.size() but not expected.size(), and the message shows
  // "<end>" against the first line that is absent.
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  EXPECT_TRUE(i == got.size() && i == expected.size())
      << "first difference at event " << i << ":\n  got      " << (i < got.size() ? got[i] : "<end>")
      << "\n  expected " << (i < expected.size() ? expected[i] : "<end>");
}

TEST(LoadActive, CountsOfTheAnnouncements) {
  std::map<load::Event::Kind, int> kinds;
  int enumerators = 0, framework = 0, own = 0;
  for (load::Event const& e : loaded().events) {
    ++kinds[e.kind];
    if (e.kind != load::Event::Kind::attr) continue;
    // Enumerators are sorted out first because their ids are plain values, so one with the value 6
    // would otherwise count as a framework attribute.
    if (e.attr->owner()->isEnumType()) {
      ++enumerators;
    } else if (e.attr->id() == 6 || e.attr->id() == 154) {
      ++framework;
    } else {
      ++own;
    }
  }
  EXPECT_EQ(kinds[load::Event::Kind::nameSpace], 3);
  // Seven entity types and six enumerations, with the nested ZtpRunState::State among the latter.
  EXPECT_EQ(kinds[load::Event::Kind::type], 13);
  EXPECT_EQ(kinds[load::Event::Kind::scopeExit], 16);
  // The sum of the three groups below: 26 enumerators, 2 framework attributes for each of 7 entity
  // types (14), and 25 attributes of the entity types' own.
  EXPECT_EQ(kinds[load::Event::Kind::attr], 65);
  EXPECT_EQ(enumerators, 26);
  EXPECT_EQ(framework, 14);
  EXPECT_EQ(own, 25);
  int const baseAttrs = static_cast<int>(Zun::Entity::_fwkType()->attributeQ().count());
  // With no inherited attributes, the two products below would be zero and would match a load that
  // copied nothing.
  ASSERT_GT(baseAttrs, 0);
  EXPECT_EQ(kinds[load::Event::Kind::copiedAttr], 7 * baseAttrs);
  EXPECT_EQ(kinds[load::Event::Kind::contextExit], 7 * baseAttrs);
}

TEST(LoadActive, RegistersBeforeTheFirstNameIsBound) {
  ASSERT_FALSE(loaded().events.empty());
  for (load::Event const& e : loaded().events) {
    EXPECT_EQ(e.bound, 0) << load::describe({e}).front();
  }
  // The snapshot was taken at the first namespace, so finding a type in it shows that its object
  // existed before any announcement. Enumerations are left out of that check: they have no base,
  // and the snapshot lists what derives from Zun::Entity.
  std::vector<Zun::Ptr<Zun::ZunType>> const& made = loaded().recorder.entityTypesMade;
  for (load::UnitType const& t : load::unitTypes) {
    Zun::ZunType* const type = typeNode(t.qualifiedName);
    ASSERT_NE(type, nullptr) << t.qualifiedName;
    EXPECT_EQ(type->typeNodeName(), t.qualifiedName);
    if (t.isEntity) {
      EXPECT_NE(std::find(made.begin(), made.end(), type), made.end()) << t.qualifiedName << " made first";
    }
  }
}

TEST(LoadActive, TypeObjectsCarryWhatWasRegistered) {
  loaded();
  Zun::ZunType const* const entityType = Zun::Entity::_fwkType();
  for (Type const* t : allTypes()) {
    SCOPED_TRACE(t->qualifiedName);
    Zun::ZunType* const type = typeNode(t->qualifiedName.c_str());
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->size(), t->size);
    EXPECT_EQ(type->isEnumType(), t->isEnum);
    EXPECT_EQ(type->isValue(), t->isEnum);
    EXPECT_EQ(type->isEntity(), !t->isEnum);
    EXPECT_TRUE(type->hasGenericIfSupport());
    std::vector<int> ids;
    for (Zun::ZunType::AttributeQ::IteratorConst i(&type->attributeQ()); i.node(); ++i) {
      Zun::ZunAttr const* const a = i.ptr(Zun::False);
      EXPECT_EQ(a->owner(), type) << a->name().stdString();
      EXPECT_EQ(type->attrList()->attr(a->name()), a) << a->name().stdString();
      ids.push_back(a->id());
    }
    std::vector<int> expectedIds;
    if (t->isEnum) {
      EXPECT_EQ(type->base(), nullptr);
      ASSERT_NE(type->valAttr(), nullptr);
      EXPECT_EQ(type->valAttr(), type->attrList()->attr(Zun::Name("value")));
      // An enumeration's queue starts with its "value" attribute, which has no line in the
      // announced sequence. StartupConfigStatus is thus expected to hold that id followed by 0, 1,
      // 2, 3.
      expectedIds.push_back(type->valAttr()->id());
    } else {
      EXPECT_EQ(type->base(), entityType);
      EXPECT_EQ(type->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("name")});
      EXPECT_EQ(type->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
      for (Zun::ZunType::AttributeQ::IteratorConst i(&entityType->attributeQ()); i.node(); ++i) {
        expectedIds.push_back(i.ptr(Zun::False)->id());
      }
      // The queue keeps the order of announcement: inherited ids, then these two, then the type's
      // own. For Varnel::Config that is the ids of Zun::Entity, 6, 154, 258.
      expectedIds.insert(expectedIds.end(), {6, 154});
    }
    for (Attr const& a : t->attrs) expectedIds.push_back(a.id);
    EXPECT_EQ(ids, expectedIds);
    for (char const* name : t->kept) {
      Zun::Ptr<Zun::ZunAttr const> const kept = std::as_const(*type).attrList()->attr(Zun::Name(name));
      ASSERT_NE(kept, nullptr) << name;
      EXPECT_NE(kept->flags().word1 & 0x01000000, 0u) << name << " is kept, so streamed";
    }
  }
}

// Every announced definition is the owner's descriptor of that name; every copy is in its owner's queue.
TEST(LoadActive, AnnouncedDescriptorsAreTheTypesOwn) {
  for (load::Event const& e : loaded().events) {
    if (e.kind != load::Event::Kind::attr && e.kind != load::Event::Kind::copiedAttr) continue;
    Zun::ZunType* const owner = e.attr->owner();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->attrList()->attr(e.attr->name()), e.attr) << load::describe({e}).front();
    bool queued = false;
    for (Zun::ZunType::AttributeQ::IteratorConst i(&owner->attributeQ()); i.node(); ++i) {
      // Compares the descriptors themselves, so another descriptor with the same name and id would
      // not count.
      queued = queued || i.ptr(Zun::False) == e.attr;
    }
    EXPECT_TRUE(queued) << load::describe({e}).front();
  }
}

TEST(LoadActive, SingletonsAfterTheLoadAnnounceNothing) {
  Loaded& l = loaded();
  // Counts the recorder's full list; l.events is a copy made in the constructor and would stay the
  // same whatever was announced later.
  std::size_t const before = l.recorder.events.size();
  std::vector<Zun::ZunType*> const types = load::callSingletons(l.library);
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The results are matched by position, so callSingletons() has to return them in the order of
    // unitTypes.
    EXPECT_EQ(types[i], typeNode(load::unitTypes[i].qualifiedName)) << load::unitTypes[i].qualifiedName;
  }
  EXPECT_EQ(l.recorder.events.size(), before);
}

}  // namespace
