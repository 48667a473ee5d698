"""The type model of one unit, read from its declaration file.

A unit declares namespaces; a namespace holds enumerations, value types and
entity types; an entity type may hold nested enumerations. Everything the emitters need that
follows from the declaration (ids, qualified names, orders) is computed here
once.
"""
from __future__ import annotations

import tomllib
from dataclasses import dataclass, field

from emit_value import Value, load as load_value

# Built-in attribute types: C++ type, how a setter takes it, the framework's type object.
BUILTINS = {
    "bool": ("bool", "bool", "Zun::Builtin<bool>::_fwkType()"),
    "unsigned": ("unsigned", "unsigned", "Zun::Builtin<unsigned>::_fwkType()"),
    "double": ("double", "double const&", "Zun::Builtin<double>::_fwkType()"),
    "Zun::String8": ("Zun::String8", "Zun::String8", "Zun::Builtin<Zun::String8>::_fwkType()"),
    "Zun::Name": ("Zun::Name", "Zun::Name", "Zun::Builtin<Zun::Name>::_fwkType()"),
}
BUILTIN_DEFAULTS = {"bool": "false", "unsigned": "0", "double": "0.0", "Zun::String8": None, "Zun::Name": None}

FIRST_OWN_ID = 258
FIRST_DERIVED_ID = 386
ENTITY_BASE = "Zun::Entity"
KINDS = ("writable", "constant", "collection")


class DeclarationError(Exception):
    pass


def cap(name: str) -> str:
    return name[:1].upper() + name[1:]


def lower_first(name: str) -> str:
    return name[:1].lower() + name[1:]


@dataclass
class Enum:
    namespace: str
    scope: list[str]  # enclosing entity names, outermost first
    name: str
    values: list[tuple[str, int]]
    owner: "Entity | None" = None

    @property
    def qname(self) -> str:
        return "::".join([self.namespace, *self.scope, self.name])

    @property
    def path(self) -> str:
        """The name within its namespace: "ZtpRunState::State"."""
        return "::".join([*self.scope, self.name])

    @property
    def flat(self) -> str:
        """A name usable at namespace level: "ZtpRunState_State"."""
        return "_".join([*self.scope, self.name])

    @property
    def prefix(self) -> str:
        """Where the enumeration's companions are declared ("ZtpRunState::" for nested ones)."""
        return "".join(s + "::" for s in self.scope)

    @property
    def type_fn(self) -> str:
        return f"{self.namespace}::{self.prefix}_fwkType_{self.name}"

    def number(self, enumerator: str) -> int:
        for n, v in self.values:
            if n == enumerator:
                return v
        raise DeclarationError(f"{self.qname} has no enumerator {enumerator}")


@dataclass
class Type:
    """An attribute's value or key type: a built-in, or one of the unit's enumerations or value types."""
    spelling: str
    enum: Enum | None = None
    value: Value | None = None

    @property
    def cpp(self) -> str:
        if self.value:
            return self.value.qname
        return self.enum.qname if self.enum else BUILTINS[self.spelling][0]

    @property
    def param(self) -> str:
        if self.value:
            return self.value.qname
        return self.enum.qname if self.enum else BUILTINS[self.spelling][1]

    @property
    def type_object(self) -> str:
        if self.value:
            return f"{self.value.type_fn}()"
        return f"{self.enum.type_fn}()" if self.enum else BUILTINS[self.spelling][2]

    def literal(self, text: str | None) -> str:
        """A C++ expression for a default or constant written in the declaration; a value type's default
        is its constructor's argument."""
        if self.value:
            return f"{self.value.qname}({text})" if text is not None else f"{self.value.qname}()"
        if self.enum:
            self.enum.number(text)  # validates
            return f"{self.enum.qname}::{text}"
        if self.spelling in ("Zun::String8", "Zun::Name"):
            return f'{self.cpp}("{text}")' if text else f"{self.cpp}()"
        return text if text is not None else BUILTIN_DEFAULTS[self.spelling]


@dataclass
class Attr:
    name: str
    id: int
    kind: str
    type: Type
    key: Type | None = None
    default: str | None = None
    value: str | None = None
    hook: str | None = None  # "check": refuses a value; "lazy": the getter is hand-written and may store
    mutable: bool = False  # the setter is const; the field may change in a const entity

    @property
    def cap(self) -> str:
        return cap(self.name)

    @property
    def has_storage(self) -> bool:
        return self.kind in ("writable", "collection")

    @property
    def streamed(self) -> bool:
        return self.has_storage

    @property
    def field(self) -> str:
        return self.name + "_"


@dataclass
class Entity:
    namespace: str
    name: str
    base: str
    attrs: list[Attr]
    enums: list[Enum] = field(default_factory=list)
    ctor_args: list[tuple[str, Type]] = field(default_factory=list)
    streamed: bool = True

    @property
    def qname(self) -> str:
        return f"{self.namespace}::{self.name}"

    @property
    def factory(self) -> str:
        return lower_first(self.name) + "Factory"

    @property
    def scalars(self) -> list[Attr]:
        return [a for a in self.attrs if a.kind == "writable"]

    @property
    def collections(self) -> list[Attr]:
        return [a for a in self.attrs if a.kind == "collection"]

    @property
    def stored(self) -> list[Attr]:
        return [a for a in self.attrs if a.has_storage]


