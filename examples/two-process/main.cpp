// Two processes share a redundancy status over a Unix-domain socket.
//
//   two-process                      both roles: a subscriber child and the publisher
//   two-process publisher <path>     listens at path and publishes
//   two-process subscriber <path>    connects to path and prints the changes it sees
//
// Exits 0 when every role did its part within the timeout (10 s per wait).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "TwoProcess.h"

namespace {

constexpr int timeoutMs = 10000;

int publishAt(Zun::SocketConnection::Listener& listener, std::string const& path) {
  Zun::Ptr<Zun::SocketConnection> const c = listener.accept("publisher", timeoutMs);
  if (!c) {
    std::cerr << "publisher: nobody connected to " << path << '\n';
    return 1;
  }
  return twoProcess::publish(*c, std::cout, timeoutMs);
}

int publisher(std::string const& path) {
  return publishAt(*Zun::SocketConnection::listen(path.c_str()), path);
}

int subscriber(std::string const& path) {
  Zun::Ptr<Zun::SocketConnection> const c =
      Zun::SocketConnection::connect(path.c_str(), "subscriber", timeoutMs);
  if (!c) {
    std::cerr << "subscriber: nobody listens at " << path << '\n';
    return 1;
  }
  return twoProcess::subscribe(*c, std::cout, timeoutMs);
}

// A role's exit code; an error it raised is printed and fails it.
int guarded(auto&& role, std::string const& path) {
  try {
    return role(path);
  } catch (std::exception const& e) {
    std::cerr << "two-process: " << e.what() << '\n';
    return 1;
  }
}

int bothRoles() {
  char dir[] = "/tmp/varnel-two-process-XXXXXX";
  if (!::mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string const path = std::string(dir) + "/socket";
  // Listening before the subscriber starts: connecting to a socket file that is not there yet fails at once.
  Zun::Ptr<Zun::SocketConnection::Listener> listener;
  if (int const failed = guarded(
          [&](std::string const& p) {
            listener = Zun::SocketConnection::listen(p.c_str());
            return 0;
          },
          path)) {
    ::rmdir(dir);
    return failed;
  }
  std::cout.flush();
  pid_t const child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    int const code = guarded(subscriber, path);
    std::cout.flush();
    std::_Exit(code);
  }
  int const published = guarded([&](std::string const& p) { return publishAt(*listener, p); }, path);
  listener = nullptr;  // removes the socket file before its directory
  int const subscribed = twoProcess::reap(child, timeoutMs);
  if (subscribed < 0) std::cerr << "the subscriber did not finish\n";
  ::rmdir(dir);
  return published || subscribed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return bothRoles();
  if (argc == 3 && std::strcmp(argv[1], "publisher") == 0) return guarded(publisher, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "subscriber") == 0) return guarded(subscriber, argv[2]);
  std::cerr << "usage: two-process [publisher|subscriber <socket path>]\n";
  return 2;
}
