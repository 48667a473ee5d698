// The redundancy-protocol file: the reader's rules, the writer's exact bytes and its replacement of the file
// (never empty or partial, even when killed, and nothing left beside it past the next write), through
// symbolic links, in place where it cannot be replaced, the updates and their refusals, and the trace
// statements.
#include <varnelutil/VarnelUtil.h>

#include <gtest/gtest.h>

#include "host_sandbox.h"
#include "genericif_calls.h"
#include "varnel_util_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using VarnelUtil::RedundancyProtocolFile;
using Zun::String8;
using gi::thrown;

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
  EXPECT_EQ(thrown([&] { g->attributeOp({11, 0}, gi::list({}), nullptr); }), "std stoi");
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
  // Where a file cannot be made, or the path is a directory: the open of the file itself fails, and says so.
  std::string const missing = dir_ + "/missing/protocol";
  std::string const sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  int const open = sandbox::openDescriptors();
  for (auto const& [where, why] : {std::pair{missing, "No such file or directory"}, {sub, "Is a directory"}}) {
    ::setenv("REDUNDANCY_PROTOCOL_FILE", where.c_str(), 1);
    RedundancyProtocolFile v;
    traces.clear();
    v.updateSwiVersionMismatch(3);
    EXPECT_EQ(traceLines(), std::vector<std::string>{"0 123 writeProtocolFile: open " + where + " failed " + why});
  }
  EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=5\n");
  EXPECT_EQ(strays(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(util::entries(sub).empty());
  EXPECT_EQ(sandbox::openDescriptors(), open);
}

// A symbolic link is written through: the file it names gets the content, beside it, and the link stays.
TEST_F(ProtocolFile, SymbolicLinksAreWrittenThrough) {
  ::umask(022);
  int const open = sandbox::openDescriptors();
  std::string const sub = dir_ + "/sub";
  struct Case {
    char const* what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the directory, what it points at
    std::string target;                                      // the file the path ends at, if any
    bool targetExists;
  } const cases[] = {
      {"absolute", {{"protocol", sub + "/target"}}, sub + "/target", true},
      {"relative", {{"protocol", "sub/target"}}, sub + "/target", true},
      {"relative to the link's own directory", {{"protocol", "sub/target"}, {"sub/target", "real"}}, sub + "/real", true},
      {"a chain", {{"protocol", "middle"}, {"middle", sub + "/target"}}, sub + "/target", true},
      {"dangling", {{"protocol", "sub/target"}}, sub + "/target", false},
  };
  for (Case const& c : cases) {
    std::filesystem::remove_all(sub);
    std::filesystem::remove(dir_ + "/middle");
    std::filesystem::remove(path_);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    for (auto const& [name, to] : c.links) ASSERT_EQ(::symlink(to.c_str(), (dir_ + "/" + name).c_str()), 0) << name;
    if (c.targetExists) {
      std::ofstream(c.target) << "SWI_VERSION_MISMATCH=1\n";
      ASSERT_EQ(::chmod(c.target.c_str(), 0640), 0);
    }
    RedundancyProtocolFile v;
    EXPECT_EQ(v.swiVersionMismatch(), c.targetExists ? 1 : 0) << c.what;
    traces.clear();
    v.updateSwiVersionMismatch(7);
    EXPECT_TRUE(traces.empty()) << c.what << ": " << traceLines()[0];
    EXPECT_EQ(file(), "SWI_VERSION_MISMATCH=7\n") << c.what;
    for (auto const& [name, to] : c.links) {
      EXPECT_EQ(std::filesystem::read_symlink(dir_ + "/" + name), to) << c.what << ": the link " << name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(c.target.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.targetExists ? 0640u : 0644u) << c.what;
    std::vector<std::string> inSub = util::entries(sub);  // nothing beside the target but the links
    std::erase_if(inSub, [&](std::string const& n) { return std::filesystem::is_symlink(sub + "/" + n); });
    EXPECT_EQ(inSub, std::vector<std::string>{std::filesystem::path(c.target).filename()}) << c.what;
  }
  // Links that never end: the open says so, as it would of the path.
  std::filesystem::remove(path_);
  ASSERT_EQ(::symlink("loop", path_.c_str()), 0);
  ASSERT_EQ(::symlink("protocol", (dir_ + "/loop").c_str()), 0);
  RedundancyProtocolFile v;
  traces.clear();
  v.writeProtocolFile();
  EXPECT_EQ(traceLines(), std::vector<std::string>{"0 123 writeProtocolFile: open " + path_ +
                                                   " failed Too many levels of symbolic links"});
  EXPECT_EQ(sandbox::openDescriptors(), open);
}

// Where the file cannot be replaced it is rewritten in place, and that is traced: a user who may write the
// file but not its directory, or who cannot give the new file the old one's owner. What the in-place open
// itself cannot do fails as it always did.
TEST_F(ProtocolFile, WhereTheFileCannotBeReplacedItIsRewrittenInPlace) {
  if (!util::root()) GTEST_SKIP() << "needs root, to write as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  struct Case {
    char const* what;
    mode_t dirMode;
    mode_t fileMode;  // 0: no file
    std::string trace;
  } const cases[] = {
      {"a 0666 file in root's 0755 directory", 0755, 0666,
       "0 120 writeProtocolFile: write @ in place, not atomic: no temporary file beside it: Permission denied"},
      {"root's 0666 file in a 0777 directory", 0777, 0666,
       "0 120 writeProtocolFile: write @ in place, not atomic: owner not kept: Operation not permitted"},
      {"no file in root's 0755 directory", 0755, 0, "0 123 writeProtocolFile: open @ failed Permission denied"},
      {"root's 0644 file in root's 0755 directory", 0755, 0644,
       "0 123 writeProtocolFile: open @ failed Permission denied"},
  };
  int n = 0;
  for (Case const& c : cases) {
    std::string const sub = dir_ + "/case" + std::to_string(n++);
    std::string const path = sub + "/protocol";
    ASSERT_EQ(::mkdir(sub.c_str(), c.dirMode), 0);
    ASSERT_EQ(::chmod(sub.c_str(), c.dirMode), 0);
    if (c.fileMode != 0) {
      sandbox::writeFile(path.c_str(), "SWI_VERSION_MISMATCH=1\n", c.fileMode);
      ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    }
    ::setenv("REDUNDANCY_PROTOCOL_FILE", path.c_str(), 1);
    std::string const traced = sandbox::asNobody([&] {
      RedundancyProtocolFile v;
      traces.clear();
      int const open = sandbox::openDescriptors();
      v.updateSwiVersionMismatch(7);
      std::string out;
      for (std::string const& l : traceLines()) out += l;
      return out + (sandbox::openDescriptors() == open ? "" : " (a descriptor left open)");
    });
    std::string expected = c.trace;
    expected.replace(expected.find('@'), 1, path);
    EXPECT_EQ(traced, expected) << c.what;
    bool const written = c.trace.starts_with("0 120");
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, c.fileMode == 0 ? "" : written ? "SWI_VERSION_MISMATCH=7\n" : "SWI_VERSION_MISMATCH=1\n")
        << c.what;
    struct stat st {};
    if (c.fileMode != 0) {
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << c.what;
      EXPECT_EQ(st.st_mode & 07777, c.fileMode) << c.what;
    }
    EXPECT_EQ(util::entries(sub), c.fileMode == 0 ? std::vector<std::string>{} : std::vector<std::string>{"protocol"})
        << c.what;
  }
}

