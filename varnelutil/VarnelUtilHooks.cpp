// The utility unit's hand-written operations: the redundancy-protocol file's
// reader, writer and updates, and the database's lock file.
#include <varnelutil/VarnelUtil.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace VarnelUtil {

namespace {

Zun::TraceHandle& _defaultTraceHandle() {
  static Zun::TraceHandle handle(Zun::String8("VarnelUtil"), false);
  return handle;
}

// Known from the load on, so that ZUN_TRACE's names are checked before the first statement makes it.
[[maybe_unused]] bool const traceDeclared = Zun::traceFacilityDeclare("VarnelUtil");

template <class Parts>
void trace(int level, int line, char const* function, Parts&& parts) {
  Zun::trace(_defaultTraceHandle(), "VarnelUtil", level, line, function, std::forward<Parts>(parts));
}

constexpr char pathVariable[] = "REDUNDANCY_PROTOCOL_FILE";
constexpr char defaultPath[] = "/var/run/redundancy-protocol";
constexpr char negotiatedKey[] = "NEGOTIATED_REDUNDANCY_PROTOCOL";
constexpr char oprKey[] = "REDUNDANCY_PROTOCOL";
constexpr char mismatchKey[] = "SWI_VERSION_MISMATCH";
constexpr char lockPath[] = "/var/run/varnel-lock";

char const* errorText(int error) {
  thread_local char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// A text as the file holds it: up to its first NUL.
std::string_view fileText(Zun::String8 const& text) {
  std::string_view const all = text.view();
  return all.substr(0, all.find('\0'));
}

bool knownProtocol(Zun::String8 const& protocol) {
  return protocol == "rpr" || protocol == "sso" || protocol == "simplex";
}

void checkProtocol(Zun::String8 const& protocol) {
  if (!knownProtocol(protocol)) {
    Zun::throwRangeException("unknown redundancy protocol " + Zun::valueToStrep(protocol) +
                             " (expected rpr, sso or simplex)");
  }
}

// Writes all of content to fd, through short writes and interruptions; false with errno set on failure.
bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t const n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file that path names once its symbolic links are followed, which need not exist yet (a dangling link
// names the file to create); empty when the links do not end.
std::string linkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buffer[PATH_MAX];
    ssize_t const n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return {};
    std::string link(buffer, static_cast<std::size_t>(n));
    std::size_t const slash = path.rfind('/');
    if (link[0] != '/' && slash != std::string::npos) link.insert(0, path, 0, slash + 1);
    path = std::move(link);
  }
  return {};
}

// Why the file could not be replaced in one step: the step and its errno (0: the text says all).
struct NotReplaced {
  char const* step;
  int error;
};

enum class Replacement { done, writeFailed, raced, unnamedUnsupported, notPossible };

// Replaces target, a regular file or none, with content in one step: the content goes to a file in the same
// directory that is synced, given the old file's mode and owner, and renamed over the target, so a reader
// sees the old content or the new. The new file stays unnamed until it is whole, and is then named
// "<target>.tmp" for the rename: a writer killed just then leaves that one name, which the next write
// clears. Where unnamed files cannot be made or named, the content is written under that name directly.
Replacement replace(std::string const& target, std::string_view content, bool unnamed, NotReplaced& why) {
  std::size_t const slash = target.rfind('/');
  std::string const dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string const temp = target + ".tmp";
  auto notPossible = [&why](char const* step) {
    why = {step, errno};
    return Replacement::notPossible;
  };
  struct stat old;
  bool const exists = ::lstat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    why = {"not a regular file", 0};
    return Replacement::notPossible;
  }

  int fd = unnamed ? ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644) : -1;
  if (fd < 0) {
    unnamed = false;
    ::unlink(temp.c_str());  // what a killed writer left
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return notPossible("no temporary file beside it");
  }
  bool named = !unnamed;
  auto drop = [&](Replacement r) {
    int const error = errno;
    if (fd >= 0) ::close(fd);
    if (named) ::unlink(temp.c_str());
    errno = error;
    return r;
  };
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return drop(Replacement::writeFailed);
  if (exists && (old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return drop(notPossible("owner not kept"));
  }
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return drop(notPossible("mode not kept"));
  if (!writeAll(fd, content) || ::fsync(fd) != 0) return drop(Replacement::writeFailed);

  if (unnamed) {
    ::unlink(temp.c_str());
    std::string const self = "/proc/self/fd/" + std::to_string(fd);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
    if (linked != 0) {
      if (errno == EEXIST) return drop(Replacement::raced);
      if (errno == ENOENT || errno == EPERM) return drop(Replacement::unnamedUnsupported);
      return drop(notPossible("no temporary file beside it"));
    }
    named = true;
  }
  // Another writer of the same file may have put its own file under the name meanwhile; only this writer's
  // is renamed. (One that comes between this look and the rename goes unseen: two writers at once of a
  // named temporary are as unguarded as two in-place writers.)
  struct stat underName;
  if (::lstat(temp.c_str(), &underName) != 0 || mine.st_dev != underName.st_dev || mine.st_ino != underName.st_ino) {
    named = false;
    return drop(Replacement::raced);
  }
  int const closed = ::close(fd);
  fd = -1;
  if (closed != 0) return drop(Replacement::writeFailed);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    if (errno == ENOENT) return Replacement::raced;
    return drop(notPossible("not replaced"));
  }
  return Replacement::done;
}

}  // namespace

