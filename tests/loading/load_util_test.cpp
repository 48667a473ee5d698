// The cell id (unit Cell), the utility unit (VarnelUtil) and the mount-path unit (VarnelMiscTypes) as a loading process sees them:
// with an active handler each announces its namespace, its value types with their sizes, constructor
// arguments and attributes, once; without one (LOAD_WITHOUT_HANDLER) nothing is announced, ever, and the
// types are still bound to their names.
#include "load_support.h"

#include <gtest/gtest.h>

#include <cell/Cell.h>  // only for the classes' sizes: the library itself is loaded at run time
#include <varnel/VarnelMiscTypes.h>
#include <varnelutil/VarnelUtil.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

char const* const boundNames[] = {"Cell::CellId", "VarnelUtil::RedundancyFileConstants", "VarnelUtil::RedundancyProtocolFile",
                                  "VarnelUtil::LockFile", "Varnel::MountPathString"};

#ifndef LOAD_WITHOUT_HANDLER
// A type's announcement: "type", its size, its constructor arguments, its attributes (with their arguments),
// the scope exit.
std::vector<std::string> typeLines(char const* name, unsigned size, std::vector<std::string> const& attrs) {
  std::vector<std::string> lines{std::string("type ") + name + " base - size " + std::to_string(size)};
  lines.insert(lines.end(), attrs.begin(), attrs.end());
  lines.push_back("scope exit");
  return lines;
}

std::string attr(char const* owner, char const* name, int id, char const* type, unsigned w0, unsigned w1,
                 unsigned introspection) {
  return load::describeAttr("attr", owner, name, id, type, "-", {w0, w1}, introspection);
}


#endif

load::RecordedLoad& loaded() { return load::recordedLoad(); }

#ifndef LOAD_WITHOUT_HANDLER

