"""The entity pattern: the class with its fields and setters, its observer
classes, attributeString and the factory. Shared behaviour comes from
Zun::GeneratedEntity and Zun::EntityNotifieeLink (Zun/EntityPattern)."""
from cpp import Writer, string
from model import Entity, Attr


def notification_slots(x: Entity) -> list[str]:
    """The observer's notification operations after the framework's, in slot order."""
    slots = ["void onIsNondestructing()"]
    for a in x.attrs:
        if a.kind == "writable":
            slots.append(f"void on{a.cap}()")
        elif a.kind == "collection":
            slots += [f"void on{a.cap}({a.key.cpp} key)", f"void on{a.cap}zunImmediate()", f"void on{a.cap}()"]
    return slots


def setter(w: Writer, x: Entity, a: Attr) -> None:
    notify = f"zunNotify({a.id}, &NotifieeConst::on{a.cap})"
    if a.hook == "check":
        # The hook refuses a value after the equality test and before the store.
        w(f"void {a.name}Is({a.type.param} v) {{",
          f"  if ({a.field} == v) return;",
          f"  {a.name}Check(v);",
          f"  {a.field} = v;",
          f"  {notify};",
          "}")
    else:
        w(f"void {a.name}Is({a.type.param} v) {{",
          f"  if (zunAssign({a.field}, v)) {notify};",
          "}")


def header(w: Writer, x: Entity, export: str, enum_header) -> None:
    keyed = "Keyed" if x.collections else "Entity"
    with w.block(f"class {export} {x.name} : public Zun::GeneratedEntity<{x.name}, {x.base}> {{"):
        w.depth -= 1
        w(" public:")
        w.depth += 1
        for e in x.enums:
            enum_header(w, e, export, nested=True)
        with w.block(f"class NotifieeConst : public Zun::{keyed}NotifieeLink<{x.name}> {{"):
            w.depth -= 1
            w(" public:")
            w.depth += 1
            for slot in notification_slots(x):
                w(f"virtual {slot} {{}}")
        w("class Notifiee : public NotifieeConst {};")
        w("",
          f"explicit {x.name}(Zun::Name name);",
          "")
        for a in x.scalars:
            w(f"{a.type.cpp} {a.name}() const {{ return {a.field}; }}")
            setter(w, x, a)
        w("",
          "Zun::String8 attributeString(Zun::AttributeId id) const override;",
          "bool zunHasAttrLogInterface() const override { return true; }",
          "static Zun::ZunType* _fwkType();")
        hooks = [a for a in x.scalars if a.hook == "check"]
        if hooks or x.scalars:
            w("")
            w.depth -= 1
            w(" private:")
            w.depth += 1
        for a in hooks:
            w(f"void {a.name}Check({a.type.param} v) const;  // hand-written")
        for a in x.scalars:
            w(f"{a.type.cpp} {a.field};")
    w(f"{export} Zun::Ptr<{x.name}> {x.factory}(Zun::Name name);", "")


def source(w: Writer, x: Entity) -> None:
    inits = [f"GeneratedEntity(name)"] + [f"{a.field}({a.type.literal(a.default)})" for a in x.scalars]
    w(f"{x.name}::{x.name}(Zun::Name name) : {', '.join(inits)} {{}}", "")
    with w.block(f"Zun::String8 {x.name}::attributeString(Zun::AttributeId id) const {{", "}"):
        with w.block("switch (id) {", "}"):
            for a in x.attrs:
                w(f"case {a.id}: return {string(a.name)};")
        w("return GeneratedEntity::attributeString(id);")
    w("")
    w(f"Zun::Ptr<{x.name}> {x.factory}(Zun::Name name) {{ return new {x.name}(name); }}", "")
