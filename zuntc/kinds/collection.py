"""A collection attribute: a keyed map of member records, its mutators and keyed
notification, its generic-interface operations, and on the log one message
per key (a removal under the negated id) with whole transfers between
transaction markers. Behaviour: ZunGen/CollectionAttr,
ZunGen/CollectionGenericIf and ZunGen/NboAttrLogCollection; here only names
and numbers."""
from kinds.base import Kind, StreamSlot


def record(a) -> str:
    return f"Zun{a.cap}"


def map_type(a) -> str:
    return f"Zun{a.cap}Map"


def dirty_record(s) -> str:
    return f"ZunZunIs{s.cap}Dirty"


def dirty_field(s) -> str:
    return f"zun{s.cap}Dirty_"


def stream_name(x, s) -> str:
    """The description of a collection that its adapter's members forward to."""
    return f"{x.name}_{s.name}Stream"


class Collection(StreamSlot, Kind):
    name = "collection"
    has_storage = True
    stream = "collection"
    reg_kind = "collection"
    row_kind = "collection"
    slot_key = "Zun::String8"
    waiting_keys = True  # its stream reads the dirty-key map without making the flow-out due

    def check(self, a) -> str | None:
        if a.default is not None or a.value is not None:
            return "a collection has neither a default nor a value"
        return super().check(a)

    def slots(self, a) -> list[str]:
        return [f"void on{a.cap}({a.key.cpp})", f"void on{a.cap}zunImmediate()", f"void on{a.cap}()"]

    def storage(self, a) -> str | None:
        return map_type(a)

    def header(self, w, x, a) -> None:
        key, value, f = a.key.param, a.type.param, a.field
        w(f"class {record(a)} final",
          f"    : public Zun::CollectionRecord<{record(a)}, {a.key.cpp}, {a.type.cpp}> {{",
          " public:",
          "  using CollectionRecord::CollectionRecord;",
          "};",
          f"using {map_type(a)} = {record(a)}::Map;",
          f"{a.type.cpp} {a.name}({key} key) const {{ return Zun::collectionValue({f}, key); }}",
          f"{map_type(a)} const& {a.name}Map() const {{ return {f}; }}",
          f"{map_type(a)}::Iterator {a.name}Iterator() {{ return {map_type(a)}::Iterator(&{f}); }}",
          f"void {a.name}Is({key} key, {value} value);",
          f"Zun::Ptr<{record(a)}> new{a.cap}({key} key, {value} value);",
          f"{a.type.cpp} {a.name}Del({key} key);",
          f"{a.type.cpp} {a.name}Del({map_type(a)}::Iterator& i);",
          f"void {a.name}DelAll();",
          f"void {a.name}Notify({key} key);")

    def source(self, w, x, a) -> None:
        key, value, f, X = a.key.param, a.type.param, a.field, x.name
        notify = f"&{X}::{a.name}Notify"
        w(f"void {X}::{a.name}Is({key} key, {value} value) {{",
          f"  Zun::collectionSet(*this, {f}, key, value, {notify});",
          "}",
          f"Zun::Ptr<{X}::{record(a)}> {X}::new{a.cap}({key} key, {value} value) {{",
          f"  return Zun::collectionNew({f}, std::move(key), value);",
          "}",
          f"{a.type.cpp} {X}::{a.name}Del({key} key) {{",
          f"  return Zun::collectionDel(*this, {f}, {f}[key], {notify});",
          "}",
          f"{a.type.cpp} {X}::{a.name}Del({map_type(a)}::Iterator& i) {{",
          f"  return Zun::collectionDel(*this, {f}, i.ptr(), {notify});",
          "}",
          f"void {X}::{a.name}DelAll() {{ Zun::collectionDelAll(*this, {f}, &{X}::{a.name}Del); }}",
          f"void {X}::{a.name}Notify({key} key) {{",
          f"  zunNotify({a.id}, Zun::KeyedSlot<NotifieeConst, {key}>(&NotifieeConst::on{a.cap}), key);",
          "}")

    # Generic interface.
    def gi_row(self, x, a) -> str:
        return f"{{{a.id}, \"{a.name}\", Zun::AttrKind::collection, &{a.type.type_fn}}},"

    def gi_header(self, w, x, a) -> None:
        w(f"void on{a.cap}({a.key.param} key);", f"void on{a.cap}();")

    def gi_source(self, w, x, a) -> None:
        g = f"{x.name}::GenericIf_"
        w(f"void {g}::on{a.cap}({a.key.param} key) {{ zunReportKey({a.id}, key); }}",
          f"void {g}::on{a.cap}() {{ onAttribute({a.id}); }}")

    def gi_collection_row(self, x, a) -> list[str]:
        X, owner = x.name, a.owner.qname
        return [f"Zun::CollectionIf<{X}, {owner}, {owner}::{record(a)}, &{owner}::{a.name}Map,",
                f"                  &{owner}::{a.name}Is, &{owner}::{a.name}Del>::row({a.id}),"]

    def gi_adapter_header(self, w, x, a) -> None:
        w(f"void on{a.cap}({a.key.param} key) override;", f"void on{a.cap}() override;")

    def gi_adapter_source(self, w, x, a) -> None:
        ad = f"{x.name}::GenericIf_::GenericIf_Adapter_"
        w(f"void {ad}::on{a.cap}({a.key.param} key) {{",
          f"  if (GenericIf_* g = zunReactorAdapter()) g->on{a.cap}(key);",
          "}",
          f"void {ad}::on{a.cap}() {{",
          f"  if (GenericIf_* g = zunReactorAdapter()) g->on{a.cap}();",
          "}")

    # Stream adapter.
    def sa_members(self, w, x, s) -> None:
        w(f"void zunHandle{s.cap}SerializeSing(Zun::String8 key, bool value, bool deleted);",
          f"bool zunHandle{s.cap}SerializeColl();",
          f"static void zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                   Zun::StreamAdapter::AttrTransactionType type);")

    def flowout_header(self, w, x, s, bit) -> None:
        r, key = dirty_record(s), s.attr.key.param
        w(f"void zun{s.cap}HasSyncedIs(bool b);",
          f"class {r} final : public Zun::CollectionRecord<{r}, {s.attr.key.cpp}, bool> {{",
          " public:",
          "  using CollectionRecord::CollectionRecord;",
          "};",
          # Whoever may add to the map makes the flow-out due.
          f"{r}::Map& zun{s.cap}DirtyMap() {{",
          "  zunDueIs();",
          f"  return {dirty_field(s)};",
          "}",
          *([f"{r}::Map const& zun{s.cap}DirtyMap() const {{ return {dirty_field(s)}; }}"]
            if self.waiting_keys else []),
          f"Zun::Ptr<{r}> newZunIs{s.cap}Dirty({key} key, bool value);",
          f"void zunIs{s.cap}DirtyIs({key} key, bool value);",
          f"bool zunIs{s.cap}DirtyDel({key} key);",
          f"bool zunIs{s.cap}DirtyDel({r}::Map::Iterator& i);")

    def flowout_source(self, w, x, s, bit) -> None:
        fo, r, f, key = f"{x.name}::ZunNboAttrLogSa::FlowOut", dirty_record(s), dirty_field(s), s.attr.key.param
        w(f"void {fo}::zun{s.cap}HasSyncedIs(bool b) {{ zunBitIs({bit}, b); }}",
          f"Zun::Ptr<{fo}::{r}> {fo}::newZunIs{s.cap}Dirty({key} key, bool value) {{",
          "  zunDueIs();",
          f"  return Zun::collectionNew({f}, std::move(key), value);",
          "}",
          f"void {fo}::zunIs{s.cap}DirtyIs({key} key, bool value) {{",
          "  zunDueIs();",
          f"  Zun::collectionStore({f}, key, value);",
          "}",
          f"bool {fo}::zunIs{s.cap}DirtyDel({key} key) {{ return Zun::collectionTake({f}, {f}[key]); }}",
          f"bool {fo}::zunIs{s.cap}DirtyDel({r}::Map::Iterator& i) {{ return Zun::collectionTake({f}, i.ptr()); }}")

    def flowout_private(self, w, x, s) -> None:
        w(f"{dirty_record(s)}::Map {dirty_field(s)};")

    def flowout_pending(self, s) -> str | None:
        return f"{dirty_field(s)}.members() != 0"

    def step_row(self, s) -> str:
        return (f"{{{s.id}, Zun::StepKind::collection, nullptr, &ZunNboAttrLogSa::zunHandle{s.cap}SerializeColl, "
                f"&ZunNboAttrLogSa::on{s.cap}, &ZunNboAttrLogSa::zun{s.cap}Transaction}},")

    def sa_source(self, w, x, s, bit, kept) -> None:
        a, sa, stream = s.attr, f"{x.name}::ZunNboAttrLogSa", stream_name(x, s)
        fo, owner = f"{sa}::FlowOut", a.owner.qname
        with w.block("namespace {", "}  // namespace"):
            w(f"constexpr Zun::CollectionStream<{sa}, {x.name}, {owner}::{record(a)},",
              f"                                  {fo}::{dirty_record(s)}>",
              f"    {stream}{{{s.id}, {bit}, &{x.name}::{a.name}Map, &{x.name}::{a.name}Iterator,",
              f"        &{x.name}::{a.name}Is, &{x.name}::{a.name}Del, &{fo}::zun{s.cap}DirtyMap,",
              f"        &{fo}::zun{s.cap}DirtyMap, &{sa}::on{s.cap}, &{sa}::zunHandle{s.cap}SerializeSing}};")
        w(f"void {sa}::on{s.cap}(Zun::String8 key) {{ {stream}.slot(*this, key); }}",
          f"void {sa}::zunHandle{s.cap}SerializeSing(Zun::String8 key, bool value, bool deleted) {{",
          f"  {stream}.send(*this, {kept}[{bit}], key, value, deleted);",
          "}",
          f"bool {sa}::zunHandle{s.cap}SerializeColl() {{",
          f"  return {stream}.serialize(*this, {kept}[{bit}]);",
          "}",
          f"void {sa}::zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                       Zun::StreamAdapter::AttrTransactionType type) {",
          f"  {stream}.transaction(sa, type);",
          "}")

    def apply_case(self, x, s) -> list[str]:
        return [f"case {s.id}: case -{s.id}: {stream_name(x, s)}.apply(a, *this, id < 0); return true;"]
