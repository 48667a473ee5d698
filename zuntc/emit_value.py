"""The value-type pattern: the value class with its fields, constructors and
schema, its generic interface and its type object. Their behaviour is
ZunGen/ValueType's; what is generated is the names, the numbers and the table.

The model (model.py) reads and checks the declaration (its format is in
README.md); this piece only writes.
"""
from __future__ import annotations

from builtins_table import BUILTINS, VALUE_FIELD, type_fn
from cpp import Writer, doc, string
from model import Value, ValueAttr

# Declared type: C++ type, default, the framework's type object (from the one table of built-in types).
TYPES = {t: (BUILTINS[t].cpp, BUILTINS[t].default, type_fn(BUILTINS[t])) for t in VALUE_FIELD}
VOID_TYPE = "Zun::Builtin<void*>::_fwkType"
# The framework's flag set (Zun::attrFlags) of each kind of attribute.
FLAGS = {
    "field": "valueField",
    "read-only field": "readOnlyValueField",
    "constant": "constant",
    "alias": "valueAlias",
    "operation": "operation",
}


def _literal(type_: str, text: str | None) -> str:
    cpp, default, _ = TYPES[type_]
    if type_ == "Zun::String8":
        return f"Zun::String8({string(text)})" if text else "Zun::String8()"
    return text if text is not None else default


def _constant(a: ValueAttr) -> str:
    """A constant's declaration in its class: a text as its characters."""
    if a.type == "Zun::String8":
        return f"char const* {a.name} = {string(a.value)}"
    return f"{TYPES[a.type][0]} {a.name} = {_literal(a.type, a.value)}"


def _signature(a: ValueAttr) -> str:
    result = TYPES[a.type][0] if a.type else "void"
    args = ", ".join(f"{TYPES[t][0]} {n}" for n, t in a.args)
    return f"{result} {a.name}({args}){' const' if a.const else ''}"


def _public(w: Writer) -> None:
    w.depth -= 1
    w(" public:")
    w.depth += 1


def header(w: Writer, v: Value, export: str) -> None:
    n = v.name
    run_hook = f" {{ {v.hook}(); }}" if v.hook else " {}"
    # Without fields or hook there is nothing to construct: such a value may live in constant storage.
    constexpr = "" if v.fields or v.hook else "constexpr "
    doc(w, v.doc)
    with w.block(f"class {export} {n} {{"):
        _public(w)
        w("class GenericIf_;", "class _Type;", "",
          f"{constexpr}{n}(){run_hook}")
        if v.fields:
            params = ", ".join(f"{f.cpp} {f.name}" for f in v.fields)
            w(f"{'explicit ' if len(v.fields) == 1 else ''}{n}({params});")
        w("// The parser of the text form, advancing it.",
          f"{n}(Zun::String8::IteratorConst& it, Zun::String8::IteratorConst const& end);",
          "// The attribute-log form.",
          f"{n}(Zun::NboAttrLog::In* in, Zun::StreamBogon);",
          f"explicit {n}(Zun::ValueRaw) {{}}", "",
          f"bool operator==({n} const& o) const {{ return Zun::valueEqual(*this, o); }}",
          f"bool operator!=({n} const& o) const {{ return !(*this == o); }}")
        if v.negation:
            w(f"bool operator!() const {{ return *this == {n}(); }}")
        if v.fields:
            w("")
        for f in v.fields:
            ref = " const&" if f.type == "Zun::String8" else ""
            doc(w, f.doc)
            w(f"{f.cpp}{ref} {f.name}() const {{ return {f.storage}; }}")
        # The constants, as the generic interface also gives them; the operations, hand-written.
        for kind, title, declaration in (("constant", "The constants.", lambda a: f"static constexpr {_constant(a)};"),
                                         ("operation", "Hand-written.", lambda a: f"{_signature(a)};")):
            group = [a for a in v.attrs if a.kind == kind]
            if group:
                w("", f"// {title}")
            for a in group:
                doc(w, a.doc)
                w(declaration(a))
        w("", "static Zun::ZunType* _fwkType();",
          "Zun::ZunType* fwkType() const { return _fwkType(); }",
          f"static Zun::ValueSchema<{n}> const& zunSchema();")
        if v.fields:
            w("")
            w.depth -= 1
            w(" private:")
            w.depth += 1
            for f in v.fields:
                default = _literal(f.type, None)
                w(f"{f.cpp} {f.storage}" + (f" = {default};" if f.type != "Zun::String8" else ";"))
    w("")
    with w.block(f"class {export} {n}::GenericIf_ : public Zun::ValueGenericIf<{n}> {{"):
        _public(w)
        w("using ValueGenericIf::ValueGenericIf;", "~GenericIf_() override;")
    with w.block(f"class {export} {n}::_Type : public Zun::ValueTypeObject<{n}> {{"):
        _public(w)
        w("~_Type() override;")
    w(f"{export} Zun::String8 valueToStrep({n} const& value);",
      f"{export} std::ostream& operator<<(std::ostream& out, {n} const& value);",
      f"{export} Zun::Ptr<Zun::NboAttrLog::Out> const& operator<<("
      f"Zun::Ptr<Zun::NboAttrLog::Out> const& out, {n} const& value);",
      f"inline {n} sequenceToValue(Zun::String8::IteratorConst& it, Zun::String8::IteratorConst const& end, {n}*) {{",
      f"  return {n}(it, end);",
      "}", "")


