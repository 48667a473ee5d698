"""An operation registered as a callable attribute: an id, a result type and
arguments in the tables; no storage, setter, notification or message. The
operation itself is a member function written in the unit's hooks source; a
redefinition of one of the base's operations answers the base's virtual slot
(`override`) and keeps the base's id."""
from cpp import string
from kinds.base import Kind


def signature(x, a, qualified: bool) -> str:
    params = ", ".join(f"{t.param} {n}" for n, t in a.args)
    name = f"{x.name}::{a.name}" if qualified else a.name
    return f"{a.type.cpp} {name}({params}){' const' if a.const else ''}"


class Operation(Kind):
    name = "operation"
    reg_kind = "operation"
    hooks = ("constructor",)  # the constructor's last step: it runs however the entity is made
    # A redefined operation of the support library's base keeps the set the base registers it with.
    flag_sets = ("operation", "makingOperation", "settingOperation")

    def check(self, a) -> str | None:
        if a.default is not None or a.value is not None:
            return "an operation has neither a default nor a value"
        if a.override and not a.virtual:
            return "an operation that answers the base's virtual slot is virtual"
        return super().check(a)

    def header(self, w, x, a) -> None:
        if a.owner is x:
            virtual = "virtual " if a.virtual and not a.override else ""
            w(f"{virtual}{signature(x, a, False)}{' override' if a.override else ''};")

    @staticmethod
    def args_name(x, a) -> str:
        return f"{x.name}_{a.name}_args"

    def values(self, w, x, a) -> None:
        if a.args:
            args = ", ".join(f"{{{string(n)}, &{t.type_fn}}}" for n, t in a.args)
            w(f"constexpr Zun::OperationArg {self.args_name(x, a)}[] = {{{args}}};")

    # Called by name: the row reads the arguments by position and calls the operation.
    def gi_row(self, x, a) -> str:
        args = self.args_name(x, a) if a.args else "{}"
        return (f"{{{a.id}, {string(a.name)}, Zun::AttrKind::operation, &{a.type.type_fn}, nullptr, nullptr, "
                f"nullptr, &Zun::operationCall<{x.name}, &{a.owner.qname}::{a.name}>, {args}}},")