TEST(LoadUtil, AnnouncesTheUtilityUnit) {
  char const* const c = "VarnelUtil::RedundancyFileConstants";
  char const* const p = "VarnelUtil::RedundancyProtocolFile";
  char const* const l = "VarnelUtil::LockFile";
  std::vector<std::string> expected{"namespace VarnelUtil"};
  auto add = [&](std::vector<std::string> const& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  auto constant = [&](char const* owner, char const* name, int id) {
    return attr(owner, name, id, "Zun::String8", 0x00220001, 0x40000410, 0);
  };
  add(typeLines(c, sizeof(VarnelUtil::RedundancyFileConstants),
                {constant(c, "defaultRedundancyProtocol", 2), constant(c, "redundancyProtocolEnvVar", 3),
                 constant(c, "redundancyProtocolFile", 4), constant(c, "negotiatedProtocolKey", 5),
                 constant(c, "oprProtocolKey", 6), constant(c, "swiVersionMismatchKey", 7)}));
  auto field = [&](char const* name, int id, char const* type) {
    return attr(p, name, id, type, 0x0022010f, 0x00000400, 2);
  };
  auto redefined = [&](char const* name, int id, char const* args) {
    return load::describeAttr("copied", p, name, id, "void*", "-", {0x00020001, 0x00000400}, 8) + args;
  };
  // An operation with arguments is redefined: announced through handleAttr, then its context closed.
  add(typeLines(p, sizeof(VarnelUtil::RedundancyProtocolFile),
                {field("negotiatedProtocol", 2, "Zun::String8"), field("oprProtocol", 3, "Zun::String8"),
                 field("swiVersionMismatch", 4, "int"), field("redundancyProtocolFileName", 5, "Zun::String8"),
                 redefined("updateNegotiatedProtocol", 6, " protocol:Zun::String"), "context exit",
                 redefined("updateOprProtocol", 7, " protocol:Zun::String"), "context exit",
                 redefined("updateSwiVersionMismatch", 8, " mismatch:int"), "context exit",
                 attr(p, "writeProtocolFile", 9, "void*", 0x00020001, 0x00000400, 8), field("initialized", 10, "bool"),
                 attr(p, "handleInitialized", 11, "void*", 0x00020001, 0x00000400, 8)}));
  std::find(expected.begin(), expected.end(), std::string("type ") + p + " base - size " +
                                                  std::to_string(sizeof(VarnelUtil::RedundancyProtocolFile)))
      ->append(" negotiatedProtocol:Zun::String oprProtocol:Zun::String swiVersionMismatch:int "
                                    "redundancyProtocolFileName:Zun::String initialized:bool");
  add(typeLines(l, sizeof(VarnelUtil::LockFile),
                {constant(l, "fileName", 2), attr(l, "create", 3, "void*", 0x00020001, 0x00000400, 8)}));
  expected.push_back("scope exit");
  EXPECT_EQ(load::announcedLines(loaded().recorder.events, "VarnelUtil"), expected);
}

TEST(LoadUtil, AnnouncesTheMountPathString) {
  char const* const m = "Varnel::MountPathString";
  std::vector<std::string> expected{"namespace Varnel"};
  for (std::string const& line : typeLines(m, sizeof(Varnel::MountPathString),
                                           {attr(m, "path", 2, "Zun::String8", 0x00220109, 0x40000400, 2)})) {
    expected.push_back(line);
  }
  expected[1] += " path:Zun::String";
  expected.push_back("scope exit");
  // After the core unit's namespace and the configuration root's.
  EXPECT_EQ(load::announcedLines(loaded().recorder.events, "Varnel", 2), expected);
}

TEST(LoadUtil, AnnouncesTheCellId) {
  char const* const c = "Cell::CellId";
  std::vector<std::string> expected{"namespace Cell"};
  for (std::string const& line : typeLines(c, sizeof(Cell::CellId),
                                           {attr(c, "value", 2, "U16", 0x00220109, 0x40000400, 2),
                                            attr(c, "id", 3, "U16", 0x00220001, 0x40000400, 0),
                                            attr(c, "hash", 4, "unsigned int", 0x00020001, 0x00000400, 8)})) {
    expected.push_back(line);
  }
  expected[1] += " value:U16";
  std::vector<std::string> got = load::announcedLines(loaded().recorder.events, "Cell");
  got.resize(std::min(got.size(), expected.size()));  // the unit's entity types follow (load_cell_test.cpp beside it)
  EXPECT_EQ(got, expected);
  Zun::ZunType* const type = load::typeNode(c);
  ASSERT_TRUE(type && type->valAttr());
  EXPECT_EQ(type->valAttr()->name().stdString(), "value");
}

TEST(LoadUtil, TypeObjectsCarryWhatWasRegistered) {
  loaded();
  Zun::ZunType* const p = load::typeNode("VarnelUtil::RedundancyProtocolFile");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->isValue());
  EXPECT_TRUE(p->hasGenericIfSupport());
  EXPECT_FALSE(p->isEntity());
  EXPECT_EQ(std::as_const(*p).attrList()->attr(Zun::Name("updateSwiVersionMismatch"))->id(), 8);
  EXPECT_EQ(p->attributeQ().count(), 10u);
}

#else

TEST(LoadUtilWithoutHandler, NothingIsAnnouncedAndEveryNameIsBound) {
  loaded();
  EXPECT_TRUE(loaded().recorder.events.empty());
  for (char const* name : boundNames) {
    Zun::ZunType* const type = load::typeNode(name);
    ASSERT_TRUE(type) << name;
    EXPECT_FALSE(type->isValue()) << name;
    EXPECT_EQ(type->attributeQ().count(), 0u) << name;
  }
}

#endif

TEST(LoadUtilBoth, NamesAreBoundToTheirTypes) {
  loaded();
  for (char const* name : boundNames) {
    Zun::ZunType* const type = load::typeNode(name);
    ASSERT_TRUE(type) << name;
    EXPECT_EQ(type->typeNodeName().stdString(), name);
  }
}

}  // namespace
