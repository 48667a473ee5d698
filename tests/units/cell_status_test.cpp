// The process-local cell status, its directory and the per-cell paths. Host
// files are kept out of reach: every answer here comes from the environment,
// except where a case runs in the sandbox of tests/host_sandbox.h.
#include "observer_support.h"
#include "varnel_refusal.h"

#include <cell/Identity.h>

#include <Zun/ActivityManager>
#include <Zun/Dir>
#include <Zun/NboAttrLog>

#include "host_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Cell::Status;
using Zun::GenericIf;
using Zun::Ptr;

// Sets an environment variable for the life of the scope.
class EnvScope {
 public:
  EnvScope(char const* name, char const* value) : name_(name) {
    // The old text is copied before the variable is set, because the pointer from getenv may no
    // longer be valid afterwards.
    if (char const* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that did not exist before is removed again and not left empty. Scopes on the same
  // variable may nest, as each puts back what it found and they end in reverse order.
  ~EnvScope() { old_ ? static_cast<void>(::setenv(name_, old_->c_str(), 1)) : static_cast<void>(::unsetenv(name_)); }

 private:
  char const* name_;
  std::optional<std::string> old_;
};

// Several observers can write to one vector, which shows the order among them. The vector is not
// owned and must outlive every Log that points to it.
struct Log : Status::Notifiee {
  Log(std::string tag, std::vector<std::string>* lines) : tag(std::move(tag)), lines(lines) {}
  void onCellId() override { lines->push_back(tag + ":cellId"); }
  void onCellType() override { lines->push_back(tag + ":cellType"); }
  void onProduct() override {
    // The line is written before the throw, so the record shows that the callback ran even when it
    // fails.
    lines->push_back(tag + ":product");
    if (throws) throw std::runtime_error("refused");
  }
  void onNotificationException(Zun::AttributeId id) override {
    lines->push_back(tag + ":exception " + std::to_string(id));
  }
  std::string tag;
  std::vector<std::string>* lines;
  bool throws = false;
};

// The status is taken as const: observing it needs no write access.
Ptr<Log> attach(Ptr<Status const> const& status, std::string tag, std::vector<std::string>* lines) {
  Ptr<Log> log = observe(new Log(std::move(tag), lines), status);
  return log;
}

// Gives each test a directory of its own: the activity manager's name picks it.
class CellDir : public ::testing::Test {
 protected:
  // The members below, the name and the three variables, are set up before this body runs, so the
  // name can be used here. Without a directory for each test, a status filled in by one test would
  // answer for the next.
  CellDir() { Zun::activityManager()->nameIs(name); }
  // The empty name is put back, so that tests without this fixture do not run under the name of
  // the last one.
  ~CellDir() override { Zun::activityManager()->nameIs(Zun::Name()); }

  Ptr<Zun::Dir> dir() const { return Zun::globalDir()->dir(name); }

  Zun::Name const name = Zun::Name(::testing::UnitTest::GetInstance()->current_test_info()->name());
  EnvScope const id{"CELLID", "5"};
  EnvScope const type{"CELLTYPE", "linecard"};
  EnvScope const product{"PRODUCT", "router"};
};

TEST(CellStatus, ReadersStoreWhatTheyFindWithoutNotifying) {
  EnvScope const id("CELLID", "5"), type("CELLTYPE", "linecard"), product("PRODUCT", "router");
  Ptr<Status const> const status = Cell::statusFactory("cell");
  std::vector<std::string> lines;
  Ptr<Log> const log = attach(status, "A", &lines);
  EXPECT_EQ(status->cellId().value(), 5u);
  EXPECT_EQ(status->cellType(), "linecard");
  EXPECT_EQ(status->product(), "router");
  // This line has no number of its own.
  EXPECT_TRUE(lines.empty());

  // Determined once: the environment is not read again.
  EnvScope const later("CELLTYPE", "fabric");
  EXPECT_EQ(status->cellType(), "linecard");
  // The setters are const and notify; the empty text makes the reader look again.
  status->cellTypeIs("supervisor");
  // The text setter is called three times in all, with "supervisor" twice and then with the empty
  // text, yet the record at the end holds only two cellType lines.
  status->cellTypeIs("supervisor");
  EXPECT_EQ(status->cellType(), "supervisor");
  status->cellTypeIs(Zun::String8());
  // The empty text has made the type undetermined again, so this read goes back to the environment
  // and finds the later value.
  EXPECT_EQ(status->cellType(), "fabric");
  // 0 does for the id what the empty text does for the type: the next read takes 5 from CELLID
  // again. Clearing it notifies, and reading it again does not.
  status->cellIdIs(Cell::CellId(0));
  EXPECT_EQ(status->cellId().value(), 5u);
  EXPECT_EQ(lines, (std::vector<std::string>{"A:cellType", "A:cellType", "A:cellId"}));
}

TEST(CellStatus, ObserversInAttachOrderAndAnExceptionStaysWithItsObserver) {
  Ptr<Status> const status = Cell::statusFactory("cell");
  std::vector<std::string> lines;
  Ptr<Log> const a = attach(status, "A", &lines);
  Ptr<Log> const b = attach(status, "B", &lines);
  Ptr<Log> const c = attach(status, "C", &lines);
  // B fails in the middle of the round. Its own onNotificationException is called with 260, the id
  // of the product, before C has its turn. The setter returns normally and the new value stays.
  b->throws = true;
  status->productIs("router");
  EXPECT_EQ(lines, (std::vector<std::string>{"A:product", "B:product", "B:exception 260", "C:product"}));
  EXPECT_EQ(status->product(), "router");
}

TEST(CellStatus, IsProcessLocal) {
  Ptr<Status> const status = Cell::statusFactory("cell");
  EXPECT_FALSE(status->zunHasAttrLogInterface());
  Ptr<Zun::NboAttrLog::Out> const none;
  // Making an adapter needs a real output, and null raises an exception. Looking one up with null,
  // as the next check does, just finds nothing.
  EXPECT_EQ(refusal([&] { status->zunNboAttrLogSaIs({}, 0, none, nullptr); }), "range: null ValidPtr");
  EXPECT_EQ(status->zunNboAttrLogSa(Ptr<Zun::NboAttrLog::Out const>()), nullptr);
  // Made from a name only; never from an attribute-log record.
  Ptr<Zun::Entity> const made = Status::_fwkType()->newEntity(Zun::Name("made"), nullptr);
  ASSERT_NE(dynamic_cast<Status*>(made.ptr()), nullptr);
  EXPECT_EQ(made->name(), "made");
  EXPECT_EQ(refusal([] { Status::_fwkType()->newEntity(Ptr<Zun::NboAttrLog::In>(), {}, 0, nullptr); }),
            "range: no factory for Cell::Status");
  EXPECT_EQ(status->attributeString(258), "cellId");
  EXPECT_EQ(status->attributeString(259), "cellType");
  EXPECT_EQ(status->attributeString(260), "product");
  EXPECT_EQ(status->attributeString(154), "zunHasAttrLogInterface");
  // 260 is the last attribute of the status, so 261 has no name.
  EXPECT_EQ(status->attributeString(261), "unknown");
}

TEST(CellStatusGenericIf, GetGoesThroughTheReadersAndSetThroughTheSetters) {
  EnvScope const type("CELLTYPE", "linecard");
  Ptr<Status> const status = Cell::statusFactory("cell");
  std::vector<std::string> lines;
  Ptr<Log> const log = attach(status, "A", &lines);
  Ptr<GenericIf> const g = Status::_fwkType()->genericIf_(status.ptr(), false);
  Ptr<GenericIf> const c = Status::_fwkType()->genericIf_(status.ptr(), true);
  EXPECT_EQ(g->attributeId("product"), 260);
  // Even a read through the const view goes to the reader and returns what the environment holds,
  // without a notification. The text form of a string carries quotes, unlike the value that
  // cellType() returns.
  EXPECT_EQ(c->attributeOp({259, 0}, nullptr, nullptr)->strRep(), "'linecard'");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(status->cellType(), "linecard");

  EXPECT_EQ(refusal([&] { c->attributeOp({259, 128}, nullptr, Zun::builtinGenericIf(Zun::String8("x"), false)); }),
            "const: attempting to modify a const instance");
  // Each refusal here has its own cause: a set without a value, an operation the attribute does
  // not have, and an index on an attribute that takes none.
  EXPECT_EQ(refusal([&] { g->attributeOp({259, 128}, nullptr, nullptr); }), "type: cellType");
  EXPECT_EQ(refusal([&] { g->attributeOp({260, 1}, nullptr, nullptr); }), "not supported 1: product");
  EXPECT_EQ(refusal([&] { g->attributeOp({258, 0}, Zun::builtinGenericIf(true, false), nullptr); }),
            "bad index: cellId");
  // The set goes through productIs, so the observer hears of it. This is the only line in the
  // record, which shows that the refused calls and the reads left no trace.
  g->attributeOp({260, 128}, nullptr, Zun::builtinGenericIf(Zun::String8("router"), false));
  EXPECT_EQ(status->product(), "router");
  EXPECT_EQ(lines, std::vector<std::string>{"A:product"});
}

TEST(CellStatusGenericIf, GetOfAnUndeterminedTextReadsTheHost) {
  // The child has neither the variable nor a file under its empty /etc, so both ways of reading
  // must arrive at the default, once with quotes and once without.
  sandbox::Outcome const o = sandbox::run("/etc", [] {
    ::unsetenv("CELLTYPE");
    Ptr<Status> const status = Cell::statusFactory("cell");
    Ptr<GenericIf> const g = Status::_fwkType()->genericIf_(status.ptr(), true);
    return g->attributeOp({259, 0}, nullptr, nullptr)->strRep().stdString() + " " + status->cellType().stdString();
  });
  if (!o.permitted) GTEST_SKIP() << o.text;
  EXPECT_EQ(o.text, "'generic' generic");
}

TEST(CellStatusGenericIf, ListConstructorNamesTheType) {
  auto const name = [](char const* n) { return Zun::builtinGenericIf(Zun::Name(n), false); };
  auto const listOf = [](std::initializer_list<Ptr<GenericIf>> elements) {
    GenericIf::List list;
    for (Ptr<GenericIf> const& e : elements) list.enq(e);
    return GenericIf::List_::listIs(list);
  };
  auto const construct = [](Ptr<GenericIf> const& list) {
    // The pointer cast selects the overload for constructor lists. The caller's Ptr keeps the list
    // alive during the call.
    return Status::_fwkType()->genericIf(static_cast<GenericIf const*>(list.ptr()), false);
  };
  EXPECT_EQ(refusal([&] { construct(listOf({})); }), "type: name");
  EXPECT_EQ(refusal([&] { construct(listOf({name("a"), name("b")})); }), "unknown arg: Status");
  Ptr<GenericIf> const g = construct(listOf({name("made")}));
  // The inner cast is to a reference and throws if the result is no entity view. The outer one is
  // to a pointer and gives null for another type, which the next line checks.
  auto* const made = dynamic_cast<Status*>(dynamic_cast<Zun::GenericIfEntity&>(*g).obj());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), "made");
}

