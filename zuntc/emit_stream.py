"""The attribute-log stream adapter of an entity type: the adapter class
X::ZunNboAttrLogSa with its observing adapter and flow-out, its step table,
its notification slots, text writers and receiving switch. Shared behaviour
comes from ZunGen/StreamAdapterPattern (and the text and reception templates);
what is emitted here is only names and numbers."""
from dataclasses import dataclass

from cpp import Writer, string
from model import Attr, DeclarationError, Entity, cap

# How a scalar's value travels; the templates deduce the rest from the getter's type.
SCALAR_TYPES = {"bool": "Bool", "unsigned": "U32", "double": "Double"}
TEXT_TYPE = "Zun::String8"


@dataclass
class Step:
    """One row of the flow-out walk: its bit is its index (isNondestructing first)."""
    id: int
    name: str
    kind: str  # scalar, text or collection
    attr: Attr | None  # None for isNondestructing

    @property
    def cap(self) -> str:
        return cap(self.name)


def steps(x: Entity) -> list[Step]:
    rows = [Step(6, "isNondestructing", "scalar", None)]
    for a in x.stored:
        if a.kind == "collection":
            kind = "collection"
        elif a.type.enum or a.type.value or a.type.spelling in SCALAR_TYPES:
            kind = "scalar"
        elif a.type.spelling == TEXT_TYPE:
            kind = "text"
        else:
            raise DeclarationError(f"{x.qname}::{a.name}: a {a.type.spelling} cannot be streamed")
        rows.append(Step(a.id, a.name, kind, a))
    return rows


def check(unit) -> None:
    """Refuses, before anything is written, a streamed attribute of a kind the log cannot carry."""
    for x in unit.entities:
        if x.streamed:
            steps(x)


def entity_base(x: Entity) -> str:
    """The template the entity class derives: a streamed one also answers for its stream adapters."""
    return "StreamedEntity" if x.streamed else "GeneratedEntity"


def entity_declarations(w: Writer, x: Entity) -> None:
    if x.streamed:
        w("class ZunNboAttrLogSa;")


def public(w: Writer) -> None:
    w.depth -= 1
    w(" public:")
    w.depth += 1


def sa(x: Entity) -> str:
    return f"{x.name}::ZunNboAttrLogSa"


def header(w: Writer, x: Entity, export: str) -> None:
    if not x.streamed:
        return
    rows = steps(x)
    with w.block(f"class {export} {sa(x)}\n"
                 f"    : public Zun::GeneratedStreamAdapter<{x.name}, {sa(x)}> {{"):
        public(w)
        w("class ZunNboAttrLogSaAdapter_;",
          "class FlowOut;",
          f"static constexpr char const* zunTypeName = {string(x.qname)};",
          "static std::span<Zun::FlowStep<ZunNboAttrLogSa> const> zunSteps();",
          "using GeneratedStreamAdapter::GeneratedStreamAdapter;",
          "")
        for s in rows:
            if s.kind == "collection":
                w(f"virtual void on{s.cap}(Zun::String8 key);")
            else:
                w(f"virtual void on{s.cap}();")
        for s in rows:
            if s.kind == "text":
                w(f"bool zunHandle{s.cap}Serialize();")
            elif s.kind == "collection":
                w(f"void zunHandle{s.cap}SerializeSing(Zun::String8 key, bool value, bool deleted);",
                  f"bool zunHandle{s.cap}SerializeColl();",
                  f"static void zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
                  "                                   Zun::StreamAdapter::AttrTransactionType type);")
        w("void handleAttrDeserialization(Zun::AttributeId id, Zun::StreamAdapter::DeserializationOptions options,",
          "                               unsigned n, Zun::Ptr<Zun::NboAttrLog::In> const& in) override;")

    with w.block(f"class {export} {sa(x)}::ZunNboAttrLogSaAdapter_\n"
                 f"    : public Zun::StreamObserver<{x.name}, {sa(x)}> {{"):
        public(w)
        w("using StreamObserver::StreamObserver;")
        # Qualified calls: the adapter's own slots, not whatever overrides them.
        for s in rows:
            if s.kind == "collection":
                w(f"void on{s.cap}(Zun::String8 key) override {{",
                  f"  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::on{s.cap}(key);",
                  "}")
            else:
                w(f"void on{s.cap}() override {{",
                  f"  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::on{s.cap}();",
                  "}")

    with w.block(f"class {export} {sa(x)}::FlowOut : public Zun::GeneratedFlowOut<{sa(x)}> {{"):
        public(w)
        w("using GeneratedFlowOut::GeneratedFlowOut;")
        for bit, s in enumerate(rows):
            name = f"zun{s.cap}HasSyncedIs" if s.kind == "collection" else f"zunIs{s.cap}DirtyIs"
            w(f"void {name}(bool b) {{ zunBitIs({bit}, b); }}")
        dirty_keys(w, [s for s in rows if s.kind == "collection"])
    w("")


