"""The entity pattern: the class with its fields, reads and mutators, its
observer classes, its generic interface with adapter, its type object,
attributeString and the factory. Shared behaviour comes from
ZunGen/EntityPattern, ZunGen/EntityGenericIf, ZunGen/CollectionAttr,
ZunGen/CollectionGenericIf and ZunGen/TypeObject; each attribute's part comes from its kind piece. Every
mutator and notification is defined out of line, in the unit's source, so
that the library exports it; only plain reads are inline."""
import emit_stream
from cpp import Writer, doc, private, public, string
from model import Entity


def notification_slots(x: Entity) -> list[str]:
    """The observer's own notification operations after the base's, in slot order."""
    slots = [] if x.base else ["void onIsNondestructing()"]
    for a in x.own:
        slots += a.kind.slots(a)
    return slots


def gi_collections(x: Entity) -> list:
    """The attributes that the generic interface serves as collections: keyed maps and children."""
    return [a for a in x.attrs if a.kind.row_kind == "collection"]


def serving_base(x: Entity) -> bool:
    """An [[extern]] base described without attributes: its own generic interface serves them."""
    return bool(x.base and x.base.external and not x.base.own)


def notifiee_base(x: Entity) -> str:
    # The observers of a type with collections carry the pending keys of its generic interface.
    if not x.base:
        return f"Zun::{'Keyed' if gi_collections(x) else 'Entity'}NotifieeLink<{x.name}>"
    keyed = "Keyed" if gi_collections(x) and not gi_collections(x.base) else ""
    return f"Zun::{keyed}DerivedNotifieeLink<{x.name}, {x.base.qname}::NotifieeConst>"


def children(x: Entity) -> list:
    """What the destructor removes, notified: instantiating collections and single children."""
    return [a for a in x.own if a.kind.instantiating]


def constructed(x: Entity) -> list:
    """The operations that end the constructor, in declaration order."""
    return [a for a in x.own if a.kind.name == "operation" and a.hook == "constructor"]


def factory_params(x: Entity) -> str:
    """A type's factory takes its name, or nothing for a type constructed without one."""
    return "Zun::Name name" if x.ctor_args else ""


def generic_if_base(x: Entity) -> str:
    """The template that X::GenericIf_ derives."""
    return "CollectionGenericIf" if gi_collections(x) else "EntityGenericIf"


def header(w: Writer, x: Entity, export: str, enum_header) -> None:
    doc(w, x.doc)
    with w.block(f"class {export} {x.name} : public Zun::{emit_stream.entity_base(x)}<{x.name}, {x.base_cpp}> {{"):
        public(w)
        for e in x.enums:
            enum_header(w, e, export, nested=True)
        with w.block(f"class NotifieeConst : public {notifiee_base(x)} {{"):
            public(w)
            for slot in notification_slots(x):
                w(f"virtual {slot} {{}}")
        w("class Notifiee : public NotifieeConst {};",
          "class GenericIf_;",
          "class _Type;")
        emit_stream.entity_declarations(w, x)
        w("", f"explicit {x.name}(Zun::Name name);" if x.ctor_args else f"{x.name}();")
        if children(x):
            w(f"~{x.name}() override;")
        w("")
        for a in x.own:
            doc(w, a.doc)
            a.kind.header(w, x, a)
        w("",
          "Zun::String8 attributeString(Zun::AttributeId id) const override;")
        if x.streamed:
            w("bool zunHasAttrLogInterface() const override { return true; }")
        w("static Zun::ZunType* _fwkType();")
        if not x.base:
            w("void isNondestructingIs(bool nondestructing) override;",
              "void zeroReferencesIs(bool zero) override;")
        emit_stream.entity_members(w, x)
        if x.stored:
            w("")
            private(w)
        for a in x.own:
            a.kind.private_header(w, x, a)
        for a in x.stored:
            w(f"{a.kind.storage(a)} {a.field};")
    w(f"{export} Zun::Ptr<{x.name}> {x.factory}({factory_params(x)});", "")

    gi = generic_if_base(x)
    with w.block(f"class {export} {x.name}::GenericIf_ : public Zun::{gi}<{x.name}, {x.name}::GenericIf_> {{"):
        public(w)
        w("class GenericIf_Adapter_;",
          f"static constexpr char const* zunShortName = {string(x.name)};",
          f"using {gi}::{gi};",
          f"static std::span<Zun::EntityAttrRow<{x.name}> const> zunAttrs();",
          "static Zun::Ptr<Zun::GenericIf> genericIfListConstructor(Zun::Ptr<Zun::GenericIf const> const& arguments);")
        if serving_base(x):
            # What this type's rows do not list, the support-library base's interface serves.
            w(f"using BaseGenericIf = {x.base.qname}::GenericIf_;")
        if gi_collections(x):
            w(f"static std::span<Zun::CollectionIfRow<{x.name}> const> zunCollections();")
        for a in x.attrs:
            a.kind.gi_header(w, x, a)
    adapter = f"Zun::EntityGenericIfAdapter<{x.name}, {x.name}::GenericIf_>"
    inherited = "EntityGenericIfAdapter"
    if serving_base(x):
        # The base's slots forward its attributes' changes.
        adapter, inherited = f"{x.base.qname}::GenericIfForwarding<{adapter}>", "GenericIfForwarding"
    with w.block(f"class {export} {x.name}::GenericIf_::GenericIf_Adapter_\n"
                 f"    : public {adapter} {{"):
        public(w)
        w(f"using {inherited}::{inherited};")
        for a in x.attrs:
            a.kind.gi_adapter_header(w, x, a)
    # A process-local type makes no entity from an attribute-log record.
    type_base = "EntityType" if x.streamed else "LocalEntityType"
    with w.block(f"class {export} {x.name}::_Type : public Zun::{type_base}<{x.name}, &{x.factory}> {{"):
        public(w)
        w(f"_Type() : {type_base}({string(x.name)}) {{}}")
        if instantiating(x):
            w(f"void childAttrLogIs({CHILD_ATTR_LOG_PARAMS}) const override;")
    w("")


