// The generic interfaces of the utility unit's values: the operation tables with their refusals, the
// interface's own copy, callable operations by position, the list constructor and the type objects.
#include <varnel/Varnel.h>
#include <varnelutil/VarnelUtil.h>

#include <gtest/gtest.h>

#include "genericif_calls.h"
#include "varnel_util_support.h"

#include <string>

namespace {

using VarnelUtil::LockFile;
using VarnelUtil::RedundancyFileConstants;
using VarnelUtil::RedundancyProtocolFile;
using Zun::Ptr;
using Zun::String8;
using gi::builtin;
using gi::list;
using gi::strep;
using gi::thrown;

using Op = Zun::GenericIf::AttributeOp;

class ProtocolFileIf : public util::ProtocolFileTest {
 protected:
  ProtocolFileIf() { fileIs("SWI_VERSION_MISMATCH=4\n"); }

  Ptr<Zun::GenericIf> make(bool isConst = false) {
    return RedundancyProtocolFile::GenericIf_::GenericIf_Is(RedundancyProtocolFile("sso", "rpr", 9, "", false),
                                                            isConst);
  }
  static RedundancyProtocolFile const& valueOf(Ptr<Zun::GenericIf> const& g) {
    return *static_cast<RedundancyProtocolFile const*>(g->voidPtrIs(RedundancyProtocolFile::_fwkType()));
  }
};

TEST_F(ProtocolFileIf, OperationTable) {
  Ptr<Zun::GenericIf> const g = make();
  Ptr<Zun::GenericIf> const c = make(true);
  Ptr<Zun::GenericIf> const other = make();
  Ptr<Zun::GenericIf> const lock = LockFile::GenericIf_::GenericIf_Is(LockFile(), false);
  Ptr<Zun::GenericIf> const none;
  gi::expectOps({
      {g, 2, 0, none, none, "'sso'"},
      {g, 3, 0, none, none, "'rpr'"},
      {g, 4, 0, none, none, "4"},  // the file's line overrode the argument
      {g, 5, 0, none, none, "'" + path_ + "'"},
      {g, 10, 0, none, none, "true"},
      {c, 2, 0, none, none, "'sso'"},
      {g, 0, 256, other, none, "true"},
      {g, 0, 257, other, none, "false"},
      {g, 0, 262, none, none, "false"},
      {g, 0, 256, none, none, "type: zunOpArg"},
      {g, 0, 256, lock, none, "type: LockFile"},  // refused by the other interface's voidPtrIs
      {g, 4, 128, builtin(true), none, "bad index: swiVersionMismatch"},
      {g, 4, 128, none, builtin(true), "type: bool true given where int is wanted"},
      {g, 4, 128, none, none, "type: swiVersionMismatch"},
      {g, 4, 1, none, none, "not supported 1: swiVersionMismatch"},
      {g, 4, 0, builtin(1), none, "bad index: swiVersionMismatch"},
      {c, 4, 128, none, builtin(1), "const: attempting to modify a const instance"},
      {c, 12, 128, none, none, "const: attempting to modify a const instance"},
      {c, 1, 200, none, none, "const: attempting to modify a const instance"},
      {g, 12, 0, none, none, "unknown attr: attributeOp: RedundancyProtocolFile has no attribute 12"},
      {g, 1, 0, none, none, "unknown attr: attributeOp: RedundancyProtocolFile has no attribute 1"},
      {g, -2, 0, none, none, "unknown attr: attributeOp: RedundancyProtocolFile has no attribute -2"},
      {g, 0, 3, none, none, "unknown attr: attributeOp: RedundancyProtocolFile has no attribute 0"},
      {g, 9, 0, list({builtin(1)}), none, "unknown arg: writeProtocolFile"},
      {g, 9, 0, none, none, "type: Zun::GenericIf::List_"},
      {g, 9, 0, builtin(1), none, "type: Zun::GenericIf::List_"},
      {g, 9, 128, list({}), none, "not supported 128: writeProtocolFile"},
      {g, 6, 0, list({}), none, "type: protocol"},
      {g, 6, 0, list({none}), none, "type: protocol"},
      {g, 6, 0, list({builtin(String8("rpr")), builtin(String8("rpr"))}), none,
       "unknown arg: updateNegotiatedProtocol"},
      {g, 6, 0, list({builtin(1)}), none, "type: int 1 given where String8 is wanted"},
      {g, 8, 0, list({builtin(String8("1"))}), none, "type: String8 '1' given where int is wanted"},
      {g, 7, 0, list({builtin(String8("RPR"))}), none,
       "range: unknown redundancy protocol 'RPR' (expected rpr, sso or simplex)"},
  });
  EXPECT_EQ(valueOf(g).oprProtocol().stdString(), "rpr");  // nothing refused was applied
}

TEST_F(ProtocolFileIf, EveryOperationActsOnTheInterfacesOwnCopy) {
  RedundancyProtocolFile const original("sso", "rpr", 9, "", false);
  Ptr<Zun::GenericIf> const g = RedundancyProtocolFile::GenericIf_::GenericIf_Is(original, false);
  EXPECT_EQ(strep(g->attributeOp({2, 128}, nullptr, builtin(String8("x\ny")))), "null");
  EXPECT_EQ(valueOf(g).negotiatedProtocol().stdString(), "x\ny");
  EXPECT_EQ(original.negotiatedProtocol().stdString(), "sso");
  // Updates run on the copy and write its file.
  EXPECT_EQ(strep(g->attributeOp({7, 0}, list({builtin(String8("simplex"))}), nullptr)), "null");
  EXPECT_EQ(valueOf(g).oprProtocol().stdString(), "simplex");
  EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=4\n");  // refused: the negotiated protocol holds a newline
  g->attributeOp({2, 128}, nullptr, builtin(String8("sso")));
  g->attributeOp({8, 0}, list({builtin(-3)}), nullptr);
  EXPECT_EQ(file(), "NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nREDUNDANCY_PROTOCOL=simplex\nSWI_VERSION_MISMATCH=-3\n");
  // A set of initialized makes the copy uninitialized: its updates then do nothing.
  g->attributeOp({10, 128}, nullptr, builtin(false));
  g->attributeOp({8, 0}, list({builtin(8)}), nullptr);
  EXPECT_EQ(valueOf(g).swiVersionMismatch(), -3);
  EXPECT_NE(valueOf(g), RedundancyProtocolFile("sso", "simplex", -3, "", true));  // differs only in initialized
  // The hook through the interface reads the file again, on the copy.
  g->attributeOp({11, 0}, list({}), nullptr);
  EXPECT_TRUE(valueOf(g).initialized());
  // A const interface still calls operations (code 0).
  Ptr<Zun::GenericIf> const c = RedundancyProtocolFile::GenericIf_::GenericIf_Is(valueOf(g), true);
  fileIs("");
  EXPECT_EQ(strep(c->attributeOp({9, 0}, list({}), nullptr)), "null");
  EXPECT_EQ(file(), "NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nREDUNDANCY_PROTOCOL=simplex\nSWI_VERSION_MISMATCH=-3\n");
  // clone keeps the copy and the const flag; valIs replaces the copy.
  Ptr<Zun::GenericIf> const k = c->clone();
  EXPECT_TRUE(k->isConst());
  EXPECT_EQ(k->strRep(), c->strRep());
  static_cast<RedundancyProtocolFile::GenericIf_*>(g.ptr())->valIs(original);
  EXPECT_EQ(g->strRep(), VarnelUtil::valueToStrep(original));
}

TEST_F(ProtocolFileIf, ListConstructorTakesTheFieldsByPosition) {
  auto construct = [](std::vector<Ptr<Zun::GenericIf>> const& entries) {
    return RedundancyProtocolFile::GenericIf_::genericIfListConstructor(list(entries));
  };
  Ptr<Zun::GenericIf> const s = builtin(String8("sso")), i = builtin(5), b = builtin(false);
  Ptr<Zun::GenericIf> const g = construct({s, s, i, builtin(String8("p")), b});
  EXPECT_FALSE(g->isConst());
  EXPECT_EQ(valueOf(g), RedundancyProtocolFile("sso", "sso", 4, String8(path_), true));  // then the hook ran
  EXPECT_EQ(valueOf(construct({})), RedundancyProtocolFile());
  EXPECT_EQ(thrown([&] { construct({s, s, i, s}); }), "type: initialized");
  EXPECT_EQ(thrown([&] { construct({s, s, i, s, b, b}); }), "unknown arg: RedundancyProtocolFile");
  EXPECT_EQ(thrown([&] {
              construct({s, s, s});
            }),
            "type: String8 'sso' given where int is wanted");  // the entry refuses to be an int
  EXPECT_EQ(thrown([&] { RedundancyProtocolFile::GenericIf_::genericIfListConstructor(s); }),
            "type: Zun::GenericIf::List_");
  EXPECT_EQ(thrown([&] { LockFile::GenericIf_::genericIfListConstructor(list({s})); }), "unknown arg: LockFile");
  EXPECT_EQ(thrown([&] { RedundancyFileConstants::GenericIf_::genericIfListConstructor(list({s})); }),
            "unknown arg: RedundancyFileConstants");
}

TEST_F(ProtocolFileIf, TypeObjectsMakeInterfacesThreeWays) {
  Zun::ZunType* const type = RedundancyProtocolFile::_fwkType();
  EXPECT_EQ(type, RedundancyProtocolFile().fwkType());
  EXPECT_EQ(type->name().stdString(), "RedundancyProtocolFile");
  EXPECT_EQ(type->typeNodeName().stdString(), "VarnelUtil::RedundancyProtocolFile");
  RedundancyProtocolFile const v("rpr", "", 1, "", false);
  Ptr<Zun::GenericIf> const fromValue = type->genericIf(static_cast<void const*>(&v), true);
  EXPECT_TRUE(fromValue->isConst());
  EXPECT_EQ(valueOf(fromValue), v);
  EXPECT_EQ(valueOf(type->genericIf(static_cast<void const*>(nullptr), false)), RedundancyProtocolFile());
  EXPECT_EQ(valueOf(type->genericIf(list({}).ptr(), true)), RedundancyProtocolFile());
  Ptr<Zun::GenericIf> const fromText = type->genericIf(VarnelUtil::valueToStrep(v), true);
  EXPECT_TRUE(fromText->isConst());
  EXPECT_EQ(valueOf(fromText), v);
  EXPECT_EQ(thrown([&] { type->genericIf(String8("Value('x')"), false); }).substr(0, 16), "range: expected ");
  EXPECT_EQ(fromValue->type(), type);
  EXPECT_EQ(thrown([&] { fromValue->voidPtrIs(LockFile::_fwkType()); }), "type: RedundancyProtocolFile");
  EXPECT_EQ(LockFile::_fwkType()->name().stdString(), "LockFile");
  EXPECT_EQ(RedundancyFileConstants::_fwkType()->typeNodeName().stdString(), "VarnelUtil::RedundancyFileConstants");
}

TEST_F(ProtocolFileIf, AttributeIdsComeFromTheRegisteredType) {
  Ptr<Zun::GenericIf> const g = make();
  char const* const names[] = {"negotiatedProtocol", "oprProtocol", "swiVersionMismatch",
                               "redundancyProtocolFileName", "updateNegotiatedProtocol", "updateOprProtocol",
                               "updateSwiVersionMismatch", "writeProtocolFile", "initialized", "handleInitialized"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g->attributeId(names[i]), i + 2) << names[i];
  EXPECT_EQ(thrown([&] { g->attributeId("nothing"); }),
            "unknown attr: attributeId: RedundancyProtocolFile has no attribute 'nothing'");
  Ptr<Zun::GenericIf> const k = RedundancyFileConstants::GenericIf_::GenericIf_Is({}, false);
  EXPECT_EQ(k->attributeId("swiVersionMismatchKey"), 7);
  EXPECT_EQ(LockFile::GenericIf_::GenericIf_Is({}, false)->attributeId("create"), 3);
}

TEST(ConstantsIf, OperationTable) {
  ::setenv("REDUNDANCY_PROTOCOL_FILE", "/nonexistent/elsewhere", 1);
  Ptr<Zun::GenericIf> const g = RedundancyFileConstants::GenericIf_::GenericIf_Is(VarnelUtil::redundancyConsts, false);
  Ptr<Zun::GenericIf> const c = RedundancyFileConstants::GenericIf_::GenericIf_Is({}, true);
  gi::expectOps({
      {g, 2, 0, nullptr, nullptr, "'rpr'"},
      {g, 3, 0, nullptr, nullptr, "'REDUNDANCY_PROTOCOL'"},
      {g, 4, 0, nullptr, nullptr, "'/var/run/redundancy-protocol'"},  // the default path, not the one in use
      {g, 5, 0, nullptr, nullptr, "'NEGOTIATED_REDUNDANCY_PROTOCOL'"},
      {g, 6, 0, nullptr, nullptr, "'REDUNDANCY_PROTOCOL'"},
      {c, 7, 0, nullptr, nullptr, "'SWI_VERSION_MISMATCH'"},
      {g, 2, 128, nullptr, nullptr, "not supported 128: defaultRedundancyProtocol"},
      {c, 2, 128, nullptr, nullptr, "const: attempting to modify a const instance"},
      {g, 2, 0, builtin(1), nullptr, "bad index: defaultRedundancyProtocol"},
      {g, 0, 262, nullptr, nullptr, "true"},
      {g, 0, 256, c, nullptr, "true"},
      {g, 0, 257, c, nullptr, "false"},
      {g, 8, 0, nullptr, nullptr, "unknown attr: attributeOp: RedundancyFileConstants has no attribute 8"},
  });
  EXPECT_TRUE(c->attributeOp({2, 0}, nullptr, nullptr)->isConst());
  EXPECT_EQ(g->strRep().stdString(), "");
  ::unsetenv("REDUNDANCY_PROTOCOL_FILE");
}

// The constants read by name in C++ are those the interfaces give by id.
TEST(ConstantsIf, NamedInTheHeaderAsTheInterfaceGivesThem) {
  Ptr<Zun::GenericIf> const g = RedundancyFileConstants::GenericIf_::GenericIf_Is(VarnelUtil::redundancyConsts, false);
  Ptr<Zun::GenericIf> const lock = LockFile::GenericIf_::GenericIf_Is({}, false);
  auto text = [](Ptr<Zun::GenericIf> const& i, Zun::AttributeId id) {
    return *static_cast<Zun::String8 const*>(
        i->attributeOp({id, 0}, nullptr, nullptr)->voidPtrIs(Zun::Builtin<Zun::String8>::_fwkType()));
  };
  EXPECT_EQ(text(g, 2), RedundancyFileConstants::defaultRedundancyProtocol);
  EXPECT_EQ(text(g, 3), RedundancyFileConstants::redundancyProtocolEnvVar);
  EXPECT_EQ(text(g, 4), RedundancyFileConstants::redundancyProtocolFile);
  EXPECT_EQ(text(g, 5), RedundancyFileConstants::negotiatedProtocolKey);
  EXPECT_EQ(text(g, 6), RedundancyFileConstants::oprProtocolKey);
  EXPECT_EQ(text(g, 7), RedundancyFileConstants::swiVersionMismatchKey);
  EXPECT_EQ(text(lock, 2), LockFile::fileName);
  static_assert(Redundancy::RedundancyStatus::invalidCellId == 0xffffffffu);
  static_assert(Redundancy::RedundancyConfig::defaultProtocol == Redundancy::RedundancyProtocol::rpr);
  static_assert(Redundancy::RedundancyConfig::globalStageCompletionTimeoutDefault == 120.0);
}

// create itself is tested where the lock file cannot be the machine's (varnel_util_lockfile_test).
TEST(LockFileIf, OperationTableWithoutCreating) {
  Ptr<Zun::GenericIf> const g = LockFile::GenericIf_::GenericIf_Is({}, false);
  Ptr<Zun::GenericIf> const c = LockFile::GenericIf_::GenericIf_Is({}, true);
  EXPECT_EQ(strep(g->attributeOp({2, 0}, nullptr, nullptr)), "'/var/run/varnel-lock'");
  EXPECT_TRUE(c->attributeOp({2, 0}, nullptr, nullptr)->isConst());
  EXPECT_EQ(thrown([&] { g->attributeOp({2, 128}, nullptr, nullptr); }), "not supported 128: fileName");
  EXPECT_EQ(thrown([&] { c->attributeOp({2, 128}, nullptr, nullptr); }), "const: attempting to modify a const instance");
  EXPECT_EQ(thrown([&] { g->attributeOp({2, 0}, builtin(1), nullptr); }), "bad index: fileName");
  EXPECT_EQ(thrown([&] { g->attributeOp({3, 0}, list({builtin(1)}), nullptr); }), "unknown arg: create");
  EXPECT_EQ(thrown([&] { g->attributeOp({3, 0}, nullptr, nullptr); }), "type: Zun::GenericIf::List_");
  EXPECT_EQ(thrown([&] { g->attributeOp({3, 1}, list({}), nullptr); }), "not supported 1: create");
  EXPECT_EQ(strep(g->attributeOp({0, 256}, c, nullptr)), "true");
  EXPECT_EQ(strep(g->attributeOp({0, 262}, nullptr, nullptr)), "true");
  EXPECT_EQ(thrown([&] { g->attributeOp({0, 256}, nullptr, nullptr); }), "type: zunOpArg");
  EXPECT_EQ(thrown([&] { g->voidPtrIs(RedundancyFileConstants::_fwkType()); }), "type: LockFile");
  EXPECT_EQ(thrown([&] {
              g->attributeOp({4, 0}, nullptr, nullptr);
            }),
            "unknown attr: attributeOp: LockFile has no attribute 4");
}

}  // namespace