def dirty_record(s: Step) -> str:
    return f"ZunZunIs{s.cap}Dirty"


def dirty_field(s: Step) -> str:
    return f"zun{s.cap}Dirty_"


def dirty_keys(w: Writer, collections: list[Step]) -> None:
    """Inside a flow-out: per collection the map of keys still to send, used as a set."""
    if not collections:
        return
    for s in collections:
        r, f, key = dirty_record(s), dirty_field(s), s.attr.key.param
        w("",
          f"class {r} final : public Zun::CollectionRecord<{r}, {s.attr.key.cpp}, bool> {{",
          " public:",
          "  using CollectionRecord::CollectionRecord;",
          "};",
          f"Zun::Ptr<{r}> newZunIs{s.cap}Dirty({key} key, bool value) {{",
          "  zunDueIs();",
          f"  return Zun::collectionNew({f}, std::move(key), value);",
          "}",
          f"void zunIs{s.cap}DirtyIs({key} key, bool value) {{",
          "  zunDueIs();",
          f"  Zun::collectionStore({f}, key, value);",
          "}",
          f"bool zunIs{s.cap}DirtyDel({key} key) {{ return Zun::collectionTake({f}, {f}[key]); }}",
          f"bool zunIs{s.cap}DirtyDel({r}::Map::Iterator& i) {{ return Zun::collectionTake({f}, i.ptr()); }}",
          # Whoever may add to the map makes the flow-out due.
          f"{r}::Map& zun{s.cap}DirtyMap() {{",
          "  zunDueIs();",
          f"  return {f};",
          "}")
    pending = " || ".join(f"{dirty_field(s)}.members() != 0" for s in collections)
    w("bool hasDirtyAttributes() const override {",
      f"  return GeneratedFlowOut::hasDirtyAttributes() || {pending};",
      "}")
    w.depth -= 1
    w(" private:")
    w.depth += 1
    for s in collections:
        w(f"{dirty_record(s)}::Map {dirty_field(s)};")


def step_row(s: Step) -> str:
    if s.kind == "scalar":
        return f"{{{s.id}, Zun::StepKind::scalar, &ZunNboAttrLogSa::on{s.cap}}},"
    if s.kind == "text":
        return (f"{{{s.id}, Zun::StepKind::text, &ZunNboAttrLogSa::on{s.cap}, "
                f"&ZunNboAttrLogSa::zunHandle{s.cap}Serialize}},")
    return (f"{{{s.id}, Zun::StepKind::collection, nullptr, &ZunNboAttrLogSa::zunHandle{s.cap}SerializeColl, "
            f"&ZunNboAttrLogSa::on{s.cap}, &ZunNboAttrLogSa::zun{s.cap}Transaction}},")


def stream_name(x: Entity, s: Step) -> str:
    """The description of a collection that its adapter's members forward to."""
    return f"{x.name}_{s.name}Stream"


