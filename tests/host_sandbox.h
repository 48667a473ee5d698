// Running code that reads or writes host files without touching the
// machine's own: the body runs in a forked child, inside a private mount
// namespace with a fresh tmpfs over one directory, and hands back a text.
//
//   sandbox::Outcome const o = sandbox::run("/etc", [] {
//     sandbox::writeFile("/etc/cellid", "7");
//     return std::to_string(Cell::cellId());
//   });
//   if (!o.permitted) GTEST_SKIP() << o.text;
//   EXPECT_EQ(o.text, "7");
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace sandbox {

struct Outcome {
  bool permitted;    // false: the machine refuses a private mount namespace; text says why
  std::string text;  // the body's answer, or "exception: <what>" when it threw
};

// The file with exactly these bytes and mode (what the caller's umask leaves of it).
inline void writeFile(char const* path, std::string const& bytes, mode_t mode = 0644) {
  ::unlink(path);
  int const fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(std::string("open ") + path + ": " + std::strerror(errno));
  bool const whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!whole) throw std::runtime_error(std::string("write ") + path);
}

// How many descriptors this process has open: what an operation left open shows as a difference.
inline int openDescriptors() {
  int n = 0;
  DIR* const d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the directory's own
}

// Gives up root for good (to nobody), for what a root process could not show.
inline void dropRoot() {
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    throw std::runtime_error(std::string("setresuid: ") + std::strerror(errno));
  }
}

namespace detail {

inline void writeAll(int fd, std::string const& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t const n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// In the child: the namespace and the tmpfs, or why not.
inline std::string isolate(char const* dir) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  if (::mount("sandbox", dir, "tmpfs", 0, "mode=0755") != 0) {
    return std::string("tmpfs over ") + dir + ": " + std::strerror(errno);
  }
  return {};
}

// body's text from a forked child, "exception: <what>" when it threw; none, with the child's status, when
// the child did not come back with one.
inline std::optional<std::string> fromChild(std::function<std::string()> const& body, int& status) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t const pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = "+" + body();
    } catch (std::exception const& e) {
      out = std::string("+exception: ") + e.what();
    } catch (...) {
      out = "+exception";
    }
    writeAll(fds[1], out);
    ::_exit(0);  // nothing of the parent's process state runs down here
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t const n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) return std::nullopt;
  return got.substr(1);
}

}  // namespace detail

inline Outcome run(char const* dir, std::function<std::string()> const& body) {
  int status = 0;
  std::optional<std::string> const got = detail::fromChild(
      [&]() -> std::string {
        std::string const refusal = detail::isolate(dir);
        return refusal.empty() ? "+" + body() : "-" + refusal;
      },
      status);
  if (!got) return {true, "child died: status " + std::to_string(status)};
  if (got->starts_with('-')) {
    return {false, "private mount namespaces are not permitted here (" + got->substr(1) + "); host files untested"};
  }
  return {true, got->starts_with('+') ? got->substr(1) : *got};  // else what the body threw
}

// body in a forked child that has given up root (see dropRoot): what a user without privileges meets. Its
// text, "exception: <what>" when it threw (or could not give up root), or "child died: …".
inline std::string asNobody(std::function<std::string()> const& body) {
  int status = 0;
  std::optional<std::string> const got = detail::fromChild(
      [&] {
        dropRoot();
        return body();
      },
      status);
  return got ? *got : "child died: status " + std::to_string(status);
}

}  // namespace sandbox