@dataclass
class Namespace:
    name: str
    enums: list[Enum]
    entities: list[Entity]
    values: list[Value] = field(default_factory=list)
    globals: list[dict] = field(default_factory=list)  # exported objects: name, type


@dataclass
class Unit:
    name: str
    init: str
    hooks: str | None
    namespaces: list[Namespace]

    @property
    def enums(self) -> list[Enum]:
        return [e for ns in self.namespaces for e in ns.enums + [n for x in ns.entities for n in x.enums]]

    @property
    def entities(self) -> list[Entity]:
        return [x for ns in self.namespaces for x in ns.entities]

    @property
    def values(self) -> list[Value]:
        return [v for ns in self.namespaces for v in ns.values]

    def binding_order(self) -> list[Enum | Value | Entity]:
        """The order in which the static initialiser binds names: per namespace, the
        nested enumerations, the namespace's enumerations, its value types, then its
        entity types."""
        order: list[Enum | Value | Entity] = []
        for ns in self.namespaces:
            order += [n for x in ns.entities for n in x.enums]
            order += ns.enums
            order += ns.values
            order += ns.entities
        return order

    def singleton_order(self) -> list[Enum | Value | Entity]:
        """Ascending order of qualified name: how the registration makes every type object."""
        return sorted(self.binding_order(), key=lambda t: t.qname)


def _load_type(spelling: str, enums: dict[str, Enum], where: str, values: dict[str, Value] | None = None) -> Type:
    if spelling in BUILTINS:
        return Type(spelling)
    if spelling in enums:
        return Type(spelling, enums[spelling])
    if values and spelling in values:
        return Type(spelling, value=values[spelling])
    raise DeclarationError(f"{where}: unknown type {spelling}")


def load(path: str) -> Unit:
    with open(path, "rb") as f:
        doc = tomllib.load(f)

    namespaces: list[Namespace] = []
    enums: dict[str, Enum] = {}

    def make_enum(ns: str, scope: list[str], decl: dict) -> Enum:
        values = sorted(decl["values"].items(), key=lambda kv: kv[1])
        e = Enum(ns, scope, decl["name"], values)
        enums[e.qname] = e
        return e

    # Enumerations first, so that attributes may name any of the unit's.
    raw_entities = []
    for nsdecl in doc["namespace"]:
        ns = Namespace(nsdecl["name"], [make_enum(nsdecl["name"], [], d) for d in nsdecl.get("enum", [])], [],
                       [load_value(nsdecl["name"], d) for d in nsdecl.get("value", [])], nsdecl.get("global", []))
        namespaces.append(ns)
        for xdecl in nsdecl.get("entity", []):
            nested = [make_enum(ns.name, [xdecl["name"]], d) for d in xdecl.get("enum", [])]
            raw_entities.append((ns, xdecl, nested))

    values = {v.qname: v for ns in namespaces for v in ns.values}
    for ns, xdecl, nested in raw_entities:
        qname = f"{ns.name}::{xdecl['name']}"
        base = xdecl.get("base", ENTITY_BASE)
        next_id = FIRST_OWN_ID if base == ENTITY_BASE else FIRST_DERIVED_ID
        attrs = []
        for adecl in xdecl.get("attributes", []):
            where = f"{qname}::{adecl['name']}"
            kind = adecl.get("kind", "writable")
            if kind not in KINDS:
                raise DeclarationError(f"{where}: unknown kind {kind}")
            attr = Attr(
                name=adecl["name"], id=adecl.get("id", next_id), kind=kind,
                type=_load_type(adecl["type"], enums, where, values),
                key=_load_type(adecl["key"], enums, where) if "key" in adecl else None,
                default=adecl.get("default"), value=adecl.get("value"), hook=adecl.get("hook"),
                mutable=adecl.get("mutable", False))
            if kind == "constant" and attr.value is None:
                raise DeclarationError(f"{where}: a constant needs a value")
            if kind == "collection" and attr.key is None:
                raise DeclarationError(f"{where}: a collection needs a key type")
            attr.type.literal(attr.value if kind == "constant" else attr.default)  # validates enumerators
            attrs.append(attr)
            next_id = attr.id + 1
        ctor = [(n, _load_type(t, enums, qname)) for n, t in xdecl.get("constructor", {"name": "Zun::Name"}).items()]
        entity = Entity(ns.name, xdecl["name"], base, attrs, nested, ctor, xdecl.get("streamed", True))
        for e in nested:
            e.owner = entity
        ns.entities.append(entity)

    return Unit(doc["unit"], doc["init"], doc.get("hooks"), namespaces)
