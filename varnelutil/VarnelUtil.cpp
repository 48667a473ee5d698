// The utility unit's hand-written operations: the redundancy-protocol file's
// reader, writer and updates, and the database's lock file.
#include <varnelutil/VarnelUtil.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <fcntl.h>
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

// A new file beside path, for the content that replaces it; -1 with errno set on failure. An existing file's
// mode and owner carry over; a new one is 0644 less the creation mask.
int openReplacement(std::string const& path, std::string& tempPath) {
  static std::atomic<unsigned> serial{0};
  struct stat old;
  bool const exists = ::stat(path.c_str(), &old) == 0;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tempPath = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  bool const sameOwner = exists && old.st_uid == ::geteuid() && old.st_gid == ::getegid();
  bool const kept = !exists || ((sameOwner || ::fchown(fd, old.st_uid, old.st_gid) == 0) &&
                                ::fchmod(fd, old.st_mode & 07777) == 0);
  if (!kept) {
    int const error = errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    errno = error;
    return -1;
  }
  return fd;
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

// The file is replaced, never rewritten in place: the content goes to a new file in the same directory, is
// synced, and is renamed over the path, so a reader sees the old content or the new, and a failure at any
// step leaves the old file as it was.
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

  std::string tempPath;
  int const fd = openReplacement(path, tempPath);
  if (fd < 0) return failed(123, "open ", errorText(errno));
  bool done = writeAll(fd, content) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && done) done = false, error = errno;
  if (done && ::rename(tempPath.c_str(), path.c_str()) != 0) done = false, error = errno;
  if (!done) {
    ::unlink(tempPath.c_str());
    failed(118, "write ", errorText(error));
  }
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

// The process keeps one descriptor of the lock file until it exits; a second call asks for the lock again on
// it. The file is 0644 (less the creation mask): no other user may open it for writing and take the lock.
void LockFile::create() {
  if (::geteuid() != 0) return;
  trace(0, 141, "create", [](std::ostream& os) { os << "Open " << lockPath; });
  static std::atomic<int> held{-1};
  int fd = held.load();
  if (fd < 0) {
    fd = ::open(lockPath, O_RDWR | O_CREAT, 0644);
    if (fd < 0) throw Zun::ErrnoException(errno, Zun::format("failed to create %s", lockPath));
    int expected = -1;
    if (!held.compare_exchange_strong(expected, fd)) {  // another thread opened it first
      ::close(fd);
      fd = expected;
    }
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