def apply_case(x: Entity, s: Step) -> list[str]:
    """The receiving switch's case for one step."""
    if s.attr is None:
        return [f"case {s.id}: a.applyNondestructing(*this); return true;"]
    a = s.attr
    setter, slot = f"&{x.name}::{a.name}Is", f"&ZunNboAttrLogSa::on{s.cap}"
    if s.kind == "text":
        return [f"case {s.id}: Zun::zunTextApply(*this, a, {s.id}, n, {setter}, "
                f"&ZunNboAttrLogSaAdapter_::on{s.cap}); return true;"]
    if s.kind == "scalar":
        if a.type.value:
            return [f"case {s.id}: a.applyValue<{a.type.value.qname}>({setter}, {slot}); return true;"]
        if a.type.enum:
            e = a.type.enum
            instance = f"&{e.namespace}::{e.prefix}{e.name}Instance"
            return [f"case {s.id}: a.applyEnum<{e.qname}>({instance}, {setter}, {slot}); return true;"]
        return [f"case {s.id}: a.apply{SCALAR_TYPES[a.type.spelling]}({setter}, {slot}); return true;"]
    return [f"case {s.id}: case -{s.id}: {stream_name(x, s)}.apply(a, *this, id < 0); return true;"]


def collection_stream(w: Writer, x: Entity, s: Step, bit: int) -> None:
    a, fo = s.attr, f"{sa(x)}::FlowOut"
    with w.block("namespace {", "}  // namespace"):
        w(f"constexpr Zun::CollectionStream<{sa(x)}, {x.name}, {x.name}::Zun{a.cap},",
          f"                                  {fo}::{dirty_record(s)}>",
          f"    {stream_name(x, s)}{{{s.id}, {bit}, &{x.name}::{a.name}Map, &{x.name}::{a.name}Iterator,",
          f"        &{x.name}::{a.name}Is, &{x.name}::{a.name}Del, &{fo}::zun{s.cap}DirtyMap,",
          f"        &{sa(x)}::on{s.cap}, &{sa(x)}::zunHandle{s.cap}SerializeSing}};")


def source(w: Writer, x: Entity, kept: str) -> None:
    """kept names the unit's array of kept descriptors of x, indexed by bit."""
    if not x.streamed:
        return
    rows = steps(x)
    with w.block(f"std::span<Zun::FlowStep<{sa(x)}> const> {sa(x)}::zunSteps() {{", "}"):
        with w.block("static constexpr Zun::FlowStep<ZunNboAttrLogSa> steps[] = {"):
            for s in rows:
                w(step_row(s))
        w("return steps;")
    w("")
    for bit, s in enumerate(rows):
        if s.kind == "scalar":
            owner = f"{x.name}::{s.name}"
            w(f"void {sa(x)}::on{s.cap}() {{ zunScalarSlot({s.id}, {bit}, {kept}[{bit}], &{owner}); }}")
        elif s.kind == "text":
            w(f"void {sa(x)}::on{s.cap}() {{ zunHandle{s.cap}Serialize(); }}",
              f"bool {sa(x)}::zunHandle{s.cap}Serialize() {{",
              f"  return Zun::zunTextSerialize(*this, {s.id}, {bit}, {kept}[{bit}], zunValue(&{x.name}::{s.name}));",
              "}")
        else:
            stream = stream_name(x, s)
            collection_stream(w, x, s, bit)
            w(f"void {sa(x)}::on{s.cap}(Zun::String8 key) {{ {stream}.slot(*this, key); }}",
              f"void {sa(x)}::zunHandle{s.cap}SerializeSing(Zun::String8 key, bool value, bool deleted) {{",
              f"  {stream}.send(*this, {kept}[{bit}], key, value, deleted);",
              "}",
              f"bool {sa(x)}::zunHandle{s.cap}SerializeColl() {{",
              f"  return {stream}.serialize(*this, {kept}[{bit}]);",
              "}",
              f"void {sa(x)}::zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
              "                                       Zun::StreamAdapter::AttrTransactionType type) {",
              f"  {stream}.transaction(sa, type);",
              "}")
    w("",
      f"void {sa(x)}::handleAttrDeserialization(",
      "    Zun::AttributeId id, Zun::StreamAdapter::DeserializationOptions options, unsigned n,",
      "    Zun::Ptr<Zun::NboAttrLog::In> const& in) {")
    w.depth += 1
    with w.block("Zun::zunDeserialize(*this, id, options, n, in, [&](Zun::AttrApply& a) {", "});"):
        with w.block("switch (id) {", "}"):
            for s in rows:
                w(*apply_case(x, s))
        w("return false;")
    w.depth -= 1
    w("}", "")
