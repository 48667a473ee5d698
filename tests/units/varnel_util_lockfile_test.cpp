// The database's lock file, at its fixed path: every case runs in a forked child inside a private mount
// namespace with a tmpfs over /var/run, so the machine's own /var/run is never touched. Processes take the
// lock, are refused it, and release it by exiting.
#include <varnelutil/VarnelUtil.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <gtest/gtest.h>

#include "host_sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using VarnelUtil::LockFile;

constexpr char lockPath[] = "/var/run/varnel-lock";

// What a child reports: its findings, one per line; empty when all went as expected.
using Report = std::string;

std::string readAll(int fd) {
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs body in a forked child and returns what it wrote to its report pipe, or "exit <status>" on top when
// it did not exit with 0.
Report inChild(std::function<Report()> const& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    Report const r = body();
    (void)!::write(pipeFds[1], r.data(), r.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Report r = readAll(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r = "exit " + std::to_string(status) + "\n" + r;
  return r;
}

// The statements of VarnelUtil, captured in this process: "<level> <line> <function>: <message>".
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}
void captureTraces() {
  captured().clear();
  Zun::traceSwitchesIs("VarnelUtil");
  Zun::traceCaptureIs([](Zun::TraceRecord const& r) {
    captured().push_back(std::to_string(r.level) + " " + std::to_string(r.line) + " " + r.function + ": " + r.message);
  });
}

std::string lines(std::vector<std::string> const& v) {
  std::string out;
  for (auto const& l : v) out += l + "\n";
  return out;
}

class LockFileTest : public ::testing::Test {
 protected:
  // body runs in a child of its own whose /var/run is a fresh tmpfs.
  Report inPrivateVarRun(std::function<Report()> const& body) {
    return inChild([&]() -> Report {
      if (::unshare(CLONE_NEWNS) != 0) return "skip: unshare: " + std::string(std::strerror(errno));
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: private mounts";
      if (::mount("varnel-test", "/var/run", "tmpfs", 0, "mode=0755") != 0) return "skip: tmpfs over /var/run";
      captureTraces();
      return body();
    });
  }
  void expectReport(Report const& r, Report const& expected) {
    if (r.starts_with("skip: ")) {
      if (std::getenv("CI")) FAIL() << r << " (CI runs as root, with mount namespaces)";
      GTEST_SKIP() << r << " (needs root and mount namespaces)";
    }
    EXPECT_EQ(r, expected);
  }
};

// The trace lines with the descriptor number of "successful fd=" replaced by "N", after checking that every
// such line names the same descriptor.
std::string withDescriptorHidden(std::vector<std::string> const& traces, Report& r) {
  std::string const marker = "successful fd=";
  std::string fd;
  std::vector<std::string> out;
  for (std::string line : traces) {
    if (auto const at = line.find(marker); at != std::string::npos) {
      std::string const number = line.substr(at + marker.size());
      if (!fd.empty() && number != fd) r += "descriptors " + fd + " and " + number + "\n";
      fd = number;
      line = line.substr(0, at + marker.size()) + "N";
    }
    out.push_back(line);
  }
  return lines(out);
}

void createTraced() {
  captured().clear();
  LockFile().create();
}

TEST_F(LockFileTest, RootTakesTheLockOnOneDescriptorInAFile0600) {
  Report const r = inPrivateVarRun([]() -> Report {
    ::umask(0);
    int const before = sandbox::openDescriptors();
    LockFile().create();
    Report r;
    struct stat st {};
    if (::stat(lockPath, &st) != 0) return "no lock file\n";
    if ((st.st_mode & 07777) != 0600) r += "mode " + std::to_string(st.st_mode & 07777) + "\n";
    if (sandbox::openDescriptors() - before != 1) r += "not one more descriptor\n";
    LockFile().create();  // asks again, on the same descriptor
    // Through the generic interface too, const as it is: code 0 does not modify.
    Zun::Ptr<Zun::GenericIf> const g = LockFile::GenericIf_::GenericIf_Is(LockFile(), true);
    g->attributeOp({3, 0}, Zun::GenericIf::List_::listIs(Zun::GenericIf::List()), nullptr);
    if (sandbox::openDescriptors() - before != 1) r += "more descriptors\n";
    if (::stat(lockPath, &st) != 0 || st.st_size != 0) r += "content written\n";
    return r + withDescriptorHidden(captured(), r);
  });
  std::string const once = "0 141 create: Open /var/run/varnel-lock\n"
                           "8 159 create: lock /var/run/varnel-lock successful fd=N\n";
  expectReport(r, once + once + once);
}

// A new file is 0600 less the creation mask; an existing one keeps its mode.
TEST_F(LockFileTest, TheModeOfTheFile) {
  struct Case {
    mode_t mask;
    mode_t existing;  // 0: no file yet
    mode_t mode;
  } const cases[] = {{0, 0, 0600}, {0277, 0, 0400}, {022, 0644, 0644}, {0, 0640, 0640}};
  for (Case const& c : cases) {
    expectReport(inPrivateVarRun([&]() -> Report {
                   if (c.existing != 0) {
                     sandbox::writeFile(lockPath, "", c.existing);
                     ::chmod(lockPath, c.existing);  // whatever the mask
                   }
                   ::umask(c.mask);
                   LockFile().create();
                   struct stat st {};
                   if (::stat(lockPath, &st) != 0) return "no lock file\n";
                   return "mode " + std::to_string(st.st_mode & 07777) + "\n";
                 }),
                 "mode " + std::to_string(c.mode) + "\n");
  }
}

// Another user can open the file for nothing, not even to take a read lock that would keep root from it.
TEST_F(LockFileTest, AnotherUserCannotBlockRoot) {
  Report const r = inPrivateVarRun([]() -> Report {
    Report r = inChild([] { createTraced(); return Report(); });  // makes the file, and exits
    r += "nobody: " + sandbox::asNobody([] {
           int const fd = ::open(lockPath, O_RDONLY);
           if (fd < 0) return std::string(std::strerror(errno)) + "\n";
           struct flock lock {};
           lock.l_type = F_RDLCK;
           lock.l_whence = SEEK_SET;
           return std::string(::fcntl(fd, F_SETLK, &lock) == 0 ? "read lock taken" : "opened") + "\n";
         });
    Report unused;
    return r + inChild([&] {
             createTraced();
             return withDescriptorHidden(captured(), unused);
           });
  });
  expectReport(r,
               "nobody: Permission denied\n"
               "0 141 create: Open /var/run/varnel-lock\n"
               "8 159 create: lock /var/run/varnel-lock successful fd=N\n");
}

// The descriptor number of the last "successful fd=" statement, or -1.
int lockedDescriptor() {
  std::string const marker = "successful fd=";
  for (auto l = captured().rbegin(); l != captured().rend(); ++l) {
    if (auto const at = l->find(marker); at != std::string::npos) return std::stoi(l->substr(at + marker.size()));
  }
  return -1;
}

// Whether another process may take the lock now.
Report anotherProcess() {
  return inChild([] {
    createTraced();
    return captured().back().find("failed : Resource temporarily unavailable") != std::string::npos ? "refused\n"
                                                                                                       : "locked\n";
  });
}

// A process that lost the descriptor it locked through (it closed its descriptors, as a daemon does, and the
// number went to another file), or whose lock file was removed, locks the file anew on the next call, and
// leaves the descriptor it no longer owns alone.
TEST_F(LockFileTest, TheKeptDescriptorIsCheckedBeforeItIsUsed) {
  constexpr char other[] = "/var/run/other";
  struct Case {
    char const* what;
    bool reused, removed;
  } const cases[] = {
      {"closed", false, false},
      {"closed and its number reused", true, false},
      {"the file removed", false, true},
  };
  for (Case const& c : cases) {
    Report const r = inPrivateVarRun([&]() -> Report {
      LockFile().create();
      int const first = lockedDescriptor();
      if (first < 0) return "not locked\n";
      if (c.removed) {
        ::unlink(lockPath);
      } else {
        ::close(first);
      }
      Report r = "before: " + anotherProcess();
      if (c.reused) {
        int const fd = ::open(other, O_RDWR | O_CREAT, 0644);
        if (fd != first && (::dup2(fd, first) != first || ::close(fd) != 0)) return "no reuse\n";
      }
      createTraced();
      int const second = lockedDescriptor();
      struct stat held {}, named {};
      ::fstat(second, &held);
      ::stat(lockPath, &named);
      if (second < 0 || held.st_ino != named.st_ino) r += "locked something else: " + lines(captured());
      r += "after: " + anotherProcess();
      if (c.reused) {
        struct stat st {};
        if (::fstat(first, &st) != 0) r += "the other file's descriptor closed\n";
        int const probe = ::open(other, O_RDWR);  // a lock of this process would show in another's F_GETLK only
        r += inChild([&] {
          struct flock lock {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          return ::fcntl(probe, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK ? "" : "the other file locked\n";
        });
      }
      return r;
    });
    expectReport(r, "before: locked\nafter: refused\n");
    if (HasFailure()) ADD_FAILURE() << c.what;
  }
}

// Of two root processes only the first gets the lock; it is free again once the first has exited.
TEST_F(LockFileTest, TheLockAcrossProcesses) {
  Report const r = inPrivateVarRun([]() -> Report {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return "pipe failed\n";
    pid_t const holder = ::fork();
    if (holder == 0) {
      LockFile().create();
      (void)!::write(ready[1], "x", 1);
      char c;
      (void)!::read(release[0], &c, 1);  // holds the lock until told
      ::_exit(0);
    }
    char c;
    if (::read(ready[0], &c, 1) != 1) return "holder did not start\n";
    Report r = "second:\n" + inChild([] { createTraced(); return lines(captured()); });
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    r += "after the first exited:\n" + inChild([&] {
           createTraced();
           Report unused;
           return withDescriptorHidden(captured(), unused);
         });
    return r;
  });
  expectReport(r,
               "second:\n"
               "0 141 create: Open /var/run/varnel-lock\n"
               "0 157 create: lock /var/run/varnel-lock failed : Resource temporarily unavailable\n"
               "after the first exited:\n"
               "0 141 create: Open /var/run/varnel-lock\n"
               "8 159 create: lock /var/run/varnel-lock successful fd=N\n");
}

TEST_F(LockFileTest, ANonRootProcessDoesNothing) {
  expectReport(inPrivateVarRun([]() -> Report {
                 if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
                   return "setresuid failed\n";
                 }
                 int const before = sandbox::openDescriptors();
                 LockFile().create();
                 Report r;
                 if (::access(lockPath, F_OK) == 0) r += "file created\n";
                 if (sandbox::openDescriptors() != before) r += "descriptor opened\n";
                 return r + lines(captured());
               }),
               "");
}

TEST_F(LockFileTest, AFileThatCannotBeOpenedRaises) {
  expectReport(inPrivateVarRun([]() -> Report {
                 if (::mkdir(lockPath, 0755) != 0) return "mkdir failed\n";
                 try {
                   LockFile().create();
                 } catch (Zun::ErrnoException const& e) {
                   return e.message().stdString() + " | " + e.context().stdString() + " | " +
                          std::to_string(e.errnum()) + "\n" + lines(captured());
                 }
                 return "no exception\n";
               }),
               "Is a directory | failed to create /var/run/varnel-lock | " + std::to_string(EISDIR) +
                   "\n0 141 create: Open /var/run/varnel-lock\n");
}

}  // namespace
