"""A single instantiating child: one entity of the attribute's type, owned by
its owner and made from a name alone (parent set, parent attribute id the
attribute's). Setting it to the name it has changes nothing; another name
replaces it; removal leaves none. One notification per change. Behaviour:
ZunGen/CollectionAttr (singleChild*) and ZunGen/EntityGenericIf (childRead, childOp);
here only names and numbers.

The child streams through a stream adapter of its own, so the owner's
adapter carries no value of it."""
from cpp import string
from kinds.base import Kind


class Child(Kind):
    name = "child"
    has_storage = True
    travels_apart = True
    reg_kind = "children"
    row_kind = "child"

    def check(self, a) -> str | None:
        if a.default is not None or a.value is not None:
            return "a child has neither a default nor a value"
        if a.type.entity is None or a.key is not None:
            return "a child is an entity type, without a key"
        if a.flags is None:
            return "a child needs its registration flags"
        return super().check(a)

    def slots(self, a) -> list[str]:
        return [f"void on{a.cap}()"]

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

    def gi_adapter_header(self, w, x, a) -> None:
        w(f"void on{a.cap}() override;")

    def gi_adapter_source(self, w, x, a) -> None:
        w(f"void {x.name}::GenericIf_::GenericIf_Adapter_::on{a.cap}() {{ forward({a.id}); }}")
