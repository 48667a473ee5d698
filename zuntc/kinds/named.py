"""What the two name-keyed collections of entities (children, references)
share on the stream adapter: the keyed slot taking a Zun::Name, its observer
forwarding, the flow-out's dirty-key map (a collection's), and the members a
generated adapter defines around its stream description (ZunGen/NboAttrLogChild,
ZunGen/NboAttrLogRef)."""
from kinds.base import StreamSlot
from kinds.collection import Collection, dirty_record, stream_name


class NamedStream(StreamSlot):
    stream = "collection"
    stream_template = ""  # Zun::ChildrenStream or Zun::ReferencesStream
    remounts = False  # the members' adapters leave the output with their parent's
    slot_key = "Zun::Name"
    waiting_keys = False

    flowout_header = Collection.flowout_header
    flowout_source = Collection.flowout_source
    flowout_private = Collection.flowout_private
    flowout_pending = Collection.flowout_pending

    def sa_members(self, w, x, s) -> None:
        w(f"bool zunHandle{s.cap}SerializeColl();",
          f"static void zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                   Zun::StreamAdapter::AttrTransactionType type);",
          f"void zun{s.cap}Keyed(Zun::String8 key);")

    def step_row(self, s) -> str:
        remount = f", &ZunNboAttrLogSa::zun{s.cap}Remount" if self.remounts else ""
        return (f"{{{s.id}, Zun::StepKind::collection, nullptr, &ZunNboAttrLogSa::zunHandle{s.cap}SerializeColl, "
                f"&ZunNboAttrLogSa::zun{s.cap}Keyed, &ZunNboAttrLogSa::zun{s.cap}Transaction{remount}}},")

    def sa_source(self, w, x, s, bit, kept) -> None:
        a, sa, stream = s.attr, f"{x.name}::ZunNboAttrLogSa", stream_name(x, s)
        fo, d = f"{sa}::FlowOut", f"{kept}[{bit}]"
        with w.block("namespace {", "}  // namespace"):
            w(f"constexpr {self.stream_template}<{sa}, {x.name}, {a.type.entity}, {fo}::{dirty_record(s)}>",
              f"    {stream}{{{s.id}, {bit}, &{x.name}::{a.name}Map, &{x.name}::{a.name}Is, &{x.name}::{a.name}Del,",
              f"        &{fo}::zun{s.cap}DirtyMap}};")
        w(f"void {sa}::on{s.cap}(Zun::Name key) {{ {stream}.slot(*this, {d}, key); }}",
          f"bool {sa}::zunHandle{s.cap}SerializeColl() {{ return {stream}.serialize(*this, {d}); }}",
          f"void {sa}::zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                       Zun::StreamAdapter::AttrTransactionType type) {",
          f"  {stream}.transaction(sa, type);",
          "}",
          f"void {sa}::zun{s.cap}Keyed(Zun::String8 key) {{ on{s.cap}(Zun::Name(key)); }}")

    def apply_case(self, x, s) -> list[str]:
        return [f"case {s.id}: case -{s.id}: {stream_name(x, s)}.apply(a, *this, {s.descriptor}, id < 0); "
                "return true;"]
