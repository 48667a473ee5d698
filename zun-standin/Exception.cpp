// The base of the framework's errors and its throwers.
#include <Zun/Exception>

#include <cstdio>

namespace Zun {

namespace {
// Prints only what(); the ids that debug() passes along are ignored here.
void printDebug(Exception const& e, Exception::IdBitArray const&) {
  std::fprintf(stderr, "zun: exception: %s\n", e.what());
}
}  // namespace

unsigned char Exception::debugExceptions_ = 0;
// debug() tests this pointer before calling it, so a null handler turns the report off.
Exception::DebugHandler Exception::debugHandler_ = printDebug;

Exception::Exception(String8 message, IdBitArray ids, bool) : message_(std::move(message)), ids_(ids) {}

Exception::~Exception() = default;

void Exception::debug(IdBitArray const& ids) const {
  if (debugHandler_) debugHandler_(*this, ids);
}

void throwRangeException(char const* text) { throw RangeException(String8(text), {}); }

void throwRangeException(String8 const& text) { throw RangeException(text, {}); }

// Converts and hands over to the String8 overload, so InternalException is constructed in one
// place only.
void throwInternalException(char const* text) { throwInternalException(String8(text)); }

void throwInternalException(String8 const& text) { throw InternalException(text, {}); }

}  // namespace Zun
