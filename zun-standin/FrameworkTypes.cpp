// The framework's own type objects: PtrInterface, Entity with its attributes, List and the built-in types.
#include <Zun/Builtin>
#include <Zun/Conversion>
#include <Zun/Entity>
#include <Zun/GenericIf>
#include <Zun/Type>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

namespace Zun {

namespace {

// Makes type one of the framework's type objects for the rest of the process.
ZunType* frameworkType(ZunType* type, char const* qualifiedName) {
  // Marked before the next two calls hand the object to the type table and to its base, so neither
  // gets it unmarked.
  type->isNondestructingIs(true);
  ZunType::typeNodeIs(type, Name(qualifiedName));
  // A type made without a base, such as PtrInterface or a built-in, joins no derived list; Entity
  // joins the one of PtrInterface.
  if (ZunType const* base = type->base()) const_cast<ZunType*>(base)->derivedTypeQEnq(type);
  return type;
}

struct BuiltinNames {
  char const* shortName;
  char const* qualifiedName;
};
// A type with no specialization below gets two null pointers, so whatever is instantiated at the
// end of the file needs its pair here.
template <class T>
constexpr BuiltinNames builtinNames{};
template <>
constexpr BuiltinNames builtinNames<bool>{"bool", "bool"};
template <>
constexpr BuiltinNames builtinNames<int>{"int", "int"};
template <>
constexpr BuiltinNames builtinNames<unsigned>{"unsigned int", "unsigned int"};
template <>
constexpr BuiltinNames builtinNames<U8>{"U8", "U8"};
template <>
constexpr BuiltinNames builtinNames<U16>{"U16", "U16"};
template <>
constexpr BuiltinNames builtinNames<void*>{"void*", "void*"};
template <>
constexpr BuiltinNames builtinNames<double>{"double", "double"};
template <>
constexpr BuiltinNames builtinNames<String8>{"String8", "Zun::String8"};
template <>
constexpr BuiltinNames builtinNames<Name>{"Name", "Zun::Name"};

template <class T>
class BuiltinType : public ZunType {
 public:
  BuiltinType() : ZunType(Name(builtinNames<T>.shortName), nullptr, nullptr, {}) {
    sizeIs(sizeof(T));
    isValueIs(true);
    hasGenericIfSupportIs(true);
  }

  using ZunType::genericIf;
  // A copy of the value at value, or T{} for none. void* has no values.
  Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    if constexpr (BuiltinValue<T>) {
      // The cast is unchecked: value must point to a T, whatever type the caller believes it
      // holds.
      return builtinGenericIf(value ? *static_cast<T const*>(value) : T{}, isConst);
    } else {
      return ZunType::genericIf(value, isConst);
    }
  }
  // The value of the whole text, as a value of T is written (true, 1200, 'text'); anything else is
  // refused naming T and the text.
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    if constexpr (BuiltinValue<T>) {
      try {
        return builtinGenericIf(fromText(text), isConst);
      } catch (RangeException const& e) {
        // The messages thrown by fromText name neither the type nor the whole text; both are added
        // here. Exceptions other than RangeException pass unchanged.
        rethrowFromText(e, name(), text, String8());
      }
    } else {
      return ZunType::genericIf(text, isConst);
    }
  }

