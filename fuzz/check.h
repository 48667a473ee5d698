// What the fuzz targets share: a failed contract check stops the run with its reason, so that
// libFuzzer keeps the input; and the errors that a door may raise.
#pragma once

#include <Zun/Exception>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace fuzz {

[[noreturn]] inline void fail(std::string const& why) {
  std::fprintf(stderr, "contract broken: %s\n", why.c_str());
  std::abort();
}

inline void check(bool holds, char const* why) {
  if (!holds) fail(why);
}
inline void check(bool holds, std::string const& why) {
  if (!holds) fail(why);
}

// The same, the reason built only when the check fails: for reasons that describe whole states.
template <std::invocable Why>
void check(bool holds, Why&& why) {
  if (!holds) fail(why());
}

// The error of one call, as the door's contract sorts it.
// entity: Zun::AttrLogEntityException, which only the frame doors may raise (a reference to an entity
// of the wrong type); errorOf lets it through as any other error it does not promise.
enum class Error { none, format, range, entity };

inline char const* errorName(Error e) {
  switch (e) {
    case Error::none: return "no error";
    case Error::format: return "AttrLogFormatException";
    case Error::range: return "RangeException";
    case Error::entity: return "AttrLogEntityException";
  }
  return "?";
}

// Runs f; an error outside Zun::AttrLogFormatException and Zun::RangeException breaks the contract.
template <class F>
Error errorOf(F&& f, char const* door) {
  try {
    f();
  } catch (Zun::AttrLogFormatException const&) {
    return Error::format;
  } catch (Zun::RangeException const&) {
    return Error::range;
  } catch (std::exception const& e) {
    fail(std::string(door) + " raised an error it does not promise: " + e.what());
  } catch (...) {
    fail(std::string(door) + " raised something that is no exception");
  }
  return Error::none;
}

// Reads an input's operands front to back; past its end every byte is 0 and every run empty.
class Operands {
 public:
  explicit Operands(std::span<unsigned char const> bytes) : rest_(bytes) {}
  bool empty() const { return rest_.empty(); }
  unsigned char next() { return empty() ? 0 : take(1)[0]; }
  // n bytes, or as many as are left.
  std::span<unsigned char const> take(std::size_t n) {
    auto const run = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(run.size());
    return run;
  }
  std::uint64_t number(unsigned bytes) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | next();
    return v;
  }
  // A length byte and as many characters.
  std::string text() {
    auto const run = take(next());
    return std::string(reinterpret_cast<char const*>(run.data()), run.size());
  }

 private:
  std::span<unsigned char const> rest_;
};

}  // namespace fuzz
