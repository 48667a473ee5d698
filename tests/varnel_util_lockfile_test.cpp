// The database's lock file, at its fixed path: every case runs in a forked child inside a private mount
// namespace with a tmpfs over /var/run, so the machine's own /var/run is never touched. Processes take the
// lock, are refused it, and release it by exiting.
#include <varnelutil/VarnelUtil.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

int openDescriptors() {
  int n = 0;
  DIR* const d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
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
    if (r.starts_with("skip: ")) GTEST_SKIP() << r << " (needs root and mount namespaces)";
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

TEST_F(LockFileTest, RootTakesTheLockOnOneDescriptorInAFile0644) {
  Report const r = inPrivateVarRun([]() -> Report {
    ::umask(0);
    int const before = openDescriptors();
    LockFile().create();
    Report r;
    struct stat st {};
    if (::stat(lockPath, &st) != 0) return "no lock file\n";
    if ((st.st_mode & 07777) != 0644) r += "mode " + std::to_string(st.st_mode & 07777) + "\n";
    if (openDescriptors() - before != 1) r += "not one more descriptor\n";
    LockFile().create();  // asks again, on the same descriptor
    // Through the generic interface too, const as it is: code 0 does not modify.
    Zun::Ptr<Zun::GenericIf> const g = LockFile::GenericIf_::GenericIf_Is(LockFile(), true);
    g->attributeOp({3, 0}, Zun::GenericIf::List_::listIs(Zun::GenericIf::List()), nullptr);
    if (openDescriptors() - before != 1) r += "more descriptors\n";
    if (::stat(lockPath, &st) != 0 || st.st_size != 0) r += "content written\n";
    return r + withDescriptorHidden(captured(), r);
  });
  std::string const once = "0 141 create: Open /var/run/varnel-lock\n"
                           "8 159 create: lock /var/run/varnel-lock successful fd=N\n";
  expectReport(r, once + once + once);
}

TEST_F(LockFileTest, TheCreationMaskApplies) {
  expectReport(inPrivateVarRun([]() -> Report {
                 ::umask(077);
                 LockFile().create();
                 struct stat st {};
                 if (::stat(lockPath, &st) != 0) return "no lock file\n";
                 return "mode " + std::to_string(st.st_mode & 07777) + "\n";
               }),
               "mode " + std::to_string(0600) + "\n");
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
                 int const before = openDescriptors();
                 LockFile().create();
                 Report r;
                 if (::access(lockPath, F_OK) == 0) r += "file created\n";
                 if (openDescriptors() != before) r += "descriptor opened\n";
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
