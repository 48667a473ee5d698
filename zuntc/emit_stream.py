"""The attribute-log stream adapter of an entity type: the adapter class
X::ZunNboAttrLogSa with its observing adapter and flow-out, its step table,
its notification slots, text writers and receiving switch. Shared behaviour
comes from ZunGen/StreamAdapterPattern (and the text and reception
templates); each attribute's part comes from its kind piece. A derived
type's adapter carries its base's attributes as well (ids from 258, its own
from 386), as one walk. Every member is defined out of line."""
from dataclasses import dataclass

import kinds
from cpp import Writer, private, public, string
from model import Attr, Entity, cap

# The most steps an adapter's flow-out has bits for.
MAX_STEPS = 32


@dataclass
class Step:
    """One row of the flow-out walk: its bit is its index (isNondestructing first)."""
    id: int
    name: str
    kind: "kinds.Kind"
    attr: Attr | None  # None for isNondestructing
    descriptor: str = ""  # the kept descriptor's expression, once the source is written

    @property
    def cap(self) -> str:
        return cap(self.name)


def steps(x: Entity) -> list[Step]:
    rows = [Step(6, "isNondestructing", kinds.ISNONDESTRUCTING, None)]
    return rows + [Step(a.id, a.name, a.kind, a) for a in x.base_streams + x.attrs if a.streamed]


def entity_base(x: Entity) -> str:
    """The template the entity class derives: a streamed one also answers for its stream adapters."""
    return "StreamedEntity" if x.streamed else "GeneratedEntity"


def entity_declarations(w: Writer, x: Entity) -> None:
    if x.streamed:
        w("class ZunNboAttrLogSa;")


# The entity's stream operations (StreamedEntity's), declared by the generated class so that the library
# exports them: (result, name, parameters, arguments, const).
ENTITY_MEMBERS = [
    ("Zun::ValidPtr<Zun::Entity::ZunNboAttrLogSa>", "zunNboAttrLogSaIs",
     "Zun_BitSet flags, unsigned n,\n    Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::PtrInterface* owner",
     "flags, n, out, owner", ""),
    ("Zun::Ptr<Zun::Entity::ZunNboAttrLogSa>", "zunNboAttrLogSa",
     "Zun::Ptr<Zun::NboAttrLog::Out const> const& out", "out", " const"),
    ("Zun::Ptr<Zun::Entity::ZunNboAttrLogSa>", "zunNboAttrLogSa",
     "Zun::Ptr<Zun::NboAttrLog::Out const> const& out", "out", ""),
    ("Zun::Ptr<Zun::Entity::ZunNboAttrLogSa>", "zunNboAttrLogSaForMsgChannel",
     "Zun::Ptr<Zun::Entity::ZunNboAttrLogSa> const& other", "other", " const"),
    ("Zun::Ptr<Zun::Entity::ZunNboAttrLogSa>", "zunNboAttrLogSaDel",
     "Zun::Ptr<Zun::NboAttrLog::Out const> const& out", "out", ""),
]

# The adapter's operations that GeneratedStreamAdapter implements, likewise.
ADAPTER_MEMBERS = [
    ("void", "notifierIs", "Zun::Ptr<Zun::PtrInterface const> const& p", "p", ""),
    ("void", "hasNotificationActiveIs", "bool active", "active", ""),
    ("void", "zunDoZombieReactors", "bool zombie", "zombie", ""),
    ("void", "syncModeIs", "SyncMode mode", "mode", ""),
    ("void", "doNotification", "Zun::AttributeId id, void* arg", "id, arg", ""),
    ("void", "doSerializeOrphan", "", "", ""),
    ("void", "zunInstantiateSerialize", "", "", ""),
    ("Zun::Ptr<Zun::NboAttrLog::FlowOut>", "flowOutIs",
     "Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::ConnectDesc const& desc,\n    bool flag, Zun::AttributeId first",
     "out, desc, flag, first", ""),
    ("Zun::AttributeId", "handleAttrFlowOut", "Zun::AttributeId id", "id", ""),
    ("void", "handleAttrTransaction", "Zun::AttributeId id, AttrTransactionType type, unsigned n", "id, type, n", ""),
    ("void", "freeResyncState", "Zun::Ptr<Zun::NboAttrLog::FlowOut> const& fo", "fo", ""),
]


def declare(w: Writer, members) -> None:
    for result, name, params, _, const in members:
        w(f"{result} {name}({params}){const} override;")


def define(w: Writer, owner: str, via: str, members) -> None:
    for result, name, params, args, const in members:
        ret = "" if result == "void" else "return "
        w(f"{result} {owner}::{name}({params}){const} {{", f"  {ret}{via}::{name}({args});", "}")


