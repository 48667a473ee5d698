// The redundancy-protocol file's reader: the input is the file's content.
//
// Contract: building a value reads the file or fails with the standard invalid-argument or out-of-range
// error "stoi" (a bad SWI_VERSION_MISMATCH); nothing else escapes. A value that was read writes a file that
// reads back to the same fields, each text up to its first NUL (the file holds texts so), and the writer
// leaves nothing beside the file.
#include <varnelutil/VarnelUtil.h>

#include <unistd.h>

#include "check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

std::string dir;
std::string path;

std::string upToNul(Zun::String8 const& text) {
  std::string s = text.stdString();
  return s.substr(0, s.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string name = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/pfuzz.XXXXXX");
  dir = ::mkdtemp(name.data());
  path = dir + "/protocol";
  ::setenv("REDUNDANCY_PROTOCOL_FILE", path.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size > 4096) return 0;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
  VarnelUtil::RedundancyProtocolFile read{Zun::ValueRaw{}};
  try {
    read = VarnelUtil::RedundancyProtocolFile();
  } catch (std::invalid_argument const& e) {
    if (std::strcmp(e.what(), "stoi") != 0) fuzz::fail("an invalid-argument error other than stoi");
    return 0;
  } catch (std::out_of_range const& e) {
    if (std::strcmp(e.what(), "stoi") != 0) fuzz::fail("an out-of-range error other than stoi");
    return 0;
  }
  if (!read.initialized() || read.redundancyProtocolFileName().stdString() != path) fuzz::fail("not initialised");
  read.writeProtocolFile();
  VarnelUtil::RedundancyProtocolFile const back;
  if (upToNul(back.negotiatedProtocol()) != upToNul(read.negotiatedProtocol()) ||
      upToNul(back.oprProtocol()) != upToNul(read.oprProtocol()) ||
      back.swiVersionMismatch() != read.swiVersionMismatch()) {
    fuzz::fail("what was written reads back different");
  }
  auto const entries = std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
  if (entries != 1) fuzz::fail("the writer left a file behind");
  return 0;
}
