"""A writable attribute of a built-in scalar or enumeration type: a field, a
getter, a setter that notifies, and one fixed-size message on the log."""
from cpp import string
from kinds.base import Kind, StreamSlot

NONDESTRUCTING = "Zun::attrId::isNondestructing"


class Scalar(StreamSlot, Kind):
    name = "scalar"
    has_storage = True
    stream = "scalar"
    reg_kind = "writable"
    row_kind = "scalar"
    # check: a hand-written test that may refuse a value; lazy: a hand-written getter that determines the
    # value on demand (and may store it through the setter of a mutable attribute).
    hooks = ("check", "lazy")

    def __init__(self, value_type=None) -> None:
        # A built-in type without a log form makes an attribute that a streamed type cannot carry.
        if value_type is not None and value_type.builtin and value_type.builtin.log is None:
            self.stream = None

    def slots(self, a) -> list[str]:
        return [f"void on{a.cap}()"]

    @staticmethod
    def const(a) -> str:
        """A mutable attribute's setter is const: it may change the field of a const entity."""
        return " const" if a.mutable else ""

    def header(self, w, x, a) -> None:
        if a.hook == "lazy":
            w(f"{a.type.cpp} {a.name}() const;  // hand-written")
        else:
            w(f"{a.type.cpp} {a.name}() const {{ return {a.field}; }}")
        w(f"void {a.name}Is({a.type.param} v){self.const(a)};")

    def private_header(self, w, x, a) -> None:
        if a.hook == "check":
            w(f"void {a.name}Check({a.type.param} v) const;  // hand-written")

    def source(self, w, x, a) -> None:
        # The check hook refuses a value after the equality test and before the store.
        check = f", &{x.name}::{a.name}Check" if a.hook == "check" else ""
        w(f"void {x.name}::{a.name}Is({a.type.param} v){self.const(a)} {{",
          f"  if (zunAssign({a.field}, v{check})) zunNotify<&NotifieeConst::on{a.cap}>({a.id});",
          "}")

    def storage(self, a) -> str | None:
        return ("mutable " if a.mutable else "") + a.type.cpp

    def init(self, a) -> str | None:
        return f"{a.field}({a.type.literal(a.default)})"

    def check(self, a) -> str | None:
        if a.value is not None:
            return "only a constant has a value (a writable attribute has a default)"
        return super().check(a) or a.type.check_literal(a.default)

    def gi_row(self, x, a) -> str:
        return (f"{{{a.id}, {string(a.name)}, Zun::AttrKind::{self.row_kind}, &{a.type.type_fn}, "
                f"&Zun::attrRead<{x.name}, &{x.name}::{a.name}>, &Zun::attrWrite<{x.name}, &{x.name}::{a.name}Is>}},")

    def gi_adapter_header(self, w, x, a) -> None:
        w(f"void on{a.cap}() override;")

    def gi_adapter_source(self, w, x, a) -> None:
        w(f"void {x.name}::GenericIf_::GenericIf_Adapter_::on{a.cap}() {{ forward({a.id}); }}")

    # Stream adapter: s.attr is None for isNondestructing.
    def flowout_header(self, w, x, s, bit) -> None:
        w(f"void zunIs{s.cap}DirtyIs(bool b);")

    def flowout_source(self, w, x, s, bit) -> None:
        w(f"void {x.name}::ZunNboAttrLogSa::FlowOut::zunIs{s.cap}DirtyIs(bool b) {{ zunBitIs({bit}, b); }}")

    def step_row(self, s) -> str:
        return f"{{{self.step_id(s)}, Zun::StepKind::scalar, &ZunNboAttrLogSa::on{s.cap}}},"

    @staticmethod
    def step_id(s) -> str:
        return NONDESTRUCTING if s.attr is None else str(s.id)

    def sa_source(self, w, x, s, bit, kept) -> None:
        w(f"void {x.name}::ZunNboAttrLogSa::on{s.cap}() {{ "
          f"zunScalarSlot({self.step_id(s)}, {bit}, {kept}[{bit}], &{x.name}::{s.name}); }}")

    def apply_case(self, x, s) -> list[str]:
        if s.attr is None:
            return [f"case {NONDESTRUCTING}: a.applyNondestructing(*this); return true;"]
        a = s.attr
        setter, slot = f"&{x.name}::{a.name}Is", f"&ZunNboAttrLogSa::on{s.cap}"
        if a.type.value:
            return [f"case {s.id}: a.applyValue<{a.type.value.qname}>({setter}, {slot}); return true;"]
        if a.type.enum:
            e = a.type.enum
            instance = f"&{e.namespace}::{e.prefix}{e.name}Instance"
            return [f"case {s.id}: a.applyEnum<{e.qname}>({instance}, {setter}, {slot}); return true;"]
        return [f"case {s.id}: a.apply{a.type.builtin.log}({setter}, {slot}); return true;"]
