// The local cell's identity as the host gives it: "/etc/cellid" and "CELLID", "/etc/celltype" and
// "CELLTYPE". The first byte picks the door, the rest is the file's bytes or the variable's text.
// Each answer is checked against the reading written out here on its own: a C-notation number
// (blanks, sign, base prefix) saturating at 32 bits and wrapped to 16, or the text up to a NUL.
// The files lie in a tmpfs over /etc in a private mount namespace of the fuzzing process; where
// one cannot be made, only the variables are fuzzed.
#include <cell/Cell.h>
#include <cell/Identity.h>

#include "check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isolated = false;

struct Number {
  bool converted;
  std::size_t end;  // where the reading stopped
  long long value;  // saturated at the limits of a signed 32-bit number
};

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

Number readNumber(std::string_view s, int base) {
  auto const at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  std::size_t i = 0;
  while (std::string_view(" \t\n\v\f\r").find(at(i)) != std::string_view::npos && at(i) != '\0') ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  if (base == 0) {
    if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && digitValue(at(i + 2)) < 16) {
      base = 16;
      i += 2;
    } else {
      base = at(i) == '0' ? 8 : 10;
    }
  }
  std::size_t const first = i;
  long long magnitude = 0;
  for (; digitValue(at(i)) < base; ++i) magnitude = std::min(magnitude * base + digitValue(at(i)), 1LL << 40);
  if (i == first) return {false, 0, 0};
  long long const value = std::clamp(negative ? -magnitude : magnitude, -(1LL << 31), (1LL << 31) - 1);
  return {true, i, value};
}

std::uint16_t low16(long long v) { return static_cast<std::uint16_t>(static_cast<unsigned long long>(v)); }

void writeFile(char const* path, std::string_view bytes) {
  int const fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fuzz::check(fd >= 0, "cannot write the sandbox's file");
  fuzz::check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "short write");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  isolated = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("fuzz", "/etc", "tmpfs", 0, "mode=0755") == 0;
  ::unsetenv("CELLID");
  ::unsetenv("CELLTYPE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned const door = data[0] % 4;
  std::string_view const bytes(reinterpret_cast<char const*>(data + 1), size - 1);
  std::string_view const text = bytes.substr(0, bytes.find('\0'));  // what a variable can hold
  if (door % 2 == 0 && !isolated) return 0;
  Zun::Ptr<Cell::Status> const status = Cell::statusFactory("cell");
  switch (door) {
    case 0: {
      writeFile("/etc/cellid", bytes);
      std::string_view const read = bytes.substr(0, 32);
      Number const n = readNumber(read, 0);
      bool const valid = n.converted && n.end == read.size() && n.value >= 0;
      try {
        unsigned const got = status->cellId().value();
        fuzz::check(valid, "an invalid /etc/cellid was taken");
        fuzz::check(got == low16(n.value), "/etc/cellid read as " + std::to_string(got));
      } catch (Zun::RangeException const& e) {
        fuzz::check(!valid, std::string("a valid /etc/cellid was refused: ") + e.what());
        fuzz::check(std::string_view(e.what()) == "/etc/cellid did not contain a valid cell id", e.what());
      }
      ::unlink("/etc/cellid");
      break;
    }
    case 1: {
      ::setenv("CELLID", std::string(text).c_str(), 1);
      Number const n = readNumber(text, 10);
      unsigned const got = status->cellId().value();  // a variable is never refused
      fuzz::check(got == low16(n.converted ? n.value : 0), "CELLID read as " + std::to_string(got));
      ::unsetenv("CELLID");
      break;
    }
    case 2: {
      writeFile("/etc/celltype", bytes);
      std::string_view const read = bytes.substr(0, 32);
      Zun::String8 const got = status->cellType();
      fuzz::check(got.view() == read.substr(0, read.find('\0')), "/etc/celltype read as " + got.stdString());
      ::unlink("/etc/celltype");
      break;
    }
    case 3: {
      ::setenv("CELLTYPE", std::string(text).c_str(), 1);
      fuzz::check(status->cellType().view() == text, "CELLTYPE not taken whole");
      ::unsetenv("CELLTYPE");
      break;
    }
  }
  return 0;
}
