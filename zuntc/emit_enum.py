"""The enumeration pattern: the enum, its value operations, its generic
interface and its type object. Their behaviour is ZunGen/Enum's and
ZunGen/TypeObject's; what is generated is the table and the names."""
from cpp import Writer, doc, string
from model import Enum


def header(w: Writer, e: Enum, export: str, nested: bool = False) -> None:
    """The enum with its conversions, singleton and generic interface (inside the entity class when nested)."""
    static = "static " if nested else ""
    exp = "" if nested else f"{export} "
    values = ", ".join(f"{n} = {v}" for n, v in e.values)
    doc(w, e.doc)
    w(f"enum {e.name} : int {{ {values} }};",
      f"{static}{exp}{e.name} {e.name}Instance(unsigned number);",
      f"{static}{exp}{e.name} {e.name}Instance(Zun::String8 name);",
      f"{static}{exp}Zun::ZunType* _fwkType_{e.name}();")
    with w.block(f"class {exp}{e.name}_GenericIf_ : public Zun::EnumGenericIf<{e.name}_GenericIf_, {e.name}> {{"):
        w.depth -= 1
        w(" public:")
        w.depth += 1
        w("using EnumGenericIf::EnumGenericIf;",
          "static Zun::EnumInfo const& zunInfo();",
          f"static Zun::ZunType* zunType() {{ return _fwkType_{e.name}(); }}")
    w("")


def companions_header(w: Writer, e: Enum, export: str) -> None:
    """The free functions and the type-object class, at namespace level (also for a nested enumeration)."""
    t = f"{e.prefix}{e.name}"
    w(f"{export} Zun::String8 stringValue({t} value);",
      f"{export} std::ostream& operator<<(std::ostream& out, {t} const& value);",
      f"{export} Zun::String8 valueToStrep({t} const& value);",
      f"{export} {t} sequenceToValue(Zun::String8::IteratorConst& position, "
      f"Zun::String8::IteratorConst const& end, {t}*);")
    with w.block(f"class {export} {e.flat}__Type : public Zun::EnumType<{t}, {t}_GenericIf_> {{"):
        w.depth -= 1
        w(" public:")
        w.depth += 1
        w(f"{e.flat}__Type() : EnumType({string(e.name)}) {{}}")
    w("")


def info_name(e: Enum) -> str:
    return f"{e.flat}_info"


def slot_name(e: Enum) -> str:
    return f"{e.flat}_type"


def source(w: Writer, e: Enum, init: str) -> None:
    t = f"{e.prefix}{e.name}"
    info = info_name(e)
    values = ", ".join(f"{{{string(n)}, {v}}}" for n, v in e.values)
    w(f"constexpr Zun::EnumValue {e.flat}_values[] = {{{values}}};",
      f"constexpr Zun::EnumInfo {info}{{{string(e.path + '(%d)')}, {string(e.path)}, {string(e.name)}, "
      f"{e.flat}_values}};",
      f"Zun::ZunType* {slot_name(e)};",
      "",
      f"{t} {t}Instance(unsigned number) {{ return {t}(Zun::enumInstance({info}, number)); }}",
      f"{t} {t}Instance(Zun::String8 name) {{ return {t}(Zun::enumInstance({info}, name)); }}",
      f"Zun::ZunType* {e.prefix}_fwkType_{e.name}() {{",
      f"  return Zun::typeSingleton<{e.flat}__Type>({slot_name(e)}, {init});",
      "}",
      f"Zun::EnumInfo const& {t}_GenericIf_::zunInfo() {{ return {info}; }}",
      f"Zun::String8 stringValue({t} value) {{ return Zun::enumStringValue({info}, value); }}",
      f"Zun::String8 valueToStrep({t} const& value) {{ return Zun::enumValueToStrep({info}, value); }}",
      f"std::ostream& operator<<(std::ostream& out, {t} const& value) {{",
      f"  Zun::enumWrite(out, {info}, value);",
      "  return out;",
      "}",
      f"{t} sequenceToValue(Zun::String8::IteratorConst& position, Zun::String8::IteratorConst const& end, {t}*) {{",
      f"  return {t}(Zun::enumSequenceToValue({info}, position, end));",
      "}",
      "")