void RedundancyProtocolFile::handleInitialized() {
  char const* const path = std::getenv(pathVariable);
  redundancyProtocolFileName_ = Zun::String8(path ? path : defaultPath);
  std::ifstream file(redundancyProtocolFileName_.stdString());
  if (!file) {
    trace(0, 51, "handleInitialized", [&](std::ostream& os) { os << "Error open file " << redundancyProtocolFileName_; });
    initialized_ = true;
    return;
  }
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) continue;
    std::size_t const eq = line.find('=');
    std::string_view const key = std::string_view(line).substr(0, eq);
    std::string const value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (key == negotiatedKey) {
      negotiatedProtocol_ = Zun::String8(value);
    } else if (key == oprKey) {
      oprProtocol_ = Zun::String8(value);
    } else if (key == mismatchKey) {
      swiVersionMismatch_ = std::stoi(value);
    }
  }
  initialized_ = true;
}

// The file is replaced, not rewritten in place, wherever that can be done (see replace); a symbolic link is
// followed and the file it names replaced. Where it cannot (a directory that this process may not write in,
// an owner it may not give, a name with no room for the temporary's suffix), the file is rewritten in place
// as before, and that is traced: a reader may then see it empty or partial.
void RedundancyProtocolFile::writeProtocolFile() {
  if (!initialized_) return;
  std::string const path = redundancyProtocolFileName_.stdString();
  auto failed = [&](int line, char const* what, char const* why) {
    trace(0, line, "writeProtocolFile", [&](std::ostream& os) { os << what << path << " failed " << why; });
  };
  // A newline would start a line of its own: a text could forge another key.
  for (auto const& [name, text] : {std::pair{"negotiatedProtocol", &negotiatedProtocol_}, {"oprProtocol", &oprProtocol_}}) {
    if (fileText(*text).find('\n') != std::string_view::npos) {
      return failed(118, "write ", (std::string(name) + " holds a newline").c_str());
    }
  }
  if (path.empty()) return failed(123, "open ", errorText(ENOENT));
  if (path.find('\0') != std::string::npos) return failed(123, "open ", errorText(EINVAL));

  std::string content;
  auto line = [&content](std::string_view key, std::string_view value) {
    content.append(key).append(1, '=').append(value).append(1, '\n');
  };
  if (!negotiatedProtocol_.empty()) line(negotiatedKey, fileText(negotiatedProtocol_));
  if (!oprProtocol_.empty()) line(oprKey, fileText(oprProtocol_));
  line(mismatchKey, std::to_string(swiVersionMismatch_));

  std::string const target = linkTarget(path);
  NotReplaced why{"too many symbolic links", ELOOP};
  Replacement outcome = target.empty() ? Replacement::notPossible : Replacement::raced;
  bool unnamed = true;
  for (int attempt = 0; attempt < 3 && outcome == Replacement::raced;) {
    outcome = replace(target, content, unnamed, why);
    if (outcome == Replacement::unnamedUnsupported) {
      unnamed = false;
      outcome = Replacement::raced;
    } else {
      ++attempt;
    }
  }
  switch (outcome) {
    case Replacement::done:
      return;
    case Replacement::writeFailed:
      return failed(118, "write ", errorText(errno));
    case Replacement::raced:
    case Replacement::unnamedUnsupported:
      return failed(118, "write ", "while other writers kept replacing it");
    case Replacement::notPossible:
      break;
  }

  int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(123, "open ", errorText(errno));
  trace(0, 120, "writeProtocolFile", [&](std::ostream& os) {
    os << "write " << path << " in place, not atomic: " << why.step;
    if (why.error != 0) os << ": " << errorText(why.error);
  });
  if (writeAll(fd, content)) {
    ::fsync(fd);
  } else {
    failed(118, "write ", errorText(errno));
  }
  ::close(fd);
}

void RedundancyProtocolFile::updateNegotiatedProtocol(Zun::String8 protocol) {
  if (!initialized_) return;
  checkProtocol(protocol);
  negotiatedProtocol_ = protocol;
  writeProtocolFile();
}

void RedundancyProtocolFile::updateOprProtocol(Zun::String8 protocol) {
  if (!initialized_) return;
  checkProtocol(protocol);
  oprProtocol_ = protocol;
  writeProtocolFile();
}

void RedundancyProtocolFile::updateSwiVersionMismatch(int mismatch) {
  if (!initialized_) return;
  swiVersionMismatch_ = mismatch;
  writeProtocolFile();
}

// Whether fd is open on the lock file as its path names it now: a process that closed its descriptors (as a
// daemon does) may have the number back for another file, and one whose lock file was removed must lock the
// new one.
static bool onLockFile(int fd) {
  struct stat held, named;
  return fd >= 0 && ::fstat(fd, &held) == 0 && ::stat(lockPath, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The process keeps one descriptor of the lock file until it exits; a second call asks for the lock again on
// it, or on a new one where it no longer names the file. A descriptor is never closed: closing any descriptor
// of the file would drop the process's lock. The file is created 0600 (less the creation mask): a user who
// may open it, even only for reading, may take a read lock that keeps root from locking it.
void LockFile::create() {
  if (::geteuid() != 0) return;
  trace(0, 141, "create", [](std::ostream& os) { os << "Open " << lockPath; });
  static std::atomic<int> held{-1};
  int fd = held.load();
  if (!onLockFile(fd)) {
    int expected = fd;
    fd = ::open(lockPath, O_RDWR | O_CREAT, 0600);
    if (fd < 0) throw Zun::ErrnoException(errno, Zun::format("failed to create %s", lockPath));
    held.compare_exchange_strong(expected, fd);  // a thread that came between keeps its own open beside it
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    int const error = errno;
    trace(0, 157, "create", [&](std::ostream& os) { os << "lock " << lockPath << " failed : " << errorText(error); });
    return;
  }
  trace(8, 159, "create", [&](std::ostream& os) { os << "lock " << lockPath << " successful fd=" << fd; });
}

}  // namespace VarnelUtil
