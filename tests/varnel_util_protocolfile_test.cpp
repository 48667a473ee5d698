// The redundancy-protocol file: the reader's rules, the writer's exact bytes and its replacement of the file
// (never empty or partial, even when killed), the updates and their refusals, and the trace statements.
#include <varnelutil/VarnelUtil.h>

#include <gtest/gtest.h>

#include "varnel_util_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using VarnelUtil::RedundancyProtocolFile;
using Zun::String8;
using util::thrown;

using ProtocolFile = util::ProtocolFileTest;

TEST_F(ProtocolFile, ReaderRules) {
  struct Case {
    std::string file;
    std::string negotiated, opr;
    int mismatch;
    std::string error = "no error";
  } const cases[] = {
      {"NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nREDUNDANCY_PROTOCOL=rpr\nSWI_VERSION_MISMATCH=1", "sso", "rpr", 1},
      {"REDUNDANCY_PROTOCOL=a=b\n", "", "a=b", 0},
      {" REDUNDANCY_PROTOCOL=x\nredundancy_protocol=y\n", "", "", 0},  // keys are exact
      {"REDUNDANCY_PROTOCOL\n", "", "", 0},                            // no "=": the empty value
      {"SWI_VERSION_MISMATCH\n", "", "", 0, "std stoi"},
      {"SWI_VERSION_MISMATCH= 12xyz\n", "", "", 12},
      {"SWI_VERSION_MISMATCH=-8\n", "", "", -8},
      {"SWI_VERSION_MISMATCH=abc\n", "", "", 0, "std stoi"},
      {"SWI_VERSION_MISMATCH=2147483648\n", "", "", 0, "std stoi"},
      {"SWI_VERSION_MISMATCH=1\nSWI_VERSION_MISMATCH=2\n", "", "", 2},
      {"NEGOTIATED_REDUNDANCY_PROTOCOL=sso\r\nSWI_VERSION_MISMATCH=3\r\n", "sso\r", "", 3},
      {"\n\nOTHER=1\n=\nREDUNDANCY_PROTOCOL= spaced \n", "", " spaced ", 0},
      {"", "", "", 0},
      {std::string("REDUNDANCY_PROTOCOL=a\0b\n", 24), "", std::string("a\0b", 3), 0},
  };
  for (Case const& c : cases) {
    fileIs(c.file);
    std::string const error = thrown([&] {
      RedundancyProtocolFile const v;
      EXPECT_EQ(v.negotiatedProtocol().stdString(), c.negotiated) << c.file;
      EXPECT_EQ(v.oprProtocol().stdString(), c.opr) << c.file;
      EXPECT_EQ(v.swiVersionMismatch(), c.mismatch) << c.file;
      EXPECT_EQ(v.redundancyProtocolFileName().stdString(), path_);
      EXPECT_TRUE(v.initialized());
    });
    EXPECT_EQ(error, c.error) << c.file;
  }
  EXPECT_TRUE(traces.empty());
}

TEST_F(ProtocolFile, AFailedConversionKeepsWhatEarlierLinesSet) {
  fileIs("REDUNDANCY_PROTOCOL=sso\nSWI_VERSION_MISMATCH=x\nNEGOTIATED_REDUNDANCY_PROTOCOL=rpr\n");
  Zun::Ptr<Zun::GenericIf> const g = RedundancyProtocolFile::GenericIf_::GenericIf_Is(
      RedundancyProtocolFile(Zun::ValueRaw{}), false);
  EXPECT_EQ(thrown([&] { g->attributeOp({11, 0}, util::list({}), nullptr); }), "std stoi");
  auto const& v = *static_cast<RedundancyProtocolFile const*>(g->voidPtrIs(RedundancyProtocolFile::_fwkType()));
  EXPECT_EQ(v.oprProtocol().stdString(), "sso");
  EXPECT_EQ(v.negotiatedProtocol().stdString(), "");
  EXPECT_EQ(v.redundancyProtocolFileName().stdString(), path_);
  EXPECT_FALSE(v.initialized());
}