def entity_members(w: Writer, x: Entity) -> None:
    if x.streamed:
        declare(w, ENTITY_MEMBERS)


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
          *([f"static constexpr char const* zunBaseTypeName = {string(x.base.qname)};"] if x.base else []),
          "static std::span<Zun::FlowStep<ZunNboAttrLogSa> const> zunSteps();",
          f"ZunNboAttrLogSa(Zun_BitSet flags, Zun::Ptr<{x.name}> const& entity, unsigned n,",
          "                Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::PtrInterface* owner);",
          "~ZunNboAttrLogSa() override;",
          "")
        for s in rows:
            s.kind.sa_header(w, x, s)
        for s in rows:
            s.kind.sa_members(w, x, s)
        declare(w, ADAPTER_MEMBERS)
        w("void handleAttrDeserialization(Zun::AttributeId id, Zun::StreamAdapter::DeserializationOptions options,",
          "                               unsigned n, Zun::Ptr<Zun::NboAttrLog::In> const& in) override;")

    with w.block(f"class {export} {sa(x)}::ZunNboAttrLogSaAdapter_\n"
                 f"    : public Zun::StreamObserver<{x.name}, {sa(x)}> {{"):
        public(w)
        w("using StreamObserver::StreamObserver;")
        for s in rows:
            s.kind.observer_header(w, x, s)

    with w.block(f"class {export} {sa(x)}::FlowOut : public Zun::GeneratedFlowOut<{sa(x)}> {{"):
        public(w)
        w("FlowOut(Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::Ptr<Zun::StreamAdapter> const& sa,",
          "        Zun::ConnectDesc const& desc, bool flag, Zun::AttributeId first);")
        for bit, s in enumerate(rows):
            s.kind.flowout_header(w, x, s, bit)
        pending = [s for s in rows if s.kind.flowout_pending(s)]
        if pending:
            w("bool hasDirtyAttributes() const override;")
            w("")
            private(w)
            for s in pending:
                s.kind.flowout_private(w, x, s)
    w("")


def source(w: Writer, x: Entity, kept: str) -> None:
    """kept names the unit's array of kept descriptors of x, indexed by bit."""
    if not x.streamed:
        return
    rows = steps(x)
    for bit, s in enumerate(rows):
        s.descriptor = f"{kept}[{bit}]"
    define(w, x.name, "StreamedEntity", ENTITY_MEMBERS)
    w("")
    with w.block(f"std::span<Zun::FlowStep<{sa(x)}> const> {sa(x)}::zunSteps() {{", "}"):
        with w.block("static constexpr Zun::FlowStep<ZunNboAttrLogSa> steps[] = {"):
            for s in rows:
                w(s.kind.step_row(s))
        w("return steps;")
    w("",
      f"{sa(x)}::ZunNboAttrLogSa(Zun_BitSet flags, Zun::Ptr<{x.name}> const& entity, unsigned n,",
      "                                 Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::PtrInterface* owner)",
      "    : GeneratedStreamAdapter(flags, entity, n, out, owner) {}",
      f"{sa(x)}::~ZunNboAttrLogSa() = default;",
      "")
    define(w, sa(x), "GeneratedStreamAdapter", ADAPTER_MEMBERS)
    w("")
    for bit, s in enumerate(rows):
        s.kind.sa_source(w, x, s, bit, kept)
    w("",
      f"void {sa(x)}::handleAttrDeserialization(",
      "    Zun::AttributeId id, Zun::StreamAdapter::DeserializationOptions options, unsigned n,",
      "    Zun::Ptr<Zun::NboAttrLog::In> const& in) {")
    w.depth += 1
    instantiating = [s for s in rows if s.kind.instantiating]
    if instantiating:
        # Records that wrap one of an instantiating attribute's are applied under the id they wrap.
        ids = ", ".join(str(s.id) for s in instantiating)
        w(f"static constexpr Zun::AttributeId instantiating[] = {{{ids}}};")
        opening = ("Zun::zunDeserializeWrapped(*this, id, options, n, in, instantiating,\n"
                   "                           [&](Zun::AttrApply& a, Zun::AttributeId id) {")
    else:
        opening = "Zun::zunDeserialize(*this, id, options, n, in, [&](Zun::AttrApply& a) {"
    with w.block(opening, "});"):
        with w.block("switch (id) {", "}"):
            for s in rows:
                w(*s.kind.apply_case(x, s))
        w("return false;")
    w.depth -= 1
    w("}", "")
    for s in rows:
        s.kind.observer_source(w, x, s)
    fo = f"{sa(x)}::FlowOut"
    w(f"{fo}::FlowOut(Zun::Ptr<Zun::NboAttrLog::Out> const& out, Zun::Ptr<Zun::StreamAdapter> const& sa,",
      "                 Zun::ConnectDesc const& desc, bool flag, Zun::AttributeId first)",
      "    : GeneratedFlowOut(out, sa, desc, flag, first) {}")
    for bit, s in enumerate(rows):
        s.kind.flowout_source(w, x, s, bit)
    pending = [p for s in rows if (p := s.kind.flowout_pending(s))]
    if pending:
        w(f"bool {fo}::hasDirtyAttributes() const {{",
          f"  return GeneratedFlowOut::hasDirtyAttributes() || {' || '.join(pending)};",
          "}")
    w("")
