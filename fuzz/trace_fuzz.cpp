// The trace switches' text (ZUN_TRACE, traceSwitchesIs): the input is the text.
//
// Contract: any text is taken without a crash; applying it twice leaves every facility's switches as
// applying it once does; every name reported unmatched stands in the text; and a text applied after it
// gives the switches it gives alone, so that nothing of a bad text outlives it.
#include <Zun/Trace>

#include "check.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The library's facilities and two of the target's own whose names differ only in case.
std::vector<Zun::TraceFacility*> facilities;

struct Switches {
  bool enabled;
  unsigned levels;
  bool operator==(Switches const&) const = default;
};

std::vector<Switches> state() {
  std::vector<Switches> out;
  for (auto const* f : facilities) out.push_back({f->enabled(), f->levels()});
  return out;
}

// Reports of entries that do not parse go to standard error; the target keeps them out of the log.
void apply(std::string const& text) {
  static FILE* const quiet = std::fopen("/dev/null", "w");
  FILE* const saved = stderr;
  stderr = quiet;
  Zun::traceSwitchesIs(text.c_str());
  stderr = saved;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (char const* name : {"PathTrie", "VarnelUtil", "Fuzz", "fuzz"})
    facilities.push_back(Zun::TraceFacility::facility(Zun::String8(name)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const text(reinterpret_cast<char const*>(data), size);
  std::string const spec = text.substr(0, text.find('\0'));  // what a C string of it holds

  apply(spec);
  auto const once = state();
  for (auto const& name : Zun::traceUnmatchedSwitches())
    fuzz::check(spec.find(name) != std::string::npos, "an unmatched name that the text does not hold");
  apply(spec);
  fuzz::check(state() == once, "the same text applied twice changed the switches");

  static std::string const plain = "Fuzz=3,8-9 PathTrie";
  static auto const alone = [] {
    apply(plain);
    return state();
  }();
  apply(plain);
  fuzz::check(state() == alone, "a text left switches that the next text did not replace");
  return 0;
}