TEST_F(ProtocolFile, ArgumentsStandUnlessTheFileHoldsTheKey) {
  fileIs("SWI_VERSION_MISMATCH=0\n");
  RedundancyProtocolFile const v("sso", "rpr", 5, "/arbitrary", false);
  EXPECT_EQ(v.negotiatedProtocol().stdString(), "sso");
  EXPECT_EQ(v.oprProtocol().stdString(), "rpr");
  EXPECT_EQ(v.swiVersionMismatch(), 0);
  EXPECT_EQ(v.redundancyProtocolFileName().stdString(), path_);
  EXPECT_TRUE(v.initialized());
}

TEST_F(ProtocolFile, AMissingFileIsTracedAndTheValueStillInitialised) {
  RedundancyProtocolFile const v("sso", "", 2, "", false);
  EXPECT_EQ(v.negotiatedProtocol().stdString(), "sso");
  EXPECT_TRUE(v.initialized());
  EXPECT_EQ(traceLines(), std::vector<std::string>{"0 51 handleInitialized: Error open file " + path_});
  EXPECT_EQ(traces[0].file, "VarnelUtil");
  EXPECT_EQ(traces[0].facility.stdString(), "VarnelUtil");
}

TEST_F(ProtocolFile, AnEmptyPathFailsToReadAndToWrite) {
  ::setenv("REDUNDANCY_PROTOCOL_FILE", "", 1);
  RedundancyProtocolFile v;
  EXPECT_EQ(v.redundancyProtocolFileName().stdString(), "");
  v.writeProtocolFile();
  EXPECT_EQ(traceLines(), (std::vector<std::string>{"0 51 handleInitialized: Error open file ",
                                                     "0 123 writeProtocolFile: open  failed No such file or directory"}));
}

TEST_F(ProtocolFile, WriterBytesModeAndUpdates) {
  ::umask(022);
  RedundancyProtocolFile v;  // no file yet
  traces.clear();
  v.writeProtocolFile();
  EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=0\n");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  v.updateNegotiatedProtocol("sso");
  EXPECT_EQ(file(), "NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nSWI_VERSION_MISMATCH=0\n");
  v.updateOprProtocol("simplex");
  v.updateSwiVersionMismatch(-12);
  EXPECT_EQ(file(), "NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nREDUNDANCY_PROTOCOL=simplex\nSWI_VERSION_MISMATCH=-12\n");
  // An existing file keeps its mode and owner.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  bool const root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
  }
  v.updateSwiVersionMismatch(-12);  // the value already held: rewritten all the same
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  // A text is written up to its first NUL.
  std::filesystem::remove(path_);  // so that the hook keeps the arguments
  traces.clear();
  RedundancyProtocolFile(String8("rpr\0junk", 8), "", 1, "", false).writeProtocolFile();
  EXPECT_EQ(file(), "NEGOTIATED_REDUNDANCY_PROTOCOL=rpr\nSWI_VERSION_MISMATCH=1\n");
  EXPECT_EQ(traces.size(), 1u);  // the hook found no file
  EXPECT_TRUE(strays().empty());
}

TEST_F(ProtocolFile, UpdatesRefuseUnknownProtocolsAndDoNothingUninitialised) {
  fileIs("REDUNDANCY_PROTOCOL=rpr\n");
  RedundancyProtocolFile v;
  for (char const* bad : {"RPR", "", "sso ", "rpr\n"}) {
    EXPECT_EQ(thrown([&] { v.updateOprProtocol(bad); }).substr(0, 34), "range: unknown redundancy protocol") << bad;
    EXPECT_EQ(thrown([&] { v.updateNegotiatedProtocol(bad); }).substr(0, 34), "range: unknown redundancy protocol");
  }
  EXPECT_EQ(v.oprProtocol().stdString(), "rpr");
  EXPECT_EQ(file(), "REDUNDANCY_PROTOCOL=rpr\n");
  RedundancyProtocolFile const raw(Zun::ValueRaw{});
  RedundancyProtocolFile u = raw;  // initialized false: nothing is checked, stored or written
  u.updateOprProtocol("bogus");
  u.updateSwiVersionMismatch(7);
  u.writeProtocolFile();
  EXPECT_EQ(u, raw);
  EXPECT_EQ(file(), "REDUNDANCY_PROTOCOL=rpr\n");
}

