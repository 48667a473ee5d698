"""The unit's registration: the tables that ZunGen/Registration walks, the
one-time registration routine, the static initialiser and the section that
lists the unit's type names."""
import emit_stream
from cpp import Writer, string
from model import Entity, Enum, Unit, Value


def ident(t: Enum | Value | Entity) -> str:
    return t.qname.replace("::", "_")


def type_fn(t: Enum | Value | Entity) -> str:
    return f"&{t.type_fn}" if isinstance(t, Enum) else f"&{t.qname}::_fwkType"


def attr_tables(w: Writer, t: Enum | Entity) -> None:
    rows = []
    if isinstance(t, Enum):
        rows = [f"{{{string(n)}, {v}, Zun::RegKind::enumerator, {type_fn(t)}, nullptr}}" for n, v in t.values]
    else:
        for a in t.own:
            key = f"&{a.key.type_fn}" if a.key else "nullptr"
            reg_kind = "local" if a.kind.reg_kind == "writable" and not t.streamed else a.kind.reg_kind
            row = f"{{{string(a.name)}, {a.id}, Zun::RegKind::{reg_kind}, &{a.type.type_fn}, {key}"
            if a.flags:
                args = f"{ident(t)}_{a.name}_args" if a.args else "{}"
                row += f", Zun::attrFlags::{a.flags}, {args}"
            rows.append(row + "}")
    if isinstance(t, Entity):
        for a in t.own:
            if a.flags and a.args:
                names = ", ".join(string(s) for n, ty in a.args for s in (n, ty.announced))
                w(f"constexpr char const* {ident(t)}_{a.name}_args[] = {{{names}}};")
    if not rows:
        w(f"constexpr std::span<Zun::RegAttr const> {ident(t)}_attrs;")
        return
    with w.block(f"constexpr Zun::RegAttr {ident(t)}_attrs[] = {{"):
        for r in rows:
            w(r + ",")


def reg_type(t: Enum | Value | Entity) -> str:
    if isinstance(t, Value):
        return f"{{{type_fn(t)}, sizeof({t.qname}), false, {{}}, {{}}, {{}}, &Zun::registerValueType<{t.qname}>}}"
    if isinstance(t, Enum):
        return f"{{{type_fn(t)}, 4, true, {ident(t)}_attrs, {{}}, {{}}}}"
    nested = f"{ident(t)}_nested" if t.enums else "{}"
    ctor = f"{ident(t)}_constructor" if t.ctor_args else "{}"
    streamed = "true" if t.streamed else "false"
    nd = "true" if not (t.base and t.base.inherits_isNondestructing) else "false"
    tail = "" if t.streamed and nd == "true" else f", nullptr, {streamed}, {nd}"
    if t.default_collection:
        tail = f", nullptr, {streamed}, {nd}, {string(t.default_collection)}"
    return f"{{{type_fn(t)}, sizeof({t.qname}), false, {ident(t)}_attrs, {nested}, {ctor}{tail}}}"


def kept_names(x: Entity) -> list[str]:
    return [s.name for s in emit_stream.steps(x)]


def kept(x: Entity) -> str:
    """The array of x's kept descriptors, indexed as the stream adapter's dirty bits."""
    return f"{ident(x)}_kept"


def kept_arrays(w: Writer, unit: Unit) -> None:
    """Emitted ahead of the types' sources, whose stream adapters read them."""
    with w.block("namespace {", "}  // namespace", indent=False):
        for x in unit.entities:
            names = kept_names(x)
            w(f"constexpr char const* {ident(x)}_keptNames[] = {{{', '.join(string(n) for n in names)}}};",
              f"Zun::ZunAttr const* {kept(x)}[{len(names)}];")
    w("")


def source(w: Writer, unit: Unit) -> None:
    with w.block("namespace {", "}  // namespace", indent=False):
        w("", "bool registered;", "")
        for t in unit.binding_order():
            if isinstance(t, Value):
                continue  # announces itself from its schema
            attr_tables(w, t)
            if isinstance(t, Entity):
                args = ", ".join(string(s) for n, ty in t.ctor_args for s in (n, ty.spelling))
                if args:
                    w(f"constexpr char const* {ident(t)}_constructor[] = {{{args}}};")
                if t.enums:
                    w(f"constexpr Zun::RegType {ident(t)}_nested[] = {{{', '.join(reg_type(e) for e in t.enums)}}};")
        w("")
        for ns in unit.namespaces:
            with w.block(f"constexpr Zun::RegType {ns.name}_types[] = {{"):
                for t in ns.enums + ns.values + ns.entities:
                    w(reg_type(t) + ",")
        with w.block("constexpr Zun::RegNamespace namespaces[] = {"):
            for ns in unit.namespaces:
                w(f"{{{string(ns.name)}, {ns.name}_types}},")
        with w.block("constexpr Zun::RegSingleton singletons[] = {"):
            for t in unit.singleton_order():
                force = f"&Zun::forcePointerAccess<{t.qname}>" if isinstance(t, Entity) else "nullptr"
                w(f"{{{type_fn(t)}, {force}}},")
            w("{&Zun::Entity::_fwkType, &Zun::forcePointerAccess<Zun::Entity>},")
        w("")
        with w.block("constexpr Zun::RegBinding bindings[] = {"):
            for t in unit.binding_order():
                slots = f"{ident(t)}_keptNames, {kept(t)}" if isinstance(t, Entity) else "{}, nullptr"
                w(f"{{{type_fn(t)}, {string(t.qname)}, {slots}}},")
        w("",
          f"void {unit.init}() {{ Zun::registerUnit(registered, singletons, namespaces); }}",
          "",
          "struct StaticInitialiser {",
          f"  StaticInitialiser() {{ Zun::bindUnit({string(unit.name)}, bindings, {unit.init}); }}",
          "} const staticInitialiser;",
          "",
          "// The qualified names of the unit's types, NUL-terminated, for whoever reads the library file.",
          '[[gnu::section(".zun.type"), gnu::used]] char const typeNames[] =')
        names = unit.listed_type_names()
        for n in names[:-1]:
            w(f'    "{n}\\0"')
        w(f'    "{names[-1]}";', "")
