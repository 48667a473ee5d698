"""Collection attributes of an entity type: the member record, the members
that set, remove and notify keys, the storage, and what the generic interface
adds for them. Shared behaviour comes from ZunGen/CollectionAttr; what is emitted
here is only names and numbers."""
from cpp import Writer
from model import Attr, Entity


def record(a: Attr) -> str:
    return f"Zun{a.cap}"


def map_type(a: Attr) -> str:
    return f"Zun{a.cap}Map"


def field_type(a: Attr) -> str:
    """The C++ type of an attribute's storage."""
    return map_type(a) if a.kind == "collection" else a.type.cpp


def members(w: Writer, x: Entity) -> None:
    """The record class and the public members of each collection, inside X's class."""
    for a in x.collections:
        key, value, f = a.key.param, a.type.param, a.field
        notify = f"&{x.name}::{a.name}Notify"
        w("",
          f"class {record(a)} final",
          f"    : public Zun::CollectionRecord<{record(a)}, {a.key.cpp}, {a.type.cpp}> {{",
          " public:",
          "  using CollectionRecord::CollectionRecord;",
          "};",
          f"using {map_type(a)} = {record(a)}::Map;",
          f"{a.type.cpp} {a.name}({key} key) const {{ return Zun::collectionValue({f}, key); }}",
          f"void {a.name}Is({key} key, {value} value) {{",
          f"  if (Zun::collectionStore({f}, key, value)) {a.name}Notify(key);",
          "}",
          f"Zun::Ptr<{record(a)}> new{a.cap}({key} key, {value} value) {{",
          f"  return Zun::collectionNew({f}, std::move(key), value);",
          "}",
          f"{a.type.cpp} {a.name}Del({key} key) {{",
          f"  return Zun::collectionDel(*this, {f}, {f}[key], {notify});",
          "}",
          f"{a.type.cpp} {a.name}Del({map_type(a)}::Iterator& i) {{",
          f"  return Zun::collectionDel(*this, {f}, i.ptr(), {notify});",
          "}",
          f"void {a.name}DelAll() {{ Zun::collectionDelAll(*this, {f}, &{x.name}::{a.name}Del); }}",
          f"void {a.name}Notify({key} key) {{",
          f"  zunNotify({a.id}, Zun::KeyedSlot<NotifieeConst, {key}>(&NotifieeConst::on{a.cap}), key);",
          "}",
          f"{map_type(a)} const& {a.name}Map() const {{ return {f}; }}",
          f"{map_type(a)}::Iterator {a.name}Iterator() {{ return {map_type(a)}::Iterator(&{f}); }}")


def generic_if_base(x: Entity) -> str:
    """The template that X::GenericIf_ derives."""
    return "CollectionGenericIf" if x.collections else "EntityGenericIf"


def generic_if_members(w: Writer, x: Entity) -> None:
    """X::GenericIf_'s list of collections and the keyed and keyless report of each."""
    if not x.collections:
        return
    w(f"static std::span<Zun::CollectionIfRow<{x.name}> const> zunCollections();")
    for a in x.collections:
        w(f"void on{a.cap}({a.key.param} key) {{ zunReportKey({a.id}, key); }}",
          f"void on{a.cap}() {{ onAttribute({a.id}); }}")


def adapter_slots(w: Writer, x: Entity) -> None:
    """The adapter's keyed and keyless slots, forwarded to its owner."""
    for a in x.collections:
        w(f"void on{a.cap}({a.key.param} key) override {{",
          f"  if (GenericIf_* g = zunReactorAdapter()) g->on{a.cap}(key);",
          "}",
          f"void on{a.cap}() override {{",
          f"  if (GenericIf_* g = zunReactorAdapter()) g->on{a.cap}();",
          "}")


def source(w: Writer, x: Entity) -> None:
    if not x.collections:
        return
    row = f"Zun::CollectionIfRow<{x.name}>"
    with w.block(f"std::span<{row} const> {x.name}::GenericIf_::zunCollections() {{", "}"):
        with w.block(f"static constexpr {row} rows[] = {{"):
            for a in x.collections:
                w(f"Zun::CollectionIf<{x.name}, {x.name}::{record(a)}, &{x.name}::{a.name}Map,",
                  f"                  &{x.name}::{a.name}Is, &{x.name}::{a.name}Del>::row({a.id}),")
        w("return rows;")
    w("")
