// Text to value, for every text form the library reads (conversion_input.h): texts, entity
// references (of any entity and of each streamed type), the names of every enumeration, and the
// type objects' interfaces from text (the built-in types' too). Only Zun::RangeException escapes; a refusal leaves the
// position where it was; a read moves it forward, never past the end; and what was read, written
// in its text form, reads back equal.
#include <Zun/Builtin>
#include <Zun/Conversion>
#include <Zun/Dir>
#include <Zun/GenericIf>
#include <Zun/Strep>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "check.h"
#include "conversion_input.h"

namespace {

using namespace fuzz;
using Zun::String8;

// Puts the text in its written form, so that a failure message shows the input as a literal rather
// than as raw bytes.
std::string shown(String8 const& text) { return Zun::valueToStrep(text).stdString(); }

// The reference's text form, as valueToStrep gives it for any type.
template <class T>
String8 textForm(Ptr<T> const& v) {
  // The static type T goes along with the raw pointer; the entity's own class may be a derived
  // one, as when T is Zun::Entity.
  return Zun::valueToStrepOfRawPtr(v.ptr(), typeid(T));
}
// A plain function, so overload resolution prefers it to the template for enumerations below.
String8 textForm(String8 const& v) { return Zun::valueToStrep(v); }
template <class E>
String8 textForm(E v) {
  // Left unqualified so that argument-dependent lookup finds the overload in the enumeration's own
  // namespace, such as Varnel or Election.
  return valueToStrep(v);
}

template <class T>
void reader(char const* name, String8 const& text, int start, int end) {
  // Neither bound is checked here: start may be -1, lie past the text or come after end, and the
  // reader has to cope with each.
  String8::IteratorConst position(text, start);
  String8::IteratorConst const limit(text, end);
  T value{};
  // The null T* only selects the overload for the type. An exception other than the two kinds
  // errorOf sorts aborts the run inside it.
  Error const error = errorOf([&] { value = sequenceToValue(position, limit, static_cast<T*>(nullptr)); }, name);
  std::string const where = std::string(name) + " over " + shown(text) + " from " + std::to_string(start);
  check(error != Error::format, where + ": an attribute-log error");
  if (error != Error::none) {
    check(position.position() == start, where + ": a refusal moved the position");
    return;
  }
  // The furthest position allowed: end cut to the text, but never before start. With 5 characters,
  // start 2 and end 200 the position must finish in 2 to 5; with start 7 it must stay at 7.
  long long const stop = std::clamp<long long>(end, 0, text.length());
  check(position.position() >= start && position.position() <= std::max<long long>(start, stop),
        where + ": the position went to " + std::to_string(position.position()));
  String8 const form = textForm(value);
  T back{};
  Error const again = errorOf([&] { back = Zun::strepToValue(form, static_cast<T*>(nullptr)); }, name);
  // Values are compared, not spellings, so the form may differ from the text that was read. For a
  // reference, equal means the same entity.
  check(again == Error::none && back == value, where + ": " + shown(form) + " does not read back");
}

// The interface a type object makes from the whole text; its text form makes the same again.
void fromText(Zun::ZunType const* type, String8 const& text, bool isConst) {
  Ptr<Zun::GenericIf> g;
  std::string const where = std::string(type->name().stdString()) + " from " + shown(text);
  Error const error = errorOf([&] { g = type->genericIf(text, isConst); }, "genericIf from text");
  check(error != Error::format, where + ": an attribute-log error");
  if (error != Error::none) return;
  // The null test comes first because the other two look into the interface.
  check(g && g->type() == type && g->isConst() == isConst, where + ": not an interface of the type");
  String8 const form = g->strRep();
  Ptr<Zun::GenericIf> back;
  // The interfaces hide their value's type, so their text forms are compared; back is used only
  // when the second call raised nothing.
  check(errorOf([&] { back = type->genericIf(form, isConst); }, "genericIf from text") == Error::none &&
            back->strRep() == form,
        where + ": " + shown(form) + " does not read back");
}

struct Setup {
  Setup() {
    // The index picks from types(), so the order of that table matters: 1 puts a Varnel::Config at
    // /fuzz/config. The entities keep their default state, since populate is not called.
    for (auto const& [path, index] : referenced()) {
      Type const& t = types()[index];
      Zun::Dir::root()->entityIs(path, t.make(Zun::Name(t.name)));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Built on the first input and kept for the whole run, so references in later texts find the
  // same entities.
  static Setup const setup;
  if (size < 2) return 0;
  String8 const text(reinterpret_cast<char const*>(data + 2), static_cast<unsigned>(size - 2));
  int const start = data[0] == 254 ? -1 : data[0];
  int const end = data[1] == 255 ? static_cast<int>(text.length()) : data[1];

  // Every reader gets every text, whatever form it has, so a RangeException is an ordinary
  // outcome. Each makes its own iterators, and none sees how far another went.
  reader<String8>("text", text, start, end);
  reader<Ptr<Zun::Entity>>("entity reference", text, start, end);
  reader<Ptr<Varnel::Config>>("Config reference", text, start, end);
  reader<Ptr<Varnel::Status>>("Status reference", text, start, end);
  reader<Ptr<Redundancy::RedundancyStatus>>("RedundancyStatus reference", text, start, end);
  reader<Ptr<Cell::ActiveCell>>("ActiveCell reference", text, start, end);
  reader<Ptr<Varnel::ConfigRoot>>("ConfigRoot reference", text, start, end);
  reader<Varnel::StartupConfigStatus>("StartupConfigStatus", text, start, end);
  reader<Varnel::ZtpRunState::State>("ZtpRunState::State", text, start, end);
  reader<Election::RedundancyMode>("Election::RedundancyMode", text, start, end);
  reader<Election::PeerState>("PeerState", text, start, end);
  reader<Redundancy::RedundancyMode>("Redundancy::RedundancyMode", text, start, end);
  reader<Redundancy::RedundancyProtocol>("RedundancyProtocol", text, start, end);

  String8::IteratorConst position(text, start);
  String8::IteratorConst const limit(text, end);
  Error const error = errorOf(
      [&] { Zun::deserializeAttr(position, limit, static_cast<String8*>(nullptr), "swVersion"); }, "deserializeAttr");
  // The value read is dropped, so there is no read-back here; after a success the position is not
  // checked.
  check(error != Error::format && (error == Error::none || position.position() == start),
        "deserializeAttr: a refusal moved the position");

  static Zun::ZunType const* const fromTextTypes[] = {
      Varnel::ZtpRunState::_fwkType(),           Varnel::Config::_fwkType(),
      Varnel::Status::_fwkType(),                Redundancy::RedundancyConfig::_fwkType(),
      Redundancy::RedundancySupportStatus::_fwkType(), Redundancy::RedundancyStatus::_fwkType(),
      Redundancy::LocalCellStatus::_fwkType(),   Cell::ActiveCell::_fwkType(),
      Varnel::ConfigRoot::_fwkType(),
      Varnel::_fwkType_StartupConfigStatus(),
      Varnel::ZtpRunState::_fwkType_State(),     Election::_fwkType_RedundancyMode(),
      Election::_fwkType_PeerState(),            Redundancy::_fwkType_RedundancyMode(),
      Redundancy::_fwkType_RedundancyProtocol(),
      Zun::Builtin<bool>::_fwkType(),            Zun::Builtin<int>::_fwkType(),
      Zun::Builtin<unsigned>::_fwkType(),        Zun::Builtin<Zun::U8>::_fwkType(),
      Zun::Builtin<Zun::U16>::_fwkType(),        Zun::Builtin<double>::_fwkType(),
      Zun::Builtin<String8>::_fwkType(),         Zun::Builtin<Zun::Name>::_fwkType()};
  // The low bit of the start byte also chooses const: 7 means start 7 and a const interface, 254
  // means start -1 and a mutable one. The positions play no part, as the whole text is used.
  for (Zun::ZunType const* type : fromTextTypes) fromText(type, text, data[0] & 1);
  return 0;
}
