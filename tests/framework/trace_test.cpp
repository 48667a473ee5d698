// The framework's trace statements (Zun/Trace): facilities, switches, capture and the process's report.
#include <Zun/Entity>
#include <Zun/Trace>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

Zun::TraceHandle& _defaultTraceHandle() {
  static Zun::TraceHandle handle(Zun::String8("TraceTest"), false);
  return handle;
}

// Counts how often a statement asks for its text.
struct Counted {
  Zun::String8 outputForm() const {
    ++calls;
    return Zun::String8("<Counted>");
  }
  mutable int calls = 0;
};

void statement(Counted const& c) {
  Zun::trace(_defaultTraceHandle(), "TraceTest", 8, 84, "newStateIs", [&](std::ostream& os) {
    os << "virtual Counted::newStateIs()"
       << " state: " << c.outputForm();
  });
}

// Captures what reaches the framework while it lives, with every switch of the test facility off.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facility()->enabledIs(false);
    facility()->levelsIs(0);
    Zun::traceCaptureIs([this](Zun::TraceRecord const& r) { records.push_back(r); });
  }
  void TearDown() override {
    Zun::traceCaptureIs(nullptr);
    Zun::coverageStream_ = nullptr;
  }
  static Zun::TraceFacility* facility() { return _defaultTraceHandle().facility(); }

  std::vector<Zun::TraceRecord> records;
};

TEST_F(TraceTest, DisabledStatementBuildsNothingAndCallsNothing) {
  Counted c;
  statement(c);
  facility()->levelEnabledIs(8, true);  // the general switch is still off
  statement(c);
  facility()->levelEnabledIs(8, false);
  facility()->enabledIs(true);
  statement(c);
  EXPECT_EQ(c.calls, 0);
  EXPECT_TRUE(records.empty());
}

TEST_F(TraceTest, EnabledStatementHandsOverItsFixedParts) {
  facility()->enabledIs(true);
  facility()->levelEnabledIs(8, true);
  Counted c;
  statement(c);
  EXPECT_EQ(c.calls, 1);
  ASSERT_EQ(records.size(), 1u);
  Zun::TraceRecord const& r = records[0];
  EXPECT_EQ(r.facility, "TraceTest");
  EXPECT_EQ(r.object, "<unknown>");
  EXPECT_EQ(r.message, "virtual Counted::newStateIs() state: <Counted>");
  EXPECT_EQ(r.level, 8);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.file, "TraceTest");
  EXPECT_EQ(r.line, 84);
  EXPECT_EQ(r.function, "newStateIs");
}

TEST_F(TraceTest, SwitchesAndCoverageStreamDecideWhatIsBuilt) {
  struct Case {
    bool general, level, coverage;
    bool built, enabled;
  };
  Case const cases[] = {
      {false, false, false, false, false}, {true, false, false, false, false},
      {false, true, false, false, false},  {true, true, false, true, true},
      {false, false, true, true, false},   {true, false, true, true, false},
      {false, true, true, true, false},    {true, true, true, true, true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "general " << k.general << " level " << k.level << " coverage " << k.coverage);
    records.clear();
    facility()->enabledIs(k.general);
    facility()->levelsIs(k.level ? 1u << 8 : 0);
    std::ostringstream coverage;
    Zun::coverageStream_ = k.coverage ? &coverage : nullptr;
    Counted c;
    statement(c);
    Zun::coverageStream_ = nullptr;
    EXPECT_EQ(c.calls, k.built ? 1 : 0);
    ASSERT_EQ(records.size(), k.built ? 1u : 0u);
    if (k.built) {
      EXPECT_EQ(records[0].enabled, k.enabled);
    }
    EXPECT_EQ(coverage.str(), k.coverage ? "TraceTest:84 newStateIs\n" : "");
  }
}

TEST_F(TraceTest, OtherLevelsStayOff) {
  facility()->enabledIs(true);
  facility()->levelEnabledIs(9, true);
  Counted c;
  statement(c);
  EXPECT_EQ(c.calls, 0);
  EXPECT_FALSE(facility()->levelEnabled(-1));
  EXPECT_FALSE(facility()->levelEnabled(32));
}

TEST_F(TraceTest, MessagePartsUseTheStreamsOrdinaryFormatting) {
  facility()->enabledIs(true);
  facility()->levelsIs(~0u);
  Zun::Ptr<Zun::Entity> root = new Zun::Entity(Zun::Name("root"));
  Zun::Ptr<Zun::Entity> child = new Zun::Entity(Zun::Name("a"));
  child->parentIs(root);
  Zun::Ptr<Zun::Entity> none;
  Zun::trace(_defaultTraceHandle(), "TraceTest", 9, 61, "upgradeState", [&](std::ostream& os) {
    os << " inheritedOnly: " << true << false << " n: " << -42 << ' ' << 1.0 / 3 << ' '
       << Zun::String8("text") << ' ' << Zun::Name("key") << ' ' << child << ' ' << none;
  });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, " inheritedOnly: 10 n: -42 0.333333333333 text key Zun::Entity(root/a) null");
}