CHILD_ATTR_LOG_PARAMS = ("Zun::Ptr<Zun::ZunAttr const> const& attr, Zun::Ptr<Zun::PtrInterface> const& child,\n"
                         "                    Zun::Ptr<Zun::NboAttrLog::Out> const& out")


def instantiating(x: Entity) -> list:
    """x's own streamed attributes whose members x makes and hangs under its adapter (childAttrLogIs)."""
    return [a for a in x.attrs if x.streamed and a.streamed and a.kind.instantiating]


def slot_name(x: Entity) -> str:
    return f"{x.name}_type"


def source(w: Writer, x: Entity, init: str) -> None:
    base_init = f"{emit_stream.entity_base(x)}({'name' if x.ctor_args else ''})"
    inits = [base_init] + [i for a in x.own if (i := a.kind.init(a))]
    w(f"Zun::ZunType* {slot_name(x)};")
    for a in x.attrs:
        a.kind.values(w, x, a)
    # What the constructor's last steps hand out of `this` (a child's parent) must not take it down.
    body = " ".join(["ConstructionReference const hold(this);"] + [f"{a.name}();" for a in constructed(x)]) \
        if constructed(x) else ""
    w("",
      f"{x.name}::{x.name}({factory_params(x)}) : {', '.join(inits)} {{{' ' + body + ' ' if body else ''}}}",
      "")
    if children(x):
        # Observers still attached hear of each child's removal.
        dels = " ".join(f"{a.name}{'Del' if a.kind.name == 'child' else 'DelAll'}();" for a in children(x))
        w(f"{x.name}::~{x.name}() {{ {dels} }}", "")
    for a in x.own:
        a.kind.source(w, x, a)
    if not x.base:
        w(f"void {x.name}::isNondestructingIs(bool nondestructing) {{ "
          f"GeneratedEntity::isNondestructingIs(nondestructing); }}",
          f"void {x.name}::zeroReferencesIs(bool zero) {{ GeneratedEntity::zeroReferencesIs(zero); }}")
    w("")
    with w.block(f"Zun::String8 {x.name}::attributeString(Zun::AttributeId id) const {{", "}"):
        with w.block("switch (id) {", "}"):
            for a in x.own:
                if not a.override:  # a redefined operation keeps the base's id, and the base names it
                    w(f"case {a.id}: return {string(a.name)};")
        w(f"return {x.base_cpp}::attributeString(id);")
    if instantiating(x):
        w("")
        with w.block(f"void {x.name}::_Type::childAttrLogIs({CHILD_ATTR_LOG_PARAMS}) const {{", "}"):
            with w.block("if (attr) {", "}"):
                for a in instantiating(x):
                    w(*a.kind.attr_log_line(x, a))
            w("ZunType::childAttrLogIs(attr, child, out);")
    w("",
      f"Zun::ZunType* {x.name}::_fwkType() {{ return Zun::typeSingleton<_Type>({slot_name(x)}, {init}); }}",
      "",
      f"Zun::Ptr<{x.name}> {x.factory}({factory_params(x)}) {{ return new {x.name}({'name' if x.ctor_args else ''}); }}",
      "")
    with w.block(f"std::span<Zun::EntityAttrRow<{x.name}> const> {x.name}::GenericIf_::zunAttrs() {{", "}"):
        with w.block(f"static constexpr Zun::EntityAttrRow<{x.name}> rows[] = {{"):
            for a in x.attrs:
                w(a.kind.gi_row(x, a))
        w("return rows;")
    w("")
    if gi_collections(x):
        row = f"Zun::CollectionIfRow<{x.name}>"
        with w.block(f"std::span<{row} const> {x.name}::GenericIf_::zunCollections() {{", "}"):
            with w.block(f"static constexpr {row} rows[] = {{"):
                for a in gi_collections(x):
                    w(*a.kind.gi_collection_row(x, a))
            w("return rows;")
        w("")
    for a in x.attrs:
        a.kind.gi_source(w, x, a)
    for a in x.attrs:
        a.kind.gi_adapter_source(w, x, a)
    w(f"Zun::Ptr<Zun::GenericIf> {x.name}::GenericIf_::genericIfListConstructor(",
      "    Zun::Ptr<Zun::GenericIf const> const& arguments) {",
      f"  return Zun::genericIfListConstructor<{x.name}>(arguments, &{x.factory}, zunShortName);",
      "}",
      "")
