"""A constant attribute: an id and a value, read through the generic interface;
no storage, setter, notification or message."""
from cpp import string
from kinds.base import Kind


class Constant(Kind):
    name = "constant"
    reg_kind = "constant"
    row_kind = "constant"

    def check(self, a) -> str | None:
        if a.value is None:
            return "a constant needs a value"
        if a.default is not None:
            return "a constant has a value, not a default"
        return super().check(a) or a.type.check_literal(a.value)

    @staticmethod
    def value_name(x, a) -> str:
        return f"{x.name}_{a.name}_value"

    def header(self, w, x, a) -> None:
        # The value by name for C++, as the generic interface gives it by id; a text as its characters.
        if a.type.is_text:
            w(f"static constexpr char const* {a.name} = {string(a.value)};")
        else:
            w(f"static constexpr {a.type.cpp} {a.name} = {a.type.literal(a.value)};")

    def values(self, w, x, a) -> None:
        w(f"constexpr {a.type.cpp} {self.value_name(x, a)} = {a.type.literal(a.value)};")

    def gi_row(self, x, a) -> str:
        return (f"{{{a.id}, {string(a.name)}, Zun::AttrKind::constant, &{a.type.type_fn}, nullptr, nullptr, "
                f"&{self.value_name(x, a)}}},")
