"""Entity references on the attribute log, as a support-library base declares
them for its derived types' adapters (an [[extern]] table's streams): one
reference (the entity's id on the output), or a keyed collection of references
under each entity's name. Behaviour: ZunGen/NboAttrLogRef; here only names and
numbers."""
from kinds.collection import Collection
from kinds.named import NamedStream
from kinds.scalar import Scalar


class Reference(Scalar):
    name = "reference"
    stream = "scalar"
    hooks = ()

    def __init__(self) -> None:
        pass

    def init(self, a) -> str | None:
        return None  # a counted pointer starts null

    def check(self, a) -> str | None:
        return "a reference has no default" if a.default is not None else super().check(a)

    def sa_source(self, w, x, s, bit, kept) -> None:
        w(f"void {x.name}::ZunNboAttrLogSa::on{s.cap}() {{ "
          f"zunReferenceSlot({s.id}, {bit}, {kept}[{bit}], &{x.name}::{s.name}); }}")

    def apply_case(self, x, s) -> list[str]:
        return [f"case {s.id}: a.applyReference(&{x.name}::{s.name}Is, &ZunNboAttrLogSa::on{s.cap}); return true;"]


class References(NamedStream, Collection):
    name = "references"
    stream_template = "Zun::ReferencesStream"

    def check(self, a) -> str | None:
        return None