TEST_F(TraceTest, SwitchTextSetsFacilitiesGeneralAndLevelSwitches) {
  struct Case {
    char const* spec;
    bool enabled;
    unsigned levels;
  };
  Case const cases[] = {
      {"", false, 0},
      {"TraceTest", true, ~0u},
      {"TraceTest=8", true, 1u << 8},
      {"Other=1 TraceTest=8-9", true, 3u << 8},
      {"TraceTest=0,3-4;Other", true, 0x19u},
      {"*=9", true, 1u << 9},
      {"*=9 TraceTest=0", true, 1u},
      {"TraceTest=*", true, ~0u},
      {"Other", false, 0},
      // Malformed entries are left out; the rest still apply.
      {"TraceTest=x", false, 0},
      {"TraceTest=32", false, 0},
      {"TraceTest=5-2", false, 0},
      {"TraceTest=8, =3", false, 0},
      {"=3 TraceTest=1-", false, 0},
      {"bad=,, TraceTest=2", true, 1u << 2},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.spec);
    Zun::traceSwitchesIs(k.spec);
    EXPECT_EQ(facility()->enabled(), k.enabled);
    EXPECT_EQ(facility()->levels(), k.levels);
  }
  // Facilities made later follow the text too.
  Zun::traceSwitchesIs("TraceTestLater=4");
  Zun::TraceHandle later(Zun::String8("TraceTestLater"), false);
  EXPECT_TRUE(later.facility()->enabled(4));
  EXPECT_FALSE(later.facility()->enabled(5));
  Zun::traceSwitchesIs("");
  EXPECT_FALSE(later.facility()->enabled());
}

// A name matches only the facility of exactly that name; until such a facility is made the name is
// unmatched, which the process reports when it exits (EnvironmentSwitchesAFreshProcess).
TEST_F(TraceTest, NamesThatMatchNoFacilityAreKnown) {
  facility();
  using Names = std::vector<std::string>;
  struct Case {
    char const* spec;
    Names unmatched;
  };
  Case const cases[] = {
      {"", {}},
      {"TraceTest=8 *=1", {}},
      {"tracetest=8", {"tracetest"}},
      {"TRACETEST TraceTestNever=1 TraceTestNever=2", {"TRACETEST", "TraceTestNever"}},
      {"bad=x", {}},  // reported as it is parsed, and ignored
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.spec);
    Zun::traceSwitchesIs(k.spec);
    EXPECT_EQ(Zun::traceUnmatchedSwitches(), k.unmatched);
    EXPECT_EQ(facility()->enabled(), std::string_view(k.spec).starts_with("TraceTest="));
  }
  Zun::traceSwitchesIs("TraceTestMadeLater=3 TraceTestDeclared=2");
  EXPECT_EQ(Zun::traceUnmatchedSwitches(), (Names{"TraceTestMadeLater", "TraceTestDeclared"}));
  // A declared facility matches before it is made; a made one whether declared or not.
  EXPECT_TRUE(Zun::traceFacilityDeclare("TraceTestDeclared"));
  EXPECT_EQ(Zun::traceUnmatchedSwitches(), Names{"TraceTestMadeLater"});
  Zun::TraceHandle later(Zun::String8("TraceTestMadeLater"), false);
  EXPECT_EQ(Zun::traceUnmatchedSwitches(), Names{});
  Zun::traceSwitchesIs("");
}

TEST_F(TraceTest, HandlesOfOneNameShareTheirFacility) {
  Zun::TraceHandle other(Zun::String8("TraceTest"), false);
  EXPECT_EQ(other.facility(), facility());
  Zun::TraceHandle on(Zun::String8("TraceTestOn"), true);
  EXPECT_TRUE(on.facility()->enabled());
  EXPECT_FALSE(on.facility()->enabled(8));
}

// The children of the fresh-process tests: each runs only in a child that names it in TRACE_TEST_CHILD,
// with ZUN_TRACE set.
bool runByParent(char const* name) {
  char const* const child = std::getenv("TRACE_TEST_CHILD");
  return child && std::string_view(child) == name;
}