// A text holding a newline could forge a line of its own; the file stays as it was.
TEST_F(ProtocolFile, ANewlineInATextIsRefused) {
  fileIs("SWI_VERSION_MISMATCH=1\n");
  RedundancyProtocolFile const forged = Zun::strepToValue(
      String8("Value('VarnelUtil::RedundancyProtocolFile', ** {'oprProtocol': 'rpr\\nSWI_VERSION_MISMATCH=99'})"),
      static_cast<RedundancyProtocolFile*>(nullptr));
  RedundancyProtocolFile copy = forged;
  copy.writeProtocolFile();
  copy.updateNegotiatedProtocol("sso");
  EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=1\n");
  EXPECT_EQ(traceLines(), (std::vector<std::string>{
                              "0 118 writeProtocolFile: write " + path_ + " failed oprProtocol holds a newline",
                              "0 118 writeProtocolFile: write " + path_ + " failed oprProtocol holds a newline"}));
  // A carriage return is no line end: it round-trips.
  std::filesystem::remove(path_);
  RedundancyProtocolFile("sso\r", "", 1, "", false).writeProtocolFile();
  EXPECT_EQ(RedundancyProtocolFile().negotiatedProtocol().stdString(), "sso\r");
  EXPECT_TRUE(strays().empty());
}

TEST_F(ProtocolFile, FailuresLeaveTheOldFileAndNoTemporary) {
  fileIs("SWI_VERSION_MISMATCH=5\n");
  // Where a file cannot be made.
  ::setenv("REDUNDANCY_PROTOCOL_FILE", (dir_ + "/missing/protocol").c_str(), 1);
  RedundancyProtocolFile inMissing;
  traces.clear();
  inMissing.writeProtocolFile();
  EXPECT_EQ(traceLines(), std::vector<std::string>{"0 123 writeProtocolFile: open " + dir_ +
                                                   "/missing/protocol failed No such file or directory"});
  // Where the path is a directory: written and synced, but it cannot be replaced.
  std::string const sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  ::setenv("REDUNDANCY_PROTOCOL_FILE", sub.c_str(), 1);
  RedundancyProtocolFile onDirectory;
  traces.clear();
  onDirectory.updateSwiVersionMismatch(3);
  EXPECT_EQ(traceLines(), std::vector<std::string>{"0 118 writeProtocolFile: write " + sub + " failed Is a directory"});
  EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=5\n");
  EXPECT_EQ(strays(), std::vector<std::string>{"sub"});
}

// A writer killed at any moment leaves the old content or the new, never an empty or partial file. In memory
// (where there is a tmpfs), so that a write costs little and the kills land among many of them.
class KilledWriter : public util::ProtocolFileTest {
 protected:
  KilledWriter() : ProtocolFileTest(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") {}
};

TEST_F(KilledWriter, LeavesAWholeFile) {
  char const* const protocols[] = {"rpr", "sso", "simplex"};
  int const mismatches = 1000;
  std::set<std::string> writable;  // every content the writer below can produce
  for (char const* n : protocols) {
    for (char const* o : protocols) {
      for (int m = 0; m < mismatches; ++m) {
        writable.insert(std::string("NEGOTIATED_REDUNDANCY_PROTOCOL=") + n + "\nREDUNDANCY_PROTOCOL=" + o +
                        "\nSWI_VERSION_MISMATCH=" + std::to_string(m) + "\n");
      }
    }
  }
  fileIs(*writable.begin());
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 3000);
  std::string previous = file();
  int changed = 0;  // rounds in which the writer got as far as replacing the file
  for (int round = 0; round < 1000; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RedundancyProtocolFile v;
      (void)!::write(started[1], "x", 1);
      for (unsigned i = 0;; ++i) {
        v.updateOprProtocol(protocols[i % 3]);
        v.updateNegotiatedProtocol(protocols[i / 3 % 3]);
        v.updateSwiVersionMismatch(static_cast<int>(i % mismatches));
      }
    }
    char c;
    ASSERT_EQ(::read(started[0], &c, 1), 1);
    ::close(started[0]);
    ::close(started[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
    std::string const now = file();
    ASSERT_TRUE(writable.contains(now)) << "round " << round << ": '" << now << "'";
    changed += now != previous;
    previous = now;
    EXPECT_EQ(thrown([] { RedundancyProtocolFile(); }), "no error");
    // A killed writer may leave its temporary behind; never in place of the file.
    for (std::string const& stray : strays()) std::filesystem::remove(dir_ + "/" + stray);
  }
  EXPECT_GT(changed, 100);  // the kills did land among the writes
}

}  // namespace
