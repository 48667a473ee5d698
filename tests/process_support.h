// A child process on one end of a Unix-domain socket pair, for the tests between two processes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

#include "../examples/two-process/TwoProcess.h"

constexpr int kTimeoutMs = 20000;

// A child process on one end of a socket pair. Its body gets the socket and a pipe for its
// report; its result is the exit code.
class Child {
 public:
  using Body = std::function<int(int socket, std::ostream& report)>;

  explicit Child(Body const& body) {
    int sockets[2], report[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) < 0 || ::pipe(report) < 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(sockets[0]);
      ::close(report[0]);
      std::ostringstream text;
      int code = 1;
      try {
        code = body(sockets[1], text);
      } catch (std::exception const& e) {
        text << "child: " << e.what() << '\n';
      }
      std::string const s = text.str();
      ssize_t const written = ::write(report[1], s.data(), s.size());
      std::_Exit(written == static_cast<ssize_t>(s.size()) ? code : 1);
    }
    ::close(sockets[1]);
    ::close(report[1]);
    socket_ = sockets[0];
    report_ = report[0];
  }
  Child(Child const&) = delete;
  Child& operator=(Child const&) = delete;
  ~Child() {
    if (pid_ > 0) exitCode();
    ::close(report_);
  }

  // The end of the socket pair this process keeps; taken over once.
  int socket() const { return socket_; }

  // Waits for the child (killed after the timeout); its exit code, or -1.
  int exitCode() {
    if (pid_ > 0) code_ = twoProcess::reap(pid_, kTimeoutMs);
    pid_ = 0;
    return code_;
  }

  // What the child reported, once it has exited.
  std::string report() {
    exitCode();
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(report_, chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = 0;
  int socket_ = -1;
  int report_ = -1;
  int code_ = -1;
};
