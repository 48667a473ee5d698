// Helpers of the tests of the units' generic interfaces and host files (the utility unit's, the cell
// identity's, the path trie's, the mount-path string's): a private redundancy-protocol file, captured
// trace statements and the generic-interface calls the tables make.
#pragma once

#include <Zun/Builtin>
#include <Zun/Exception>
#include <Zun/GenericIf>
#include <Zun/Trace>

#include <gtest/gtest.h>

#include "varnel_refusal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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

// What f threw, as refusal() gives it; a standard exception as "std <what>".
inline std::string thrown(auto&& f) {
  try {
    return refusal(f);
  } catch (std::exception const& e) {
    return std::string("std ") + e.what();
  }
}

inline Zun::Ptr<Zun::GenericIf> list(std::vector<Zun::Ptr<Zun::GenericIf>> const& entries) {
  Zun::GenericIf::List l;
  for (auto const& e : entries) l.enq(e);
  return Zun::GenericIf::List_::listIs(l);
}

template <class T>
Zun::Ptr<Zun::GenericIf> builtin(T v) {
  return Zun::builtinGenericIf(std::move(v), false);
}

// The text form of what an operation returned; "null" for none.
inline std::string strep(Zun::Ptr<Zun::GenericIf> const& g) { return g ? g->strRep().stdString() : "null"; }

// One generic-interface operation and what it must give: its result's text form, or what it threw.
struct OpCase {
  Zun::Ptr<Zun::GenericIf> target;
  Zun::AttributeId id;
  unsigned op;
  Zun::Ptr<Zun::GenericIf> index, value;
  std::string result;
};

inline void expectOps(std::initializer_list<OpCase> cases) {
  for (OpCase const& k : cases) {
    std::string result;
    std::string const error = thrown([&] { result = strep(k.target->attributeOp({k.id, k.op}, k.index, k.value)); });
    EXPECT_EQ(error == "no error" ? result : error, k.result) << "attribute " << k.id << ", operation " << k.op;
  }
}

}  // namespace util