// The first facility reads ZUN_TRACE, and an enabled statement without a capture writes its line to
// standard error.
TEST(TraceChild, WritesToStandardError) {
  if (!runByParent("WritesToStandardError")) GTEST_SKIP() << "run by EnvironmentSwitchesAFreshProcess";
  Zun::traceFacilityDeclare("TraceTestDeclared");  // as a library does when it loads, before any facility
  EXPECT_TRUE(_defaultTraceHandle().facility()->enabled(8));
  EXPECT_FALSE(_defaultTraceHandle().facility()->enabled(7));
  Counted c;
  statement(c);
  Zun::trace(_defaultTraceHandle(), "TraceTest", 7, 12, "hidden",
             [](std::ostream& os) { os << "not shown"; });
}

// A library that declared its facility and made no statement.
TEST(TraceChild, DeclaresAndTracesNothing) {
  if (!runByParent("DeclaresAndTracesNothing"))
    GTEST_SKIP() << "run by AProcessThatTracesNothingStillReports";
  Zun::traceFacilityDeclare("TraceTestDeclared");
}

// What a child running TraceChild.<test> with ZUN_TRACE=spec writes to standard error.
std::string childErrors(char const* test, char const* spec) {
  int err[2];
  if (pipe(err) != 0) return "pipe failed";
  pid_t const pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    dup2(err[1], 2);
    dup2(open("/dev/null", O_WRONLY), 1);
    close(err[0]);
    setenv("TRACE_TEST_CHILD", test, 1);
    setenv("ZUN_TRACE", spec, 1);
    std::string const filter = std::string("--gtest_filter=TraceChild.") + test;
    execl("/proc/self/exe", "trace_test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(err[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child failed: " + text;
  }
  return text;
}

TEST(Trace, EnvironmentSwitchesAFreshProcess) {
  EXPECT_EQ(
      childErrors("WritesToStandardError",
                  "Unrelated=1 TraceTest=8,9 bad=x tracetest=7 TraceTestDeclared=1 traceTestDeclared=2"),
      "zun: ZUN_TRACE: ignoring \"bad=x\"\n"
      // Declared names are checked when the switches are read, made ones when they are made.
      "zun: ZUN_TRACE: \"traceTestDeclared\" names no facility; names are case-sensitive: "
      "\"TraceTestDeclared\"\n"
      "zun: ZUN_TRACE: \"tracetest\" names no facility; names are case-sensitive: \"TraceTest\"\n"
      "TraceTest[8] TraceTest:84 newStateIs: virtual Counted::newStateIs() state: <Counted>\n"
      // At exit, what matched nothing; TraceTestDeclared was never made, but is known.
      "zun: ZUN_TRACE: no facility \"Unrelated\" (facilities: TraceTest, TraceTestDeclared)\n"
      "zun: ZUN_TRACE: no facility \"tracetest\" (facilities: TraceTest, TraceTestDeclared)\n"
      "zun: ZUN_TRACE: no facility \"traceTestDeclared\" (facilities: TraceTest, TraceTestDeclared)\n");
}

// Without a statement the switches are read at the end, and their faults reported all the same.
TEST(Trace, AProcessThatTracesNothingStillReports) {
  EXPECT_EQ(childErrors("DeclaresAndTracesNothing", "TraceTestDeclared=1 tracetestdeclared Gone=2"),
            "zun: ZUN_TRACE: \"tracetestdeclared\" names no facility; names are case-sensitive: "
            "\"TraceTestDeclared\"\n"
            "zun: ZUN_TRACE: no facility \"tracetestdeclared\" (facilities: TraceTestDeclared)\n"
            "zun: ZUN_TRACE: no facility \"Gone\" (facilities: TraceTestDeclared)\n");
  EXPECT_EQ(childErrors("DeclaresAndTracesNothing", "TraceTestDeclared=1"), "") << "nothing to report";
}

TEST(TraceThreads, ConcurrentStatementsWhileSwitchesChange) {
  Zun::TraceFacility* const f = _defaultTraceHandle().facility();
  f->levelsIs(0);
  f->enabledIs(false);
  std::atomic<int> built{0};
  Zun::traceCaptureIs([&](Zun::TraceRecord const&) { ++built; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      static Zun::TraceHandle shared(Zun::String8("TraceTestThreads"), false);
      EXPECT_EQ(shared.facility(), Zun::TraceFacility::facility(Zun::String8("TraceTestThreads")));
      for (int i = 0; i < 1000; ++i) {
        Zun::trace(_defaultTraceHandle(), "TraceTest", 8, 1, "loop", [&](std::ostream& os) { os << i; });
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    f->enabledIs(i % 2 == 0);
    f->levelEnabledIs(8, i % 3 == 0);
  }
  for (std::thread& t : threads) t.join();
  Zun::traceCaptureIs(nullptr);
  f->enabledIs(false);
  f->levelsIs(0);
}

}  // namespace