// A name of the longest length a directory takes has no room for the temporary's suffix: written in place.
TEST_F(ProtocolFile, LongNames) {
  int const open = sandbox::openDescriptors();
  for (auto const& [length, inPlace] : {std::pair{250, false}, {251, false}, {252, true}, {255, true}}) {
    std::string const path = dir_ + "/" + std::string(static_cast<std::size_t>(length), 'p');
    sandbox::writeFile(path.c_str(), "SWI_VERSION_MISMATCH=1\n");
    ::setenv("REDUNDANCY_PROTOCOL_FILE", path.c_str(), 1);
    RedundancyProtocolFile v;
    traces.clear();
    v.updateSwiVersionMismatch(7);
    EXPECT_EQ(traceLines(), inPlace ? std::vector<std::string>{"0 120 writeProtocolFile: write " + path +
                                                               " in place, not atomic: no temporary file beside it: "
                                                               "File name too long"}
                                    : std::vector<std::string>{})
        << length;
    EXPECT_EQ(RedundancyProtocolFile().swiVersionMismatch(), 7) << length;
    EXPECT_EQ(strays(), std::vector<std::string>{path.substr(dir_.size() + 1)}) << length;
    std::filesystem::remove(path);
  }
  EXPECT_EQ(sandbox::openDescriptors(), open);
}

