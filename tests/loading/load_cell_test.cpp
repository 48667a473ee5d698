// The cell identity unit (Cell) as a loading process sees it: with an active handler it announces its
// namespace after the core unit's, each type with its base's attributes and its own, once.
#include "load_support.h"

#include <gtest/gtest.h>

#include <cell/Cell.h>  // only for the classes' sizes: the library itself is loaded at run time

#include <Zun/Builtin>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks the announcement of the namespace Cell and the type objects behind it, using one recorded
// load that the tests share. The expected text is put together by attr() and entityLines(), and
// announced() picks the matching block out of the recording. CellId's lines are cut out before the
// comparison, so its type object is checked directly instead. The last test calls the exported
// type functions again and expects no further events.
load::RecordedLoad& loaded() { return load::recordedLoad(); }

// The lines of the announcement of namespace ns.
std::vector<std::string> announced(std::vector<load::Event> const& events, std::string const& ns) {
  // Takes the first block with that name and returns its lines; a name that was not announced
  // gives an empty list.
  for (auto const& block : load::namespaceBlocks(events)) {
    if (block.front().nameSpaceName == ns) return load::describe(block);
  }
  return {};
}

// The key type is fixed to "-", so this helper fits attributes without a key but not collections.
std::string attr(char const* owner, char const* name, int id, std::string const& type, unsigned w0, unsigned w1,
                 unsigned introspection) {
  return load::describeAttr("attr", owner, name, id, type, "-", {w0, w1}, introspection);
}

// An entity type's announcement: the type, the copies of Zun::Entity's attributes, then its own.
std::vector<std::string> entityLines(char const* name, std::vector<std::string> const& own) {
  Zun::ZunType const* const entityType = Zun::Entity::_fwkType();
  std::vector<std::string> lines{std::string("type ") + name + " base " + load::nameOf(entityType)};
  for (Zun::ZunType::AttributeQ::IteratorConst i(&entityType->attributeQ()); i.node(); ++i) {
    Zun::ZunAttr const& a = *i.ptr(Zun::False);
    lines.push_back(load::describeAttr("copied", name, a.name().stdString(), a.id(), load::nameOf(a.valueType()),
                                       load::nameOf(a.keyType()), a.flags(), a.introspectionFlags()));
    lines.push_back("context exit");
  }
  // The type's own lines follow the copies as given, without a "context exit" after them.
  lines.insert(lines.end(), own.begin(), own.end());
  lines.push_back("scope exit");
  return lines;
}

TEST(LoadCell, AnnouncesTheUnitAfterTheCoreUnit) {
  auto const blocks = load::namespaceBlocks(loaded().recorder.events);
  // Guards the index below: the core unit fills blocks 0 to 2, so this unit's block is number 3.
  ASSERT_GE(blocks.size(), 4u);
  EXPECT_EQ(blocks[3].front().nameSpaceName, "Cell");
}

TEST(LoadCell, AnnouncesTheStatusAndTheActiveCellAfterTheCellId) {
  char const* const c = "Cell::CellId";
  char const* const s = "Cell::Status";
  char const* const a = "Cell::ActiveCell";
  std::string const boolean = load::nameOf(Zun::Builtin<bool>::_fwkType());
  std::string const text = load::nameOf(Zun::Builtin<Zun::String8>::_fwkType());
  // The cell id's own lines come first (load_util_test.cpp beside it); the entity types follow.
  std::vector<std::string> got = announced(loaded().recorder.events, "Cell");
  // The first scope exit closes CellId, provided that CellId is the first type, which the check on
  // got[1] confirms.
  auto const valueEnd = std::find(got.begin(), got.end(), "scope exit");
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], std::string("type ") + c + " base -");
  ASSERT_NE(valueEnd, got.end());
  // Removes CellId from its type line through its scope exit and keeps the namespace line at index
  // 0. If the scope exit were at index 4, entries 1 to 4 would go. The end check above has to come
  // first, as valueEnd + 1 is invalid at the end of the list.
  got.erase(got.begin() + 1, valueEnd + 1);
  std::vector<std::string> expected{"namespace Cell"};
  auto const add = [&](std::vector<std::string> const& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  // Process-local: the words of a streamed attribute less 0x00200000 and 0x01000000; no 154.
  add(entityLines(s, {attr(s, "isNondestructing", 6, boolean, 0x00002043, 0x01000000, 0),
                      attr(s, "cellId", 258, c, 0x00020143, 0x00000400, 2),
                      attr(s, "cellType", 259, text, 0x00020143, 0x00000400, 2),
                      attr(s, "product", 260, text, 0x00020143, 0x00000400, 2)}));
  // ActiveCell is the streamed counterpart: its cellId has 0x00220143 and 0x01000400 where Status
  // has 0x00020143 and 0x00000400, and it does carry attribute 154.
  add(entityLines(a, {attr(a, "isNondestructing", 6, boolean, 0x00002043, 0x01000000, 0),
                      attr(a, "zunHasAttrLogInterface", 154, boolean, 0x00022001, 0x00000400, 8),
                      attr(a, "cellId", 258, c, 0x00220143, 0x01000400, 2)}));
  expected.push_back("scope exit");
  EXPECT_EQ(got, expected);

  Zun::ZunType* const cellId = load::typeNode(c);
  ASSERT_NE(cellId, nullptr);
  EXPECT_EQ(cellId->size(), sizeof(Cell::CellId));
  EXPECT_TRUE(cellId->isValue());
  EXPECT_EQ(cellId->valAttr(), std::as_const(*cellId).attrList()->attr(Zun::Name("value")));
  // A value type is constructed from its value, here a U16, whereas the entity type below takes a
  // name.
  EXPECT_EQ(cellId->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("value")});
  EXPECT_EQ(cellId->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("U16")});
  EXPECT_EQ(load::typeNode(a)->size(), sizeof(Cell::ActiveCell));

  Zun::ZunType* const type = load::typeNode(s);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->size(), sizeof(Cell::Status));
  EXPECT_TRUE(type->isEntity());
  EXPECT_TRUE(type->hasGenericIfSupport());
  EXPECT_EQ(type->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("name")});
  EXPECT_EQ(type->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
  // Confirms by lookup what the announced lines show: Status has no such attribute at all, not
  // merely an unannounced one.
  EXPECT_EQ(std::as_const(*type).attrList()->attr(Zun::Name("zunHasAttrLogInterface")), nullptr);
}

TEST(LoadCell, LaterRequestsAnnounceNothing) {
  load::RecordedLoad& l = loaded();
  // Read after loaded() has returned, so the load's own events are already included and any
  // increase comes from the calls below.
  std::size_t const before = l.recorder.events.size();
  // The symbols are mangled names, the first being Cell::CellId::_fwkType(). They are looked up
  // with dlsym because the library is loaded at run time, not linked.
  for (auto [symbol, name] : {std::pair{"_ZN4Cell6CellId8_fwkTypeEv", "Cell::CellId"},
                               std::pair{"_ZN4Cell6Status8_fwkTypeEv", "Cell::Status"},
                               std::pair{"_ZN4Cell10ActiveCell8_fwkTypeEv", "Cell::ActiveCell"}}) {
    auto const singleton = reinterpret_cast<Zun::ZunType* (*)()>(dlsym(l.library, symbol));
    // Stops the test before a null function pointer could be called.
    ASSERT_NE(singleton, nullptr) << name;
    EXPECT_EQ(singleton(), load::typeNode(name));
  }
  EXPECT_EQ(l.recorder.events.size(), before);
}

}  // namespace
