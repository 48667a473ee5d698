"""The entity pattern: the class with its fields and setters, its observer
classes, its generic interface with adapter, its type object,
attributeString and the factory. Shared behaviour comes from
ZunGen/EntityPattern, ZunGen/EntityGenericIf and ZunGen/TypeObject."""
import emit_collection
import emit_stream
from cpp import Writer, string
from model import Attr, Entity


def public(w: Writer) -> None:
    w.depth -= 1
    w(" public:")
    w.depth += 1


def private(w: Writer) -> None:
    w.depth -= 1
    w(" private:")
    w.depth += 1


def notification_slots(x: Entity) -> list[tuple[str, Attr | None]]:
    """The observer's notification operations after the framework's, in slot order."""
    slots: list[tuple[str, Attr | None]] = [("void onIsNondestructing()", None)]
    for a in x.attrs:
        if a.kind == "writable":
            slots.append((f"void on{a.cap}()", a))
        elif a.kind == "collection":
            slots += [(f"void on{a.cap}({a.key.cpp})", None), (f"void on{a.cap}zunImmediate()", None),
                      (f"void on{a.cap}()", None)]
    return slots


def setter(w: Writer, a: Attr) -> None:
    notify = f"zunNotify({a.id}, &NotifieeConst::on{a.cap})"
    const = " const" if a.mutable else ""
    if a.hook == "check":
        # The hook refuses a value after the equality test and before the store.
        w(f"void {a.name}Is({a.type.param} v){const} {{",
          f"  if ({a.field} == v) return;",
          f"  {a.name}Check(v);",
          f"  {a.field} = v;",
          f"  {notify};",
          "}")
    else:
        w(f"void {a.name}Is({a.type.param} v){const} {{",
          f"  if (zunAssign({a.field}, v)) {notify};",
          "}")


def header(w: Writer, x: Entity, export: str, enum_header) -> None:
    keyed = "Keyed" if x.collections else "Entity"
    with w.block(f"class {export} {x.name} : public Zun::{emit_stream.entity_base(x)}<{x.name}, {x.base}> {{"):
        public(w)
        for e in x.enums:
            enum_header(w, e, export, nested=True)
        with w.block(f"class NotifieeConst : public Zun::{keyed}NotifieeLink<{x.name}> {{"):
            public(w)
            for slot, _ in notification_slots(x):
                w(f"virtual {slot} {{}}")
        w("class Notifiee : public NotifieeConst {};",
          "class GenericIf_;",
          "class _Type;")
        emit_stream.entity_declarations(w, x)
        w("",
          f"explicit {x.name}(Zun::Name name);",
          "")
        for a in x.scalars:
            if a.hook == "lazy":
                w(f"{a.type.cpp} {a.name}() const;  // hand-written")
            else:
                w(f"{a.type.cpp} {a.name}() const {{ return {a.field}; }}")
            setter(w, a)
        emit_collection.members(w, x)
        w("",
          "Zun::String8 attributeString(Zun::AttributeId id) const override;")
        if x.streamed:
            w("bool zunHasAttrLogInterface() const override { return true; }")
        w("static Zun::ZunType* _fwkType();")
        hooks = [a for a in x.scalars if a.hook == "check"]
        if hooks or x.stored:
            w("")
            private(w)
        for a in hooks:
            w(f"void {a.name}Check({a.type.param} v) const;  // hand-written")
        for a in x.stored:
            w(f"{'mutable ' if a.mutable else ''}{emit_collection.field_type(a)} {a.field};")
    w(f"{export} Zun::Ptr<{x.name}> {x.factory}(Zun::Name name);", "")

    gi = emit_collection.generic_if_base(x)
    with w.block(f"class {export} {x.name}::GenericIf_ : public Zun::{gi}<{x.name}, {x.name}::GenericIf_> {{"):
        public(w)
        w("class GenericIf_Adapter_;",
          f"static constexpr char const* zunShortName = {string(x.name)};",
          f"using {gi}::{gi};",
          f"static std::span<Zun::EntityAttrRow<{x.name}> const> zunAttrs();",
          "static Zun::Ptr<Zun::GenericIf> genericIfListConstructor(Zun::Ptr<Zun::GenericIf const> const& arguments);")
        emit_collection.generic_if_members(w, x)
    with w.block(f"class {export} {x.name}::GenericIf_::GenericIf_Adapter_\n"
                 f"    : public Zun::EntityGenericIfAdapter<{x.name}, {x.name}::GenericIf_> {{"):
        public(w)
        w("using EntityGenericIfAdapter::EntityGenericIfAdapter;")
        for a in x.scalars:
            w(f"void on{a.cap}() override {{ forward({a.id}); }}")
        emit_collection.adapter_slots(w, x)
    type_base = "EntityType" if x.streamed else "LocalEntityType"
    with w.block(f"class {export} {x.name}::_Type : public Zun::{type_base}<{x.name}, &{x.factory}> {{"):
        public(w)
        w(f"_Type() : {type_base}({string(x.name)}) {{}}")
    w("")


