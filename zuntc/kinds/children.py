"""An instantiating collection of child entities keyed by their names: the
key alone makes the member, an entity of the attribute's type whose parent is
the owner. The map is intrusive (a member carries its own link) and owns its
members; removing one clears its parent and notifies its name. On the log each
member streams through an adapter of its own, announced by a child record under
the parent's id (ZunGen/NboAttrLogChild). Behaviour: ZunGen/CollectionAttr,
ZunGen/CollectionGenericIf (ChildrenIf) and ZunGen/NboAttrLogChild; here only
names and numbers."""
from kinds.base import Kind
from kinds.child import Child, adapter_members, adapter_source
from kinds.collection import Collection, stream_name
from kinds.named import NamedStream


def map_type(a) -> str:
    return f"{a.cap}Map"


class Children(NamedStream, Kind):
    name = "children"
    has_storage = True
    stream_template = "Zun::ChildrenStream"
    remounts = True
    reg_kind = "children"
    row_kind = "collection"
    instantiating = True
    flag_sets = ("children",)
    hooks = ("removed",)  # void <attr>Removed(Zun::Ptr<E> const& child): after a child's removal was notified

    def check(self, a) -> str | None:
        if a.default is not None or a.value is not None:
            return "a collection of children has neither a default nor a value"
        if a.type.entity is None or a.key is None or a.key.spelling != "Zun::Name":
            return "a collection of children holds entities keyed by Zun::Name"
        return super().check(a)

    def slots(self, a) -> list[str]:
        return [f"void on{a.cap}(Zun::Name)", f"void on{a.cap}zunImmediate()", f"void on{a.cap}()"]

    def storage(self, a) -> str | None:
        return map_type(a)

    def header(self, w, x, a) -> None:
        m, c, e = map_type(a), a.cap, a.type.entity
        w(f"using {m} = Zun::HashMap<{e}, Zun::Name, {e}>;",
          f"Zun::Ptr<{e}> {a.name}(Zun::Name const& name) const {{ return {a.field}[name]; }}",
          f"{m} const& {a.name}Map() const {{ return {a.field}; }}",
          f"Zun::Ptr<{e}> new{c}(Zun::Name name);",
          f"Zun::Ptr<{e}> {a.name}Is(Zun::Name name);",
          f"Zun::Ptr<{e}> {a.name}Del(Zun::Name name);",
          f"Zun::Ptr<{e}> {a.name}Del({m}::Iterator& i);",
          f"void {a.name}DelAll();",
          f"void {a.name}Notify(Zun::Name name);",
          f"// The link of this node in its parent's `{a.name}`.",
          f"{e}* fwkHmNext() const {{ return {a.name}Link_.fwkHmNext(); }}",
          f"void fwkHmNextIs({e}* next) {{ {a.name}Link_.fwkHmNextIs(next); }}")

    def private_header(self, w, x, a) -> None:
        w(f"Zun::HashMapLink<{a.type.entity}> {a.name}Link_;",
          f"Zun::Ptr<{a.type.entity}> {a.name}Del({a.type.entity}* member);")
        if a.hook == "removed":
            w(f"void {a.name}Removed(Zun::Ptr<{a.type.entity}> const& child);")

    def source(self, w, x, a) -> None:
        X, e, f, c, m = x.name, a.type.entity, a.field, a.cap, map_type(a)
        lines = [f"Zun::Ptr<{e}> {X}::new{c}(Zun::Name name) {{",
          f"  return Zun::childNew<{e}>(*this, {f}, std::move(name), {a.id});",
          "}",
          f"Zun::Ptr<{e}> {X}::{a.name}Is(Zun::Name name) {{",
          f"  return Zun::childIs(*this, {f}, std::move(name), &{X}::new{c}, &{X}::{a.name}Notify);",
          "}",
          f"Zun::Ptr<{e}> {X}::{a.name}Del(Zun::Name name) {{ return {a.name}Del({f}[name]); }}",
          f"Zun::Ptr<{e}> {X}::{a.name}Del({m}::Iterator& i) {{ return {a.name}Del(i.ptr()); }}",
          f"Zun::Ptr<{e}> {X}::{a.name}Del({e}* member) {{",
          f"  Zun::Ptr<{e}> const removed = Zun::childDel(*this, {f}, member, &{X}::{a.name}Notify);"]
        if a.hook == "removed":
            lines.append(f"  if (removed) {a.name}Removed(removed);")
        w(*lines, "  return removed;", "}",
          f"void {X}::{a.name}DelAll() {{ Zun::childDelAll(*this, {f}, &{X}::{a.name}Del); }}",
          f"void {X}::{a.name}Notify(Zun::Name name) {{",
          f"  zunNotify({a.id}, Zun::KeyedSlot<NotifieeConst, Zun::Name>(&NotifieeConst::on{c}), name);",
          "}")

    # Generic interface: served as a collection, its keyed reports as a collection's.
    def gi_row(self, x, a) -> str:
        return f"{{{a.id}, \"{a.name}\", Zun::AttrKind::collection, &{a.type.type_fn}}},"

    def gi_collection_row(self, x, a) -> list[str]:
        owner, e = a.owner.qname, a.type.entity
        return [f"Zun::ChildrenIf<{x.name}, {owner}, {e}, {owner}::{map_type(a)}, &{owner}::{a.name}Map,",
                f"                &{owner}::{a.name}Is, &{owner}::{a.name}Del>::row({a.id}),"]

    gi_header = Collection.gi_header
    gi_source = Collection.gi_source
    gi_adapter_header = Collection.gi_adapter_header
    gi_adapter_source = Collection.gi_adapter_source

    # Stream adapter: a member's record through its own adapter, under the member's name, hung as a
    # single child's.
    attr_log_line = Child.attr_log_line

    def sa_members(self, w, x, s) -> None:
        e = s.attr.type.entity
        super().sa_members(w, x, s)
        w(f"void zunHandle{s.cap}SerializeSing(Zun::Name key, Zun::Ptr<{e}> const& child);",
          f"void zun{s.cap}Remount();")
        adapter_members(w, x, s)

    def sa_source(self, w, x, s, bit, kept) -> None:
        super().sa_source(w, x, s, bit, kept)
        sa, stream, e = f"{x.name}::ZunNboAttrLogSa", stream_name(x, s), s.attr.type.entity
        w(f"void {sa}::zunHandle{s.cap}SerializeSing(Zun::Name key, Zun::Ptr<{e}> const& child) {{",
          f"  {stream}.send(*this, {kept}[{bit}], key, child);",
          "}",
          f"void {sa}::zun{s.cap}Remount() {{ {stream}.remount(*this); }}")
        adapter_source(w, x, s)