def globals_header(w: Writer, globals_: list[dict], export: str) -> None:
    """Exported objects of the namespace, each of a value type without construction."""
    for g in globals_:
        doc(w, g.get("doc"))
        w(f"extern {export} {g['type']} {g['name']};")
    if globals_:
        w("")


def globals_source(w: Writer, globals_: list[dict]) -> None:
    for g in globals_:
        w(f"constinit {g['type']} {g['name']};")
    if globals_:
        w("")


def _row(v: Value, a: ValueAttr) -> str:
    n = v.name
    if a.kind == "field":
        flags = FLAGS["field" if v.settable else "read-only field"]
        type_fn, refs = TYPES[a.type][2], f"&{a.name}Field, nullptr, nullptr"
    elif a.kind == "operation":
        flags = FLAGS["operation"]
        type_fn = TYPES[a.type][2] if a.type else VOID_TYPE
        refs = f"nullptr, nullptr, &{a.name}Op"
    else:
        flags = FLAGS[a.kind]
        type_fn = TYPES[a.type][2]
        get = (f"Zun::builtinGenericIf(v.{a.of}_, isConst)" if a.kind == "alias"
               else f"Zun::builtinGenericIf({TYPES[a.type][0]}({_literal(a.type, a.value)}), isConst)")
        refs = f"nullptr, []({n} const&{' v' if a.kind == 'alias' else ''}, bool isConst) {{ return {get}; }}, nullptr"
    kind = "operation" if a.kind == "operation" else "field" if a.kind == "field" else "constant"
    return (f"{{{a.id}, {string(a.name)}, Zun::ValueAttrKind::{kind}, &{type_fn}, "
            f"Zun::attrFlags::{flags}, {refs}}},")


def source(w: Writer, v: Value, init: str) -> None:
    n = v.name
    run_hook = f" {v.hook}(); " if v.hook else " "
    if v.fields:
        params = ", ".join(f"{f.cpp} {f.name}" for f in v.fields)
        inits = ", ".join(f"{f.storage}(std::move({f.name}))" for f in v.fields)
        w(f"{n}::{n}({params}) : {inits} {{{run_hook}}}")
    w(f"{n}::{n}(Zun::String8::IteratorConst& it, Zun::String8::IteratorConst const& end) {{",
      f"  Zun::valueParse(*this, it, end);" + (f"\n  {v.hook}();" if v.hook else ""),
      "}",
      f"{n}::{n}(Zun::NboAttrLog::In* in, Zun::StreamBogon) {{ Zun::valueReadLog(*this, in); }}",
      f"{n}::GenericIf_::~GenericIf_() = default;",
      f"{n}::_Type::~_Type() = default;",
      f"Zun::String8 valueToStrep({n} const& value) {{ return Zun::valueStrep(value); }}",
      f"std::ostream& operator<<(std::ostream& out, {n} const& value) {{ return Zun::valueStream(out, value); }}",
      f"Zun::Ptr<Zun::NboAttrLog::Out> const& operator<<(Zun::Ptr<Zun::NboAttrLog::Out> const& out, {n} const& value) {{",
      "  Zun::valueWrite(out, value);",
      "  return out;",
      "}", "",
      f"static Zun::ZunType* {n}_type;",
      f"Zun::ZunType* {n}::_fwkType() {{ return Zun::typeSingleton<_Type>({n}_type, {init}); }}", "")
    with w.block(f"Zun::ValueSchema<{n}> const& {n}::zunSchema() {{", "}"):
        for a in v.attrs:
            if a.kind == "field":
                w(f"static constexpr auto {a.name}Field = Zun::valueField<&{n}::{a.storage}>();")
            elif a.kind == "operation":
                if a.args:
                    w(f"static constexpr char const* {a.name}Args[] = "
                      f"{{{', '.join(string(arg) for arg, _ in a.args)}}};")
                names = f"{a.name}Args" if a.args else "{}"
                w(f"static constexpr auto {a.name}Op = Zun::valueOperation<&{n}::{a.name}>({names});")
        if v.attrs:
            with w.block(f"static constexpr Zun::ValueAttr<{n}> attrs[] = {{"):
                for a in v.attrs:
                    w(_row(v, a))
        form = "bare" if v.form == "bare" else "framed"
        value_attr = string(v.value_attr) if v.value_attr else "nullptr"
        hook = f"&{n}::{v.hook}" if v.hook else "nullptr"
        w(f"static constexpr Zun::ValueSchema<{n}> schema{{{string(v.qname)}, {string(n)}, Zun::ValueForm::{form}, "
          f"{'true' if v.settable else 'false'}, {'true' if v.comparison else 'false'}, "
          f"{'attrs' if v.attrs else '{}'}, {value_attr}, {hook}}};",
          "return schema;")
    w("")