def slot_name(x: Entity) -> str:
    return f"{x.name}_type"


def attr_row(x: Entity, a: Attr) -> str:
    if a.kind == "writable":
        read = (f"&Zun::getterRead<&{x.name}::{a.name}, &{x.name}::{a.field}>" if a.hook == "lazy"
                else f"&Zun::fieldRead<&{x.name}::{a.field}>")
        kind, write = "scalar", f"&Zun::fieldWrite<&{x.name}::{a.name}Is>"
    elif a.kind == "constant":
        kind = "constant"
        read = (f"[]({x.name} const*) -> void const* {{ static constexpr {a.type.cpp} value = "
                f"{a.type.literal(a.value)}; return &value; }}")
        write = "nullptr"
    else:
        kind, read, write = "collection", "nullptr", "nullptr"
    value_type = a.type.type_object.removesuffix("()")
    return f"{{{a.id}, {string(a.name)}, Zun::AttrKind::{kind}, &{value_type}, {read}, {write}}},"


def source(w: Writer, x: Entity, init: str) -> None:
    inits = [f"{emit_stream.entity_base(x)}(name)"] + [f"{a.field}({a.type.literal(a.default)})" for a in x.scalars]
    w(f"Zun::ZunType* {slot_name(x)};",
      "",
      f"{x.name}::{x.name}(Zun::Name name) : {', '.join(inits)} {{}}",
      "")
    with w.block(f"Zun::String8 {x.name}::attributeString(Zun::AttributeId id) const {{", "}"):
        with w.block("switch (id) {", "}"):
            for a in x.attrs:
                w(f"case {a.id}: return {string(a.name)};")
        w("return GeneratedEntity::attributeString(id);")
    w("",
      f"Zun::ZunType* {x.name}::_fwkType() {{ return Zun::typeSingleton<_Type>({slot_name(x)}, {init}); }}",
      "",
      f"Zun::Ptr<{x.name}> {x.factory}(Zun::Name name) {{ return new {x.name}(name); }}",
      "")
    with w.block(f"std::span<Zun::EntityAttrRow<{x.name}> const> {x.name}::GenericIf_::zunAttrs() {{", "}"):
        with w.block(f"static constexpr Zun::EntityAttrRow<{x.name}> rows[] = {{"):
            for a in x.attrs:
                w(attr_row(x, a))
        w("return rows;")
    w("")
    emit_collection.source(w, x)
    w(f"Zun::Ptr<Zun::GenericIf> {x.name}::GenericIf_::genericIfListConstructor(",
      "    Zun::Ptr<Zun::GenericIf const> const& arguments) {",
      f"  return Zun::genericIfListConstructor<{x.name}>(arguments, &{x.factory}, zunShortName);",
      "}",
      "")