TEST_F(CellDir, TheStatusLivesUnderTheActivityManagersName) {
  // The directory starts without a status. The first call to one of the Cell functions makes it.
  EXPECT_EQ(dir()->entityRef("cell"), nullptr);
  EXPECT_EQ(Cell::cellId(), 5u);
  EXPECT_EQ(Cell::cellType(), "linecard");
  EXPECT_EQ(Cell::product(), "router");
  auto* const status = dynamic_cast<Status*>(dir()->entityRef("cell").ptr());
  ASSERT_NE(status, nullptr);
  // What was found is kept there, and the next call finds it.
  status->cellIdIs(Cell::CellId(9));
  // The environment still says 5. The answer 9 shows that the function asks the status stored in
  // the directory, and the check after it shows that the object was not replaced.
  EXPECT_EQ(Cell::cellId(), 9u);
  EXPECT_EQ(dir()->entityRef("cell").ptr(), status);
}

TEST_F(CellDir, AnEmptyActivityManagerNameMeansHu) {
  // This overrides the name the fixture has set, so the status is made under "hu" and not in the
  // test's own directory.
  Zun::activityManager()->nameIs(Zun::Name());
  Cell::cellId();
  auto* const status = dynamic_cast<Status*>(Zun::globalDir()->dir("hu")->entityRef("cell").ptr());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->cellId().value(), 5u);
}

