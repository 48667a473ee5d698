"""A writable text attribute: the scalar's members, and on the log a text sent
in pieces that a slow peer resumes."""
from kinds.scalar import Scalar

LOGGED_TEXT = "Zun::String8"


class Text(Scalar):
    name = "text"
    hooks = ("lazy",)

    def __init__(self, spelling: str) -> None:
        # Only a Zun::String8 travels; the model refuses a streamed type with another text.
        self.stream = "text" if spelling == LOGGED_TEXT else None

    def sa_members(self, w, x, s) -> None:
        w(f"bool zunHandle{s.cap}Serialize();")

    def step_row(self, s) -> str:
        return (f"{{{s.id}, Zun::StepKind::text, &ZunNboAttrLogSa::on{s.cap}, "
                f"&ZunNboAttrLogSa::zunHandle{s.cap}Serialize}},")

    def sa_source(self, w, x, s, bit, kept) -> None:
        sa = f"{x.name}::ZunNboAttrLogSa"
        w(f"void {sa}::on{s.cap}() {{ zunHandle{s.cap}Serialize(); }}",
          f"bool {sa}::zunHandle{s.cap}Serialize() {{",
          f"  return Zun::zunTextSerialize(*this, {s.id}, {bit}, {kept}[{bit}], zunValue(&{x.name}::{s.name}));",
          "}")

    def apply_case(self, x, s) -> list[str]:
        return [f"case {s.id}: Zun::zunTextApply(*this, a, {s.id}, n, &{x.name}::{s.attr.name}Is, "
                f"&ZunNboAttrLogSaAdapter_::on{s.cap}); return true;"]