// A writer killed at any moment leaves the old content or the new, never an empty or partial file, and at
// most the one temporary file that the next write clears. In memory (where there is a tmpfs), so that a
// write costs little and the kills land among many of them.
class KilledWriter : public util::ProtocolFileTest {
 protected:
  KilledWriter() : ProtocolFileTest(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") {}

  struct Kills {
    std::string fault;   // the first thing that went wrong, or empty
    int changed = 0;     // rounds in which the writer got as far as replacing the file
    int temporary = 0;   // rounds that left the temporary file behind
  };

  // Forks a writer that rewrites the file without pause and kills it at a random moment, rounds times; then
  // writes once more in this process.
  Kills killWriters(int rounds) {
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
    std::vector<std::string> const temporary{"protocol.tmp"};
    Kills k;
    for (int round = 0; round < rounds && k.fault.empty(); ++round) {
      std::string const at = "round " + std::to_string(round) + ": ";
      int started[2];
      if (::pipe(started) != 0) return {at + "pipe"};
      pid_t const child = ::fork();
      if (child < 0) return {at + "fork"};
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
      bool const ran = ::read(started[0], &c, 1) == 1;
      ::close(started[0]);
      ::close(started[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!ran || !WIFSIGNALED(status)) return {at + "the writer stopped by itself"};
      std::string const now = file();
      if (!writable.contains(now)) k.fault = at + "'" + now + "'";
      k.changed += now != previous;
      previous = now;
      if (std::string const e = thrown([] { RedundancyProtocolFile(); }); e != "no error") k.fault = at + e;
      std::vector<std::string> const left = strays();
      if (!left.empty() && left != temporary) k.fault = at + "left " + left.front() + " and more";
      k.temporary += !left.empty();
    }
    traces.clear();
    RedundancyProtocolFile().updateSwiVersionMismatch(1);
    if (k.fault.empty() && !traces.empty()) k.fault = "the last write: " + traceLines().front();
    if (k.fault.empty() && !strays().empty()) k.fault = "the last write left " + strays().front();
    return k;
  }
};

TEST_F(KilledWriter, LeavesAWholeFileAndNoTemporaryPastTheNextWrite) {
  Kills const k = killWriters(1000);
  EXPECT_EQ(k.fault, "");
  EXPECT_GT(k.changed, 100);  // the kills did land among the writes
}

// Two writers at once: a reader sees one whole content or the other, and nothing is left beside the file.
TEST_F(KilledWriter, TwoWritersAtOnce) {
  fileIs("SWI_VERSION_MISMATCH=0\n");
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      RedundancyProtocolFile v;
      for (int i = 0; i < 3000; ++i) v.updateSwiVersionMismatch(w == 0 ? 100000 + i : -i);
      ::_exit(0);
    }
  }
  std::string torn;
  for (int alive = 2; alive > 0;) {
    std::string const now = file();
    std::size_t const digits = now.find_first_not_of("-0123456789", 21);
    if (!now.starts_with("SWI_VERSION_MISMATCH=") || digits == 21 || digits != now.size() - 1 || now.back() != '\n') {
      torn = now;
    }
    alive = 0;
    for (pid_t const w : writers) alive += ::waitpid(w, nullptr, WNOHANG) == 0;
  }
  EXPECT_EQ(torn, "");
  EXPECT_TRUE(strays().empty());
}

// Where files cannot be made unnamed and named later (here: without /proc, and without the privilege that
// names one without it), the temporary is made under its name; a killed writer leaves it more often, and
// the next write clears it all the same.
TEST_F(KilledWriter, WithANamedTemporary) {
  if (!util::root()) GTEST_SKIP() << "needs root, for a private mount namespace and to give root up";
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  sandbox::Outcome const o = sandbox::run("/proc", [&] {
    sandbox::dropRoot();
    Kills const k = killWriters(300);
    return k.fault + "|" + std::to_string(k.changed > 30) + std::to_string(k.temporary > 0);
  });
  if (!o.permitted) GTEST_SKIP() << o.text;
  EXPECT_EQ(o.text, "|11");
}

}  // namespace