// Cell 0 stands for the local cell, here 5 from the fixture's CELLID. Any other number is used as
// given and is not cut to 16 bits: 65536 stays 65536, whereas as a CellId it would turn into 0. A
// null path gives the same result as an empty one, with the slash kept at the end, and mountpath
// puts a star after the number.
TEST_F(CellDir, PathsPutTheCellInFront) {
  struct Case {
    Zun::String8 got;
    char const* want;
  } const cases[] = {
      {Cell::path("x", 3), "cell/3/x"},
      {Cell::path("x", 0), "cell/5/x"},
      {Cell::path("sys/status", 65536), "cell/65536/sys/status"},
      {Cell::path(nullptr, 3), "cell/3/"},
      {Cell::path("", 0), "cell/5/"},
      {Cell::mountpath("x", 3), "cell/3*/x"},
      {Cell::mountpath("x", 0), "cell/5*/x"},
      {Cell::mountpath(nullptr, 0), "cell/5*/"},
  };
  for (Case const& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(CellDir, SomethingElseUnderCellIsRefusedNotUsed) {
  // The plain entity has to take the name before any Cell function is called, since the first call
  // would otherwise make a real status there. The functions then raise an error and do not replace
  // what they find.
  dir()->entityIs("cell", new Zun::Entity(Zun::Name("cell")));
  std::string const missing = "range: no Cell::Status named cell in directory " + name.stdString();
  EXPECT_EQ(refusal([] { Cell::cellId(); }), missing);
  EXPECT_EQ(refusal([] { Cell::cellType(); }), missing);
  EXPECT_EQ(refusal([] { Cell::product(); }), missing);
  EXPECT_EQ(refusal([] { Cell::path("x", 0); }), missing);
  EXPECT_EQ(refusal([] { Cell::mountpath("x", 0); }), missing);
  // A given cell needs no local one.
  EXPECT_EQ(Cell::path("x", 3), "cell/3/x");
  EXPECT_EQ(Cell::mountpath("x", 3), "cell/3*/x");
}

}  // namespace