 private:
  // Picks the parser by T at compile time and throws RangeException for text it refuses, which
  // genericIf relies on to add the context.
  static T fromText(String8 const& text) {
    if constexpr (std::same_as<T, bool> || std::same_as<T, String8>) {
      // The null pointer is never a destination; its type alone selects the overload.
      return strepToValue(text, static_cast<T*>(nullptr));
    } else if constexpr (std::same_as<T, Name>) {
      return Name(strepToValue(text, static_cast<String8*>(nullptr)));
    } else if constexpr (std::same_as<T, double>) {
      std::string const s = text.stdString();
      char* end = nullptr;
      // strtod leaves errno alone on success, so an ERANGE from an earlier call would otherwise
      // refuse a good number.
      errno = 0;
      double const v = std::strtod(s.c_str(), &end);
      // Nothing was converted, as with "abc" or an empty text.
      if (end == s.c_str()) throwRangeException("expected a number");
      if (errno == ERANGE) throwRangeException("number out of range");
      // strtod stops quietly at the first character it can't use: for "1.5x" the end is at offset
      // 3, and the check is given the rest from there.
      String8::IteratorConst const stop(text, static_cast<int>(end - s.c_str()));
      strepEndCheck(stop, String8::IteratorConst(text, static_cast<int>(text.length())), text);
      return v;
    } else {
      // Parsed in the wider signed type first, so that for unsigned int "-1" is refused instead of
      // wrapping to 4294967295. Past the check the cast loses nothing.
      long long const v = strepToValue(text, static_cast<long long*>(nullptr));
      if (v < std::numeric_limits<T>::min() || v > static_cast<long long>(std::numeric_limits<T>::max())) {
        throwRangeException(format("%lld out of range %lld to %lld", v,
                                   static_cast<long long>(std::numeric_limits<T>::min()),
                                   static_cast<long long>(std::numeric_limits<T>::max())));
      }
      return static_cast<T>(v);
    }
  }
};

}  // namespace

ZunType* PtrInterface::_fwkType() {
  static ZunType* const type =
      frameworkType(new ZunType(Name("PtrInterface"), nullptr, nullptr, {}), "Zun::PtrInterface");
  return type;
}

// Built once, at the first call. The lambda works on its local pointer because calling this
// function again from inside would re-enter the static's own initialization. The attributes are
// queued before frameworkType enters the type in the table, so a lookup there finds them in place.
ZunType* Entity::_fwkType() {
  static ZunType* const type = [] {
    ZunType* const entity = new ZunType(Name("Entity"), nullptr, PtrInterface::_fwkType(), {});
    entity->isEntityIs(true);
    entity->hasGenericIfSupportIs(true);
    entity->attributeQEnq(
        new ZunAttr(entity, Name("name"), Builtin<Name>::_fwkType(), nullptr, {0, 0}, 0, nameAttrId));
    entity->attributeQEnq(new ZunAttr(entity, Name("parent"), entity, nullptr, {0, 0}, 0, parentAttrId));
    return frameworkType(entity, "Zun::Entity");
  }();
  return type;
}

// Looks in Entity's own type, not the object's actual one: an id that only a derived type defines
// comes out as "unknown".
String8 Entity::attributeString(AttributeId id) const {
  if (ZunAttr const* const attr = _fwkType()->attrOfId(id)) return attr->name();
  switch (id) {
    case attrId::zeroReferences: return String8("zeroReferences");
    case attrId::isNondestructing: return String8("isNondestructing");
    case 154: return String8("zunHasAttrLogInterface");
  }
  return String8("unknown");
}

std::ostream& operator<<(std::ostream& os, Entity const* entity) {
  if (!entity) return os << "null";
  ZunType const* const type = entity->fwkType();
  return os << (type ? type->qualifiedName() : Name("Zun::Entity")) << '(' << entity->fullName() << ')';
}

ZunType* GenericIf::List::_fwkType() {
  static ZunType* const type =
      frameworkType(new ZunType(Name("List"), nullptr, nullptr, {}), "Zun::GenericIf::List");
  return type;
}

// Defined in this source file, so other files can link only to the instantiations listed below. A
// further built-in needs a line there as well as its names above.
template <class T>
ZunType* Builtin<T>::_fwkType() {
  static ZunType* const type = frameworkType(new BuiltinType<T>, builtinNames<T>.qualifiedName);
  return type;
}

template struct Builtin<bool>;
template struct Builtin<int>;
template struct Builtin<unsigned>;
template struct Builtin<U8>;
template struct Builtin<U16>;
template struct Builtin<void*>;
template struct Builtin<double>;
template struct Builtin<String8>;
template struct Builtin<Name>;

ZunType* Name::_fwkType() { return Builtin<Name>::_fwkType(); }

}  // namespace Zun
