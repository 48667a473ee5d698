"""A single instantiating child: one entity of the attribute's type, owned by
its owner and made from a name alone (parent set, parent attribute id the
attribute's). Setting it to the name it has changes nothing; another name
replaces it; removal leaves none. One notification per change. Behaviour:
ZunGen/CollectionAttr (singleChild*), ZunGen/EntityGenericIf (childRead,
childOp) and ZunGen/NboAttrLogSingleChild; here only names and numbers.

The child streams through a stream adapter of its own; its owner's adapter
announces it (a step of the walk, with a dirty bit) and makes the child's
adapter on the other side take the entity id it announced."""
from cpp import string
from kinds.base import Kind, StreamSlot
from kinds.collection import stream_name
from kinds.scalar import Scalar


def adapter_members(w, x, s) -> None:
    """The child-adapter operations of an instantiating attribute s on its owner's stream adapter: hang a
    child's adapter under this one (with its child record), the adapter asked for (always null), detach."""
    e = s.attr.type.entity
    w(f"Zun::Ptr<{e}::ZunNboAttrLogSa> {s.name}NboAttrLogAdapterIs(Zun_BitSet flags, Zun::Ptr<{e}> const& child,",
      "    unsigned n, Zun::Ptr<Zun::NboAttrLog::Out> const& out,",
      "    Zun::Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const& msgChannel);",
      f"Zun::Ptr<{e}::ZunNboAttrLogSa> {s.name}NboAttrLogAdapter(Zun::Ptr<{e}> const& child) const;",
      f"Zun::Ptr<{e}::ZunNboAttrLogSa> {s.name}NboAttrLogAdapter(Zun::Ptr<{e}> const& child);",
      f"Zun::Ptr<{e}::ZunNboAttrLogSa> {s.name}NboAttrLogAdapterDel(Zun::Ptr<{e}> const& child);")


def adapter_source(w, x, s) -> None:
    sa, e = f"{x.name}::ZunNboAttrLogSa", s.attr.type.entity
    child_sa = f"Zun::Ptr<{e}::ZunNboAttrLogSa>"
    w(f"{child_sa} {sa}::{s.name}NboAttrLogAdapterIs(Zun_BitSet flags, Zun::Ptr<{e}> const& child,",
      "    unsigned n, Zun::Ptr<Zun::NboAttrLog::Out> const& out,",
      "    Zun::Ptr<Zun::MsgChannel::Constrainer::ZunEntry> const& msgChannel) {",
      f"  return Zun::zunChildAdapterIs<{e}::ZunNboAttrLogSa>(*this, {s.id}, flags, child, n, out, msgChannel);",
      "}",
      f"{child_sa} {sa}::{s.name}NboAttrLogAdapter(Zun::Ptr<{e}> const&) const {{ return nullptr; }}",
      f"{child_sa} {sa}::{s.name}NboAttrLogAdapter(Zun::Ptr<{e}> const&) {{ return nullptr; }}",
      f"{child_sa} {sa}::{s.name}NboAttrLogAdapterDel(Zun::Ptr<{e}> const& child) {{",
      f"  return Zun::zunChildAdapterDel<{e}::ZunNboAttrLogSa>(*this, child);",
      "}")


