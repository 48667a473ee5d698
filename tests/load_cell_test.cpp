// The cell identity unit (Cell) as a loading process sees it: with an active handler it announces its
// namespace after the core unit's, each type with its base's attributes and its own, once.
#include "load_support.h"

#include <gtest/gtest.h>

#include <cell/Cell.h>  // only for the classes' sizes: the library itself is loaded at run time

#include <Zun/Builtin>

#include <string>
#include <vector>

namespace {

// Compares what a handler recorded while the library loaded with text lines built here. The tests
// reach the recorded events and the library handle through one accessor, and a block of events
// becomes lines before it is compared, so a mismatch in order, repetition or content shows as
// text. Expected lines for entity types combine the live attributes of Zun::Entity with a
// hand-written list. The last test asks the library for its type objects again and relies on the
// event count taken beforehand.
load::RecordedLoad& loaded() { return load::recordedLoad(); }

// The lines of the announcement of namespace ns.
std::vector<std::string> announced(std::vector<load::Event> const& events, std::string const& ns) {
  // The first block with the name wins. A namespace that was not announced gives an empty vector,
  // so callers check the size before they index.
  for (auto const& block : load::namespaceBlocks(events)) {
    if (block.front().nameSpaceName == ns) return load::describe(block);
  }
  return {};
}

// The key type is fixed at "-", so a keyed attribute cannot be described through this helper.
std::string attr(char const* owner, char const* name, int id, std::string const& type, unsigned w0, unsigned w1,
                 unsigned introspection) {
  return load::describeAttr("attr", owner, name, id, type, "-", {w0, w1}, introspection);
}

// An entity type's announcement: the type, the copies of Zun::Entity's attributes, then its own.
std::vector<std::string> entityLines(char const* name, std::vector<std::string> const& own) {
  // The base's attributes are read from the live type object, so the expectation follows what the
  // support library registers. Each gives two lines: with two base attributes and four own ones
  // the result has 1 + 4 + 4 + 1 = 10 lines.
  Zun::ZunType const* const entityType = Zun::Entity::_fwkType();
  std::vector<std::string> lines{std::string("type ") + name + " base " + load::nameOf(entityType)};
  for (Zun::ZunType::AttributeQ::IteratorConst i(&entityType->attributeQ()); i.node(); ++i) {
    Zun::ZunAttr const& a = *i.ptr(Zun::False);
    lines.push_back(load::describeAttr("copied", name, a.name().stdString(), a.id(), load::nameOf(a.valueType()),
                                       load::nameOf(a.keyType()), a.flags(), a.introspectionFlags()));
    lines.push_back("context exit");
  }
  lines.insert(lines.end(), own.begin(), own.end());
  lines.push_back("scope exit");
  return lines;
}

TEST(LoadCell, AnnouncesTheUnitAfterTheCoreUnit) {
  auto const blocks = load::namespaceBlocks(loaded().recorder.events);
  // Stops the test before blocks[3] could be read out of range.
  ASSERT_GE(blocks.size(), 4u);
  EXPECT_EQ(blocks[3].front().nameSpaceName, "Cell");
}

TEST(LoadCell, TheCellStatusIsAnnouncedWithoutAnAttributeLogInterface) {
  char const* const s = "Cell::Status";
  std::string const boolean = load::nameOf(Zun::Builtin<bool>::_fwkType());
  std::string const cellId = load::nameOf(Zun::Builtin<unsigned>::_fwkType());
  std::string const text = load::nameOf(Zun::Builtin<Zun::String8>::_fwkType());
  // Process-local: the words of a streamed attribute less 0x00200000 and 0x01000000; no 154.
  std::vector<std::string> expected{"namespace Cell"};
  for (std::string const& line : entityLines(s, {attr(s, "isNondestructing", 6, boolean, 0x00002043, 0x01000000, 0),
                                                 attr(s, "cellId", 258, cellId, 0x00020143, 0x00000400, 2),
                                                 attr(s, "cellType", 259, text, 0x00020143, 0x00000400, 2),
                                                 attr(s, "product", 260, text, 0x00020143, 0x00000400, 2)})) {
    expected.push_back(line);
  }
  expected.push_back("scope exit");
  EXPECT_EQ(announced(loaded().recorder.events, "Cell"), expected);

  Zun::ZunType* const type = load::typeNode(s);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->size(), sizeof(Cell::Status));
  EXPECT_TRUE(type->isEntity());
  EXPECT_TRUE(type->hasGenericIfSupport());
  EXPECT_EQ(type->constructorArgNames(), std::vector<Zun::Name>{Zun::Name("name")});
  EXPECT_EQ(type->constructorArgTypes(), std::vector<Zun::Name>{Zun::Name("Zun::Name")});
  EXPECT_EQ(std::as_const(*type).attrList()->attr(Zun::Name("zunHasAttrLogInterface")), nullptr);
}

TEST(LoadCell, LaterRequestsAnnounceNothing) {
  load::RecordedLoad& l = loaded();
  std::size_t const before = l.recorder.events.size();
  auto const singleton = reinterpret_cast<Zun::ZunType* (*)()>(dlsym(l.library, "_ZN4Cell6Status8_fwkTypeEv"));
  ASSERT_NE(singleton, nullptr);
  EXPECT_EQ(singleton(), load::typeNode("Cell::Status"));
  EXPECT_EQ(l.recorder.events.size(), before);
}

}  // namespace
