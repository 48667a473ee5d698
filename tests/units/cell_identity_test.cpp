// The local cell's identity from the environment and the host files. Every
// case runs in a forked child with a tmpfs over /etc (tests/host_sandbox.h).
#include <cell/Cell.h>

#include <Zun/ActivityManager>
#include <Zun/Dir>

#include "host_sandbox.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// What a reader gave, or which error it raised.
std::string answer(std::function<std::string()> const& read) {
  // Both kinds of error become text, so that a case can state an answer or a failure in the same
  // expected string. Any other exception passes through.
  try {
    return read();
  } catch (Zun::ErrnoException const& e) {
    return "errno " + std::to_string(e.errnum()) + (e.context().empty() ? "" : " in " + e.context().stdString());
  } catch (Zun::RangeException const& e) {
    return "range: "s + e.what();
  }
}

// No value removes the variable, which is not the same as setting it to the empty text: an empty
// variable still keeps the reader from the file.
void setEnv(char const* name, std::optional<std::string> const& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// No value removes the file, while an empty string leaves an empty file behind. The readers answer
// differently to the two.
void setFile(char const* path, std::optional<std::string> const& bytes) {
  if (bytes) {
    sandbox::writeFile(path, *bytes);
  } else {
    ::unlink(path);
  }
}

// The process's open file descriptors (the count's own included, the same each time).
long openFiles() {
  std::filesystem::directory_iterator const fds("/proc/self/fd");
  return std::distance(begin(fds), end(fds));
}

// How the case's file stands on the host.
enum class Host {
  file,
  unreadable,  // mode 0, and the reader runs without root
  directory,   // opened, but not read
};

// One reader, two calls, with a change of the host between them. The answers, joined by " | ".
struct Case {
  char const* what;
  // In both optional fields, absent and empty are separate situations: {} means no variable or no
  // file, "" means one with nothing in it.
  std::optional<std::string> env;
  std::optional<std::string> file;
  std::string expected;
  std::function<void()> between = nullptr;
  Host host = Host::file;
};

std::string runCase(Case const& c, char const* variable, char const* path,
                    std::function<std::string(Cell::Status const&)> const& read) {
  // The environment is changed inside the child only, so no case leaves a variable behind for the
  // next one. The answers come back as the text the function returns.
  sandbox::Outcome const o = sandbox::run("/etc", [&] {
    setEnv(variable, c.env);
    if (c.host == Host::directory) {
      ::mkdir(path, 0755);
    } else if (c.file) {
      sandbox::writeFile(path, *c.file, c.host == Host::unreadable ? 0 : 0644);
    }
    // Root can read a file of mode 0, so the case would prove nothing without this. It comes after
    // the file has been written and before the first read.
    if (c.host == Host::unreadable) sandbox::dropRoot();
    Zun::Ptr<Cell::Status> const status = Cell::statusFactory("cell");
    // Counted after the status has been made, so that only descriptors opened from here on, by the
    // reads or the change between them, can make a difference.
    long const open = openFiles();
    std::string const first = answer([&] { return read(*status); });
    if (c.between) c.between();
    // The same status object is asked again. If the host has changed and the answer has not, the
    // first answer was kept.
    std::string const second = answer([&] { return read(*status); });
    // Whatever the reader met, it closed what it opened.
    return first + " | " + second + (openFiles() == open ? "" : " (a file left open)");
  });
  if (!o.permitted) return "skip: " + o.text;
  return o.text;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and in a helper that
// would leave the test running. The argument is used twice, so pass a variable and not a call.
#define SKIP_UNLESS_PERMITTED(text)                                      \
  if (std::string_view(text).starts_with("skip: ")) GTEST_SKIP() << text

// The tests append "123" to these 32 nines, which makes the file longer than the part that is
// read.
std::string const digits32(32, '9');
// The first 32 characters are 31 zeros and a 7, which is 7 in octal. The 8 is the 33rd character
// and is not read.
std::string const octal33 = std::string(31, '0') + "7" + "8";  // the ninth digit would make it invalid

TEST(CellIdReader, EnvironmentThenFileThenDefault) {
  // Both helpers return an action for later. It holds only the pointer to the text, so the text
  // must be a literal or otherwise live until the action runs. A null pointer given to env removes
  // the variable.
  auto const file = [](char const* bytes) { return [=] { setFile("/etc/cellid", bytes); }; };
  auto const env = [](char const* text) { return [=] { setEnv("CELLID", text ? std::optional<std::string>(text) : std::nullopt); }; };
  // The file must hold a number and nothing after it, in decimal, hexadecimal or octal. The
  // variable is read as far as its decimal digits go, so "0x10" gives 0. Both keep the low 16
  // bits: 70000 gives 4464, and -70000 + 2 * 65536 gives 61072. 4294967297 is 2^32 + 1 and would
  // wrap to 1, but it stops at a limit whose low bits are all ones, hence 65535. An id of 0 and an
  // error are not kept, so the next call looks again; the default 42 is kept.
  Case const cases[] = {
      {"no variable, no file: 42, kept", {}, {}, "42 | 42", file("7")},
      {"decimal", {}, "7", "7 | 7"},
      {"leading blank", {}, " 7", "7 | 7"},
      {"leading plus", {}, "+7", "7 | 7"},
      {"hexadecimal", {}, "0x10", "16 | 16"},
      {"hexadecimal, upper-case X", {}, "0X1f", "31 | 31"},
      {"octal", {}, "010", "8 | 8"},
      {"wraps at 16 bits", {}, "70000", "4464 | 4464"},
      {"saturates at the 32-bit limit", {}, "4294967297", "65535 | 65535"},
      {"32 digits", {}, digits32 + "123", "65535 | 65535"},
      {"only the first 32 bytes count", {}, octal33, "7 | 7"},
      {"0 stays undetermined", {}, "0", "0 | 5", file("5")},
      {"65536 stays undetermined", {}, "65536", "0 | 5", file("5")},
      {"line end", {}, "7\n", "range: /etc/cellid did not contain a valid cell id | 5", file("5")},
      {"trailing blank", {}, "7 ", "range: /etc/cellid did not contain a valid cell id | range: /etc/cellid did not contain a valid cell id"},
      {"negative", {}, "-3", "range: /etc/cellid did not contain a valid cell id | range: /etc/cellid did not contain a valid cell id"},
      {"empty file", {}, "", "range: /etc/cellid did not contain a valid cell id | range: /etc/cellid did not contain a valid cell id"},
      {"letters", {}, "cell", "range: /etc/cellid did not contain a valid cell id | range: /etc/cellid did not contain a valid cell id"},
      {"NUL after the number", {}, "7\0"s, "range: /etc/cellid did not contain a valid cell id | range: /etc/cellid did not contain a valid cell id"},
      {"no permission to open", {}, "7", "errno 13 | errno 13", nullptr, Host::unreadable},
      {"a directory cannot be read", {}, {}, "errno 21 | errno 21", nullptr, Host::directory},
      {"variable wins over the file", "3", "7", "3 | 3"},
      {"variable: digits then letters", "12ab", {}, "12 | 12"},
      {"variable: letters only stay undetermined", "ab", "7", "0 | 7", env(nullptr)},
      {"variable: empty stays undetermined", "", "7", "0 | 9", env("9")},
      {"variable: minus one wraps", "-1", {}, "65535 | 65535"},
      {"variable: decimal only", "0x10", {}, "0 | 0"},
      {"variable: wraps at 16 bits", "65537", {}, "1 | 1"},
      {"variable: saturates high", "4294967297", {}, "65535 | 65535"},
      {"variable: saturates low", "-4294967297", {}, "0 | 0"},
      {"variable: negative wraps", "-70000", {}, "61072 | 61072"},
  };
  for (Case const& c : cases) {
    std::string const got =
        runCase(c, "CELLID", "/etc/cellid", [](Cell::Status const& s) { return std::to_string(s.cellId().value()); });
    // The check comes before the comparison, or a host that does not permit the sandbox would show
    // up as a wrong answer.
    SKIP_UNLESS_PERMITTED(got);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(TextReaders, EnvironmentThenFileThenDefault) {
  std::string const forty(40, 'x');
  std::string const first32 = forty.substr(0, 32);
  // The two readers follow the same rules, so one table serves both, and only the variable, the
  // path and the getter change.
  for (auto const& [v, p] : {std::pair{"CELLTYPE", "/etc/celltype"}, std::pair{"PRODUCT", "/etc/product"}}) {
    char const* const variable = v;  // a structured binding is not captured
    char const* const path = p;
    auto const file = [path](char const* bytes) { return [=] { setFile(path, bytes); }; };
    // Text from the file is cut at 32 bytes or at the first NUL, while text from the variable is
    // taken whole, all 40 characters. A line end is kept as part of the text, where the cell id's
    // reader refuses it. An empty answer is not stored as final: once the file has content, the
    // second call finds "card". The s suffix on "abc\0def" matters, since a plain literal would
    // end at the NUL before it reached the file.
    Case const cases[] = {
        {"no variable, no file: generic, kept", {}, {}, "generic | generic", file("card")},
        {"the line end stays", {}, "card\n", "card\n | card\n"},
        {"the first 32 bytes", {}, forty, first32 + " | " + first32},
        {"up to a NUL byte", {}, "abc\0def"s, "abc | abc"},
        {"empty file stays undetermined", {}, "", " | card", file("card")},
        {"no permission to open", {}, "card", "errno 13 | errno 13", nullptr, Host::unreadable},
        {"a directory cannot be read", {}, {}, "errno 21 | errno 21", nullptr, Host::directory},
        {"variable wins, taken whole", forty, "card", forty + " | " + forty},
        {"variable: empty wins and stays undetermined", "", "card", " | "},
    };
    bool const product = std::string_view(variable) == "PRODUCT";
    for (Case const& c : cases) {
      std::string const got = runCase(c, variable, path, [product](Cell::Status const& s) {
        return (product ? s.product() : s.cellType()).stdString();
      });
      SKIP_UNLESS_PERMITTED(got);
      EXPECT_EQ(got, c.expected) << variable << ": " << c.what;
    }
  }
}

}  // namespace
