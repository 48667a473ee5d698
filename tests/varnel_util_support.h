// Helpers of the tests of the utility unit's host files: a private redundancy-protocol file, captured
// trace statements, whether the test runs as root.
#pragma once

#include <Zun/Trace>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace util {

// Whether this process is root, as the cases that own files for others or give root up need; where it is
// not, a developer's machine skips them and CI fails them.
inline bool root() {
  if (::geteuid() == 0) return true;
  if (std::getenv("CI")) ADD_FAILURE() << "needs root, which CI runs as";
  return false;
}

// The names in a directory, sorted.
inline std::vector<std::string> entries(std::string const& dir) {
  std::vector<std::string> names;
  for (auto const& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A directory of its own, with REDUNDANCY_PROTOCOL_FILE pointed at "protocol" inside it while the fixture
// lives; VarnelUtil's trace statements of every level are captured meanwhile.
class ProtocolFileTest : public ::testing::Test {
 protected:
  explicit ProtocolFileTest(std::string const& base = "/tmp") {
    std::string name = base + "/varnelutil.XXXXXX";
    dir_ = ::mkdtemp(name.data());
    path_ = dir_ + "/protocol";
    ::setenv("REDUNDANCY_PROTOCOL_FILE", path_.c_str(), 1);
    Zun::traceSwitchesIs("VarnelUtil");
    Zun::traceCaptureIs([this](Zun::TraceRecord const& r) { traces.push_back(r); });
  }
  ~ProtocolFileTest() override {
    Zun::traceCaptureIs(nullptr);
    Zun::traceSwitchesIs("");
    ::unsetenv("REDUNDANCY_PROTOCOL_FILE");
    std::filesystem::remove_all(dir_);
  }

  void fileIs(std::string const& content) const { std::ofstream(path_, std::ios::binary) << content; }
  std::string file() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The directory's entries other than the protocol file: what a writer left behind.
  std::vector<std::string> strays() const {
    std::vector<std::string> names = entries(dir_);
    std::erase(names, std::filesystem::path(path_).filename());
    return names;
  }
  // "<level> <line> <function>: <message>" of each captured statement.
  std::vector<std::string> traceLines() const {
    std::vector<std::string> lines;
    for (auto const& r : traces) {
      lines.push_back(std::to_string(r.level) + " " + std::to_string(r.line) + " " + r.function + ": " + r.message);
    }
    return lines;
  }

  std::string dir_;
  std::string path_;
  std::vector<Zun::TraceRecord> traces;
};

}  // namespace util
