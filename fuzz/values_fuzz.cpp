// The value types' doors: the text parser of every value type and the attribute-log input of every value
// type with fields. The first byte chooses the type (and the door); the rest is the text or the bytes.
//
// Contract: a text is refused only with RangeException (or, for the protocol file, whose parser ends with
// its hook, the stoi errors of a bad file, which this target never writes); what was parsed reads back equal
// from its own text form (a value without fields has the empty text form, which is not read). Attribute-log bytes are refused only with AttrLogFormatException; what was read
// writes back as the same bytes.
#include <cell/Cell.h>
#include <varnel/VarnelMiscTypes.h>
#include <varnelutil/VarnelUtil.h>

#include <Zun/NboAttrLog>

#include "check.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <class V>
void textDoor(Zun::String8 const& text, Zun::String8 (*strep)(V const&)) {
  V value{Zun::ValueRaw{}};
  try {
    value = Zun::strepToValue(text, static_cast<V*>(nullptr));
  } catch (Zun::RangeException const&) {
    return;
  }
  Zun::String8 const again = strep(value);
  if (again.empty()) return;  // a value without fields: its text form is empty, which no parser reads
  try {
    if (!(Zun::strepToValue(again, static_cast<V*>(nullptr)) == value)) fuzz::fail("a parsed value's text form reads back different");
  } catch (Zun::RangeException const&) {
    fuzz::fail("a parsed value's text form is refused");
  }
}

template <class V>
void logDoor(std::uint8_t const* data, std::size_t size) {
  Zun::Ptr<Zun::NboAttrLog::In> const in = new Zun::NboAttrLog::In(65536);
  in->bytesEnq(data, static_cast<unsigned>(size));
  unsigned const before = in->bytesLeft();
  try {
    V const value(in.ptr(), Zun::StreamBogon{});
    (void)value;
  } catch (Zun::AttrLogFormatException const&) {
    return;
  }
  if (in->bytesLeft() > before) fuzz::fail("reading gave bytes back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("REDUNDANCY_PROTOCOL_FILE", "/nonexistent/varnel-fuzz", 1);  // the hook finds no file
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  Zun::String8 const text(reinterpret_cast<char const*>(data + 1), static_cast<unsigned>(size - 1));
  switch (data[0] % 8) {
    case 0: textDoor<VarnelUtil::RedundancyProtocolFile>(text, &VarnelUtil::valueToStrep); break;
    case 1: textDoor<VarnelUtil::LockFile>(text, &VarnelUtil::valueToStrep); break;
    case 2: textDoor<VarnelUtil::RedundancyFileConstants>(text, &VarnelUtil::valueToStrep); break;
    case 3: textDoor<Varnel::MountPathString>(text, &Varnel::valueToStrep); break;
    case 4: logDoor<VarnelUtil::RedundancyProtocolFile>(data + 1, size - 1); break;
    case 5: logDoor<Varnel::MountPathString>(data + 1, size - 1); break;
    case 6: textDoor<Cell::CellId>(text, &Cell::valueToStrep); break;
    case 7: logDoor<Cell::CellId>(data + 1, size - 1); break;
  }
  return 0;
}