class Child(StreamSlot, Kind):
    name = "child"
    instantiating = True
    has_storage = True
    stream = "child"
    reg_kind = "children"
    row_kind = "child"
    flag_sets = ("child",)

    def check(self, a) -> str | None:
        if a.default is not None or a.value is not None:
            return "a child has neither a default nor a value"
        if a.type.entity is None or a.key is not None:
            return "a child is an entity type, without a key"
        return super().check(a)

    def slots(self, a) -> list[str]:
        return [f"void on{a.cap}()"]

    def attr_log_line(self, x, a) -> list[str]:
        """The owner's type object hangs a's child under the owner's adapter (childAttrLogIs)."""
        sa = f"{x.name}::ZunNboAttrLogSa"
        adapter_is = f"&{sa}::{a.name}NboAttrLogAdapterIs"
        return [f"if (attr->name() == {string(a.name)}) {{",
                f"  return Zun::zunChildAttrLogIs<{sa}, {a.type.entity}>(child, out, {adapter_is});",
                "}"]

    def storage(self, a) -> str | None:
        return a.type.cpp

    def header(self, w, x, a) -> None:
        e, c = a.type.entity, a.cap
        w(f"Zun::Ptr<{e}> {a.name}() const {{ return {a.field}; }}",
          f"Zun::Ptr<{e}> new{c}(Zun::Name name);",
          f"Zun::Ptr<{e}> {a.name}Is(Zun::Name name);",
          f"Zun::Ptr<{e}> {a.name}Del();",
          f"void {a.name}Notify();")

    def source(self, w, x, a) -> None:
        X, e, f, c = x.name, a.type.entity, a.field, a.cap
        w(f"Zun::Ptr<{e}> {X}::new{c}(Zun::Name name) {{",
          f"  return Zun::singleChildNew<{e}>(*this, std::move(name), {a.id});",
          "}",
          f"Zun::Ptr<{e}> {X}::{a.name}Is(Zun::Name name) {{",
          f"  return Zun::singleChildIs(*this, {f}, std::move(name), &{X}::new{c}, &{X}::{a.name}Notify);",
          "}",
          f"Zun::Ptr<{e}> {X}::{a.name}Del() {{ return Zun::singleChildDel(*this, {f}, &{X}::{a.name}Notify); }}",
          f"void {X}::{a.name}Notify() {{ zunNotify({a.id}, &NotifieeConst::on{c}); }}")

    def gi_row(self, x, a) -> str:
        X, n = x.name, a.name
        fns = f"{X}, &{X}::{n}"
        return (f"{{{a.id}, {string(n)}, Zun::AttrKind::child, &{a.type.type_fn}, &Zun::childRead<{fns}>, nullptr, "
                f"nullptr, nullptr, {{}}, &Zun::childOp<{X}, &{X}::{n}Is, &{X}::{n}Del>}},")

    # Its interface's adapter forwards the change as a scalar's.
    gi_adapter_header = Scalar.gi_adapter_header
    gi_adapter_source = Scalar.gi_adapter_source

    # Stream adapter: the child's record (or its removal) is one step of the walk, sent by its slot, which
    # its adapter's observer forwards and whose dirty bit the flow-out keeps as a scalar's.
    flowout_header = Scalar.flowout_header
    flowout_source = Scalar.flowout_source

    def sa_members(self, w, x, s) -> None:
        w(f"static void zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                   Zun::StreamAdapter::AttrTransactionType type);",
          f"void zun{s.cap}Remount();")
        adapter_members(w, x, s)

    def step_row(self, s) -> str:
        return (f"{{{s.id}, Zun::StepKind::scalar, &ZunNboAttrLogSa::on{s.cap}, nullptr, nullptr, "
                f"&ZunNboAttrLogSa::zun{s.cap}Transaction, &ZunNboAttrLogSa::zun{s.cap}Remount}},")

    def sa_source(self, w, x, s, bit, kept) -> None:
        a, sa, stream = s.attr, f"{x.name}::ZunNboAttrLogSa", stream_name(x, s)
        with w.block("namespace {", "}  // namespace"):
            w(f"constexpr Zun::SingleChildStream<{sa}, {x.name}, {a.type.entity}> {stream}{{{s.id}, {bit},",
              f"    &{x.name}::{a.name}, &{x.name}::{a.name}Is, &{x.name}::{a.name}Del}};")
        w(f"void {sa}::on{s.cap}() {{ {stream}.slot(*this, {kept}[{bit}]); }}",
          f"void {sa}::zun{s.cap}Transaction(Zun::Entity::ZunNboAttrLogSa& sa,",
          "                                       Zun::StreamAdapter::AttrTransactionType type) {",
          f"  {stream}.transaction(sa, type);",
          "}",
          f"void {sa}::zun{s.cap}Remount() {{ {stream}.remount(*this); }}")
        adapter_source(w, x, s)

    def apply_case(self, x, s) -> list[str]:
        return [f"case {s.id}: case -{s.id}: {stream_name(x, s)}.apply(a, *this, {s.descriptor}, id < 0); return true;"]
