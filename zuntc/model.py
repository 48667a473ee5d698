"""The type model of one unit, read from its declaration file.

A unit declares namespaces; a namespace holds enumerations, value types,
exported objects and entity types; an entity type may hold nested enumerations and may derive another entity
type: one of the unit's, one of an imported declaration file, or one an
external header describes. Everything the emitters need that follows from the
declaration (ids, qualified names, orders, each attribute's kind piece) is
computed here once; the declaration is checked key by key, and every error
names the file and line.
"""
from __future__ import annotations

import os
import re
import tomllib
from dataclasses import dataclass, field

import builtins_table
import kinds
from builtins_table import BUILTINS, VALUE_FIELD, Builtin

FIRST_OWN_ID = 258
FIRST_DERIVED_ID = 386
ENTITY_BASE = "Zun::Entity"
MAX_STREAMED = 32  # the flow-out's dirty bits, isNondestructing's included
FIRST_VALUE_ID = 2  # a value type's attributes, in declaration order
VALUE_KINDS = ("field", "constant", "alias", "operation")

# The keys each table of a declaration may hold; anything else is a misspelling.
UNIT_KEYS = {"unit", "init", "hooks", "import", "extern", "namespace", "doc"}
IMPORT_KEYS = {"declaration", "header"}
NAMESPACE_KEYS = {"name", "enum", "value", "global", "entity"}
VALUE_KEYS = {"name", "hook", "form", "settable", "comparison", "negation", "value_attr", "attributes", "doc"}
VALUE_ATTR_KEYS = {"name", "type", "kind", "value", "of", "args", "const", "doc"}
GLOBAL_KEYS = {"name", "type", "doc"}
ENUM_KEYS = {"name", "values", "doc"}
ENTITY_KEYS = {"name", "base", "attributes", "enum", "constructor", "streamed", "default_collection", "doc"}
ATTR_KEYS = {"name", "type", "kind", "key", "default", "value", "hook", "id", "mutable", "args", "const", "override",
             "virtual", "flags", "doc"}
EXTERN_KEYS = {"name", "header", "attributes", "streams", "streamed", "base", "inherits_isNondestructing"}
EXTERN_ATTR_KEYS = {"name", "type", "kind", "key", "id"}
REQUIRED = {"unit": ("unit", "init", "namespace"), "namespace": ("name",), "enum": ("name", "values"),
            "entity": ("name",), "attribute": ("name", "type"), "extern": ("name", "header"),
            "extern attribute": ("name", "type", "id"), "import": ("declaration", "header"),
            "value": ("name",), "value attribute": ("name",), "global": ("name", "type")}


class DeclarationError(Exception):
    """An error in a declaration, with where it is: "file:line: message"."""

    def __init__(self, where: str, message: str) -> None:
        super().__init__(f"{where}: {message}")


def cap(name: str) -> str:
    return name[:1].upper() + name[1:]


def lower_first(name: str) -> str:
    return name[:1].lower() + name[1:]


class Lines:
    """Finds lines of a declaration file: tomllib keeps none, so a small scan
    follows the names from the outermost table inwards."""

    def __init__(self, path: str, text: str) -> None:
        self.path = path
        self.lines = text.splitlines()

    def find(self, names: list[str], key: str | None = None) -> str:
        """Where the table named by names (outermost first) is, or its key when given."""
        line = 0
        for n in names:
            pattern = re.compile(r'\bname\s*=\s*"' + re.escape(n) + '"')
            line = next((i for i in range(line, len(self.lines)) if pattern.search(self.lines[i])), line)
        if key is not None:
            pattern = re.compile(r'(^|[\s{,])"?' + re.escape(key) + r'"?\s*=')
            for i in range(line, len(self.lines)):
                if pattern.search(self.lines[i]):
                    line = i
                    break
        return f"{self.path}:{line + 1}"


@dataclass
class Enum:
    namespace: str
    scope: list[str]  # enclosing entity names, outermost first
    name: str
    values: list[tuple[str, int]]
    owner: "Entity | None" = None
    doc: str | None = None  # what the enumeration is, for the generated header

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

    def has(self, enumerator: str) -> bool:
        return any(n == enumerator for n, _ in self.values)


@dataclass
class ValueAttr:
    name: str
    id: int
    kind: str
    type: str | None = None  # a field's or constant's type, an operation's result (None: void)
    value: str | None = None
    of: str | None = None
    args: list[tuple[str, str]] = field(default_factory=list)
    const: bool = False
    doc: str | None = None

    @property
    def storage(self) -> str:
        return self.name + "_"

    @property
    def cpp(self) -> str:
        return BUILTINS[self.type].cpp


@dataclass
class Value:
    namespace: str
    name: str
    attrs: list[ValueAttr]
    hook: str | None = None
    form: str = "framed"
    settable: bool = True
    comparison: bool = True
    value_attr: str | None = None
    doc: str | None = None
    negation: bool = True

    @property
    def qname(self) -> str:
        return f"{self.namespace}::{self.name}"

    @property
    def fields(self) -> list[ValueAttr]:
        return [a for a in self.attrs if a.kind == "field"]

    @property
    def type_fn(self) -> str:
        return f"{self.qname}::_fwkType"


@dataclass
class Type:
    """An attribute's value or key type: a built-in, or one of the unit's enumerations or value types."""
    spelling: str
    builtin: Builtin | None = None
    enum: Enum | None = None
    value: Value | None = None
    entity: str | None = None  # an entity type's qualified name: held by counted pointer

    @property
    def cpp(self) -> str:
        if self.entity:
            return f"Zun::Ptr<{self.entity}>"
        if self.value:
            return self.value.qname
        return self.enum.qname if self.enum else self.builtin.cpp

    @property
    def param(self) -> str:
        if self.entity:
            return f"Zun::Ptr<{self.entity}> const&"
        if self.value:
            return self.value.qname
        return self.enum.qname if self.enum else self.builtin.param

    @property
    def type_fn(self) -> str:
        """The type object's singleton operation, as a function name."""
        if self.entity:
            return f"{self.entity}::_fwkType"
        if self.value:
            return self.value.type_fn
        return self.enum.type_fn if self.enum else builtins_table.type_fn(self.builtin)

    @property
    def type_object(self) -> str:
        return self.type_fn + "()"

    @property
    def announced(self) -> str:
        """The type's name in an operation's announced argument list."""
        return (self.builtin and self.builtin.announced) or self.spelling

    @property
    def is_text(self) -> bool:
        return bool(self.builtin and self.builtin.text)

    def check_literal(self, text: str | None) -> str | None:
        """Why text is no value of this type, or None."""
        if text is not None and self.enum and not self.enum.has(text):
            return f"{self.enum.qname} has no enumerator {text}"
        return None

    def literal(self, text: str | None) -> str:
        """A C++ expression for a default or constant written in the declaration; a value type's default
        is its constructor's argument."""
        if self.value:
            return f"{self.value.qname}({text})" if text is not None else f"{self.value.qname}()"
        if self.enum:
            return f"{self.enum.qname}::{text}"
        if self.builtin.text:
            return f'{self.cpp}("{text}")' if text else f"{self.cpp}()"
        return text if text is not None else self.builtin.default


@dataclass
class Attr:
    name: str
    id: int
    kind: "kinds.Kind"
    type: Type
    key: Type | None = None
    default: str | None = None
    value: str | None = None
    hook: str | None = None  # "check": refuses a value; "lazy": the getter is hand-written and may store
    mutable: bool = False  # the setter is const; the field may change in a const entity
    owner: "Entity | None" = None  # the type that declares it
    args: list[tuple[str, Type]] = field(default_factory=list)  # an operation's arguments
    const: bool = False  # an operation that changes nothing
    override: bool = False  # an operation that answers a virtual slot of the base
    virtual: bool = True  # an operation of the type's own that a derived type may redefine
    flags: str | None = None  # the framework's flag set it is registered with, when its kind names its own
    doc: str | None = None

    @property
    def cap(self) -> str:
        return cap(self.name)

    @property
    def has_storage(self) -> bool:
        return self.kind.has_storage

    @property
    def streamed(self) -> bool:
        return self.kind.stream is not None

    @property
    def field(self) -> str:
        return self.name + "_"


@dataclass
class Entity:
    namespace: str
    name: str
    base: "Entity | None"  # None: Zun::Entity
    own: list[Attr]
    enums: list[Enum] = field(default_factory=list)
    ctor_args: list[tuple[str, Type]] = field(default_factory=list)
    streamed: bool = True
    header: str | None = None  # where a type of another declaration or header is declared
    external: bool = False  # described by an [[extern]] table: no declaration of ours
    inherits_isNondestructing: bool = False  # its derived types do not declare isNondestructing again
    doc: str | None = None
    default_collection: str | None = None  # the name of the collection the type object names as its default
    # An external type's attributes that its derived types' adapters stream, beside their own; they are
    # nothing else to the derived types (no tables, no generic interface).
    streams: list[Attr] = field(default_factory=list)

    @property
    def base_streams(self) -> list[Attr]:
        """The attributes the bases stream for this type, in id order."""
        return self.base.base_streams + self.base.streams if self.base else []

    @property
    def qname(self) -> str:
        return f"{self.namespace}::{self.name}"

    @property
    def base_cpp(self) -> str:
        return self.base.qname if self.base else ENTITY_BASE

    @property
    def factory(self) -> str:
        return lower_first(self.name) + "Factory"

    @property
    def inherited(self) -> list[Attr]:
        return self.base.attrs if self.base else []

    @property
    def attrs(self) -> list[Attr]:
        """Every attribute the type answers for, the base's first, in id order."""
        return self.inherited + self.own

    @property
    def collections(self) -> list[Attr]:
        return [a for a in self.attrs if a.kind.name == "collection"]

    @property
    def stored(self) -> list[Attr]:
        return [a for a in self.own if a.has_storage]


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
    includes: list[str] = field(default_factory=list)  # headers of imported and external base types
    doc: str | None = None  # what the unit's types are, at the top of its generated header

    @property
    def enums(self) -> list[Enum]:
        return [e for ns in self.namespaces for e in ns.enums + [n for x in ns.entities for n in x.enums]]

    @property
    def entities(self) -> list[Entity]:
        return [x for ns in self.namespaces for x in ns.entities]

    @property
    def values(self) -> list[Value]:
        return [v for ns in self.namespaces for v in ns.values]

    def listed_type_names(self) -> list[str]:
        """The qualified names of the types as the library file's .zun.type section lists them: the
        binding order reversed."""
        return [t.qname for t in reversed(self.binding_order())]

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


class Loader:
    """Reads one declaration file (and those it imports) into a Unit."""

    def __init__(self, path: str, imported: dict[str, Unit] | None = None) -> None:
        self.path = path
        with open(path, "rb") as f:
            raw = f.read()
        self.lines = Lines(path, raw.decode())
        try:
            self.doc = tomllib.loads(raw.decode())
        except tomllib.TOMLDecodeError as e:
            m = re.search(r"line (\d+)", str(e))
            raise DeclarationError(f"{path}:{m.group(1) if m else 1}", f"not TOML: {e}") from None
        self.imported = imported if imported is not None else {}
        self.enums: dict[str, Enum] = {}
        self.values: dict[str, Value] = {}
        self.bases: dict[str, Entity] = {}  # every entity type a declaration here may derive
        self.declaring: set[str] = set()  # entity types of this file, which operations and children may name

    def fail(self, names: list[str], message: str, key: str | None = None):
        raise DeclarationError(self.lines.find(names, key), message)

    def check_keys(self, table: dict, allowed: set[str], what: str, names: list[str]) -> None:
        for k in table:
            if k not in allowed:
                self.fail(names, f"unknown key {k} in {what} {'::'.join(names) or self.path}", key=k)
        for k in REQUIRED[what]:
            if k not in table:
                self.fail(names, f"{what} {'::'.join(names) or ''} needs a {k}".replace("  ", " "))
        if "doc" in table:
            self.check_doc(table["doc"], what, names)

    def check_doc(self, doc: object, what: str, names: list[str]) -> None:
        """A description goes into the generated header as comment lines: text of lines, none of them
        ending the comment early or holding what a reader would not see."""
        where = f"{what} {'::'.join(names) or self.path}"
        if not isinstance(doc, str) or not doc.strip():
            self.fail(names, f"the doc of {where} must be a text that is not empty", key="doc")
        if any((ord(c) < 32 and c != "\n") or ord(c) == 127 for c in doc):
            self.fail(names, f"the doc of {where} holds a control character", key="doc")
        if "\\\n" in doc or doc.endswith("\\"):
            self.fail(names, f"the doc of {where} has a line ending in a backslash", key="doc")

    def table_list(self, table: dict, key: str, names: list[str]) -> list[dict]:
        value = table.get(key, [])
        if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
            self.fail(names, f"{key} must be a list of tables", key=key)
        return value

    def load_type(self, spelling: object, names: list[str], key: str) -> Type:
        if isinstance(spelling, str):
            if spelling in BUILTINS:
                return Type(spelling, builtin=BUILTINS[spelling])
            if spelling in self.enums:
                return Type(spelling, enum=self.enums[spelling])
            if spelling in self.bases or spelling in self.declaring:
                return Type(spelling, entity=spelling)
            if spelling in self.values:
                return Type(spelling, value=self.values[spelling])
        self.fail(names, f"{'::'.join(names)}: unknown type {spelling}", key=key)

    def load(self) -> Unit:
        doc = self.doc
        self.check_keys(doc, UNIT_KEYS, "unit", [])
        includes: list[str] = []
        here = os.path.dirname(self.path)
        for idecl in self.table_list(doc, "import", []):
            self.check_keys(idecl, IMPORT_KEYS, "import", [])
            other = os.path.normpath(os.path.join(here, idecl["declaration"]))
            if not os.path.exists(other):
                self.fail([], f"no declaration file {idecl['declaration']}", key="declaration")
            if other not in self.imported:
                self.imported[other] = Loader(other, self.imported).load()
            unit = self.imported[other]
            for x in unit.entities:
                x.header = idecl["header"]
                self.bases[x.qname] = x
            for e in unit.enums:
                self.enums[e.qname] = e
            includes.append(idecl["header"])
        for xdecl in self.table_list(doc, "extern", []):
            includes.append(self.load_extern(xdecl))

        namespaces: list[Namespace] = []
        # Enumerations first, so that attributes may name any of the unit's.
        raw_entities = []
        for nsdecl in self.table_list(doc, "namespace", []):
            ns_names = [nsdecl.get("name", "")]
            self.check_keys(nsdecl, NAMESPACE_KEYS, "namespace", ns_names)
            ns = Namespace(nsdecl["name"], [self.make_enum(ns_names[0], [], d, ns_names)
                                            for d in self.table_list(nsdecl, "enum", ns_names)], [])
            ns.values = [self.make_value(ns.name, d, ns_names) for d in self.table_list(nsdecl, "value", ns_names)]
            self.values.update((v.qname, v) for v in ns.values)
            for gdecl in self.table_list(nsdecl, "global", ns_names):
                self.check_keys(gdecl, GLOBAL_KEYS, "global", ns_names + [gdecl.get("name", "")])
                ns.globals.append(gdecl)
            namespaces.append(ns)
            for xdecl in self.table_list(nsdecl, "entity", ns_names):
                x_names = ns_names + [xdecl.get("name", "")]
                self.check_keys(xdecl, ENTITY_KEYS, "entity", x_names)
                nested = [self.make_enum(ns.name, [xdecl["name"]], d, x_names)
                          for d in self.table_list(xdecl, "enum", x_names)]
                raw_entities.append((ns, xdecl, nested, x_names))

        self.declaring = {f"{ns.name}::{xdecl['name']}" for ns, xdecl, _, _ in raw_entities}
        for ns, xdecl, nested, names in raw_entities:
            entity = self.make_entity(ns.name, xdecl, names)
            entity.enums = nested
            for e in nested:
                e.owner = entity
            ns.entities.append(entity)
            self.bases[entity.qname] = entity

        return Unit(doc["unit"], doc["init"], doc.get("hooks"), namespaces, [i for i in includes if i],
                    doc=doc.get("doc"))

    def make_enum(self, ns: str, scope: list[str], decl: dict, names: list[str]) -> Enum:
        e_names = names + [decl.get("name", "")]
        self.check_keys(decl, ENUM_KEYS, "enum", e_names)
        values = decl["values"]
        if not isinstance(values, dict) or not all(isinstance(v, int) for v in values.values()):
            self.fail(e_names, f"{'::'.join(e_names)}: values must map enumerators to numbers", key="values")
        e = Enum(ns, scope, decl["name"], sorted(values.items(), key=lambda kv: kv[1]), doc=decl.get("doc"))
        self.enums[e.qname] = e
        return e

    def make_value(self, ns: str, decl: dict, names: list[str]) -> Value:
        v_names = names + [decl.get("name", "")]
        self.check_keys(decl, VALUE_KEYS, "value", v_names)
        qname = f"{ns}::{decl['name']}"

        def field_type(spelling: str, where: str) -> str:
            if spelling not in VALUE_FIELD:
                self.fail(v_names, f"{where}: unknown value field type {spelling}")
            return spelling

        decls = self.table_list(decl, "attributes", v_names)
        for adecl in decls:
            self.check_keys(adecl, VALUE_ATTR_KEYS, "value attribute", v_names + [adecl.get("name", "")])
        attrs: list[ValueAttr] = []
        for i, adecl in enumerate(decls):
            where = f"{qname}::{adecl['name']}"
            kind = adecl.get("kind", "field")
            if kind not in VALUE_KINDS:
                self.fail(v_names, f"{where}: unknown kind {kind}")
            attr = ValueAttr(adecl["name"], FIRST_VALUE_ID + i, kind, const=adecl.get("const", False),
                             doc=adecl.get("doc"))
            if kind == "operation":
                attr.args = [(arg["name"], field_type(arg["type"], where)) for arg in adecl.get("args", [])]
                attr.type = field_type(adecl["type"], where) if "type" in adecl else None
            else:
                attr.type = field_type(adecl["type"], where)
                attr.value, attr.of = adecl.get("value"), adecl.get("of")
                if kind == "constant" and attr.value is None:
                    self.fail(v_names, f"{where}: a constant needs a value")
                if kind == "alias" and attr.of not in [f.name for f in attrs if f.kind == "field"]:
                    self.fail(v_names, f"{where}: an alias names an earlier field")
            attrs.append(attr)
        v = Value(ns, decl["name"], attrs, decl.get("hook"), decl.get("form", "framed"),
                  decl.get("settable", True), decl.get("comparison", True), decl.get("value_attr"), decl.get("doc"),
                  decl.get("negation", True))
        if v.form == "bare" and len(v.fields) != 1:
            self.fail(v_names, f"{qname}: a bare text form needs exactly one field")
        if v.hook and v.hook not in [a.name for a in attrs if a.kind == "operation" and not a.args]:
            self.fail(v_names, f"{qname}: the hook {v.hook} is no operation without arguments")
        return v

    def base_of(self, decl: dict, names: list[str]) -> Entity | None:
        base = decl.get("base", ENTITY_BASE)
        if base == ENTITY_BASE:
            return None
        if base not in self.bases:
            self.fail(names, f"{'::'.join(names)}: unknown base {base} (a base is declared earlier, "
                             "imported or described by an [[extern]] table)", key="base")
        return self.bases[base]

    def make_attrs(self, owner: Entity, decls: list[dict], names: list[str], allowed: set[str],
                   what: str) -> list[Attr]:
        # A derived type's own attributes follow its base's, from 386 at the least.
        next_id = max([FIRST_DERIVED_ID] + [a.id + 1 for a in owner.inherited]) if owner.base else FIRST_OWN_ID
        taken = {a.name for a in owner.inherited}
        attrs = []
        for adecl in decls:
            a_names = names + [adecl.get("name", "")]
            where = "::".join(a_names)
            self.check_keys(adecl, allowed, what, a_names)
            if adecl["name"] in taken:
                self.fail(a_names, f"{where}: a second attribute of this name")
            taken.add(adecl["name"])
            vtype = self.load_type(adecl["type"], a_names, "type")
            ktype = self.load_type(adecl["key"], a_names, "key") if "key" in adecl else None
            attr_id = adecl.get("id", next_id)
            if attrs and attr_id <= attrs[-1].id:
                self.fail(a_names, f"{where}: id {attr_id} is not above the previous attribute's", key="id")
            try:
                kind = kinds.choose(adecl.get("kind", "writable"), vtype, ktype)
            except kinds.KindError as e:
                self.fail(a_names, f"{where}: {e}", key="kind" if "kind" in adecl else None)
            attr = Attr(name=adecl["name"], id=attr_id, kind=kind, type=vtype, key=ktype,
                        default=adecl.get("default"), value=adecl.get("value"), hook=adecl.get("hook"),
                        mutable=adecl.get("mutable", False), owner=owner, const=bool(adecl.get("const", False)),
                        override=bool(adecl.get("override", False)), virtual=bool(adecl.get("virtual", True)),
                        doc=adecl.get("doc"))
            if "args" in adecl:
                attr.args = [(d.get("name", ""), self.load_type(d.get("type"), a_names, "args"))
                             for d in self.table_list(adecl, "args", a_names)]
            if kind.flag_sets:
                attr.flags = adecl.get("flags", kind.flag_sets[0])
            if "flags" in adecl and not kind.flag_sets:
                self.fail(a_names, f"{where}: only an operation, children or a child names its flags", key="flags")
            if "flags" in adecl and attr.flags not in kind.flag_sets:
                self.fail(a_names, f"{where}: unknown flags {attr.flags} (one of {', '.join(kind.flag_sets)})",
                          key="flags")
            for key in ("default", "value", "hook"):
                if key in adecl and not isinstance(adecl[key], str):
                    self.fail(a_names, f"{where}: {key} must be a text", key=key)
            problem = kind.check(attr)
            if problem:
                key = next((k for k in ("hook", "value", "default", "key") if k in adecl and k in problem), None)
                self.fail(a_names, f"{where}: {problem}", key=key)
            attrs.append(attr)
            # An operation that redefines one of the base's keeps the base's id; the numbering goes on.
            next_id = max(next_id, attr.id + 1)
        return attrs

    def make_entity(self, ns: str, xdecl: dict, names: list[str]) -> Entity:
        base = self.base_of(xdecl, names)
        streamed = xdecl.get("streamed", True)
        if base and base.streamed and not streamed:
            self.fail(names, f"{'::'.join(names)}: a streamed base makes a streamed type", key="streamed")
        entity = Entity(ns, xdecl["name"], base, [], streamed=streamed, doc=xdecl.get("doc"))
        entity.own = self.make_attrs(entity, self.table_list(xdecl, "attributes", names), names, ATTR_KEYS,
                                     "attribute")
        ctor = xdecl.get("constructor", {"name": "Zun::Name"})
        if not isinstance(ctor, dict):
            self.fail(names, f"{'::'.join(names)}: constructor must map argument names to types", key="constructor")
        entity.ctor_args = [(n, self.load_type(t, names, "constructor")) for n, t in ctor.items()]
        entity.default_collection = xdecl.get("default_collection")
        if entity.default_collection is not None and not isinstance(entity.default_collection, str):
            self.fail(names, f"{'::'.join(names)}: default_collection names an attribute", key="default_collection")
        if entity.streamed:
            if len([a for a in entity.base_streams + entity.attrs if a.streamed]) >= MAX_STREAMED:
                self.fail(names, f"{entity.qname}: more than {MAX_STREAMED - 1} streamed attributes")
            for a in entity.attrs:
                if a.kind.stream is None and a.has_storage:
                    self.fail(names + [a.name], f"{entity.qname}::{a.name}: {a.type.spelling} does not travel on the "
                                                "attribute log (streamed = false keeps the type local)")
        return entity

    def load_extern(self, xdecl: dict) -> str:
        """An entity type declared by a header of its own, described by what a derived type needs of it:
        its attributes (ids, types, kinds, with the pattern's getters and setters), whether it streams."""
        qname = xdecl.get("name", "")
        names = [qname]
        self.check_keys(xdecl, EXTERN_KEYS, "extern", names)
        if "::" not in qname:
            self.fail(names, f"{qname}: an external type is named with its namespace", key="name")
        ns, _, short = qname.rpartition("::")
        entity = Entity(ns, short, self.base_of(xdecl, names), [], streamed=xdecl.get("streamed", True),
                        header=xdecl["header"], external=True,
                        inherits_isNondestructing=bool(xdecl.get("inherits_isNondestructing", False)))
        self.bases[qname] = entity
        entity.own = self.make_attrs(entity, self.table_list(xdecl, "attributes", names), names, EXTERN_ATTR_KEYS,
                                     "extern attribute")
        entity.streams = self.make_attrs(entity, self.table_list(xdecl, "streams", names), names, EXTERN_ATTR_KEYS,
                                         "extern attribute")
        return xdecl["header"]


def load(path: str) -> Unit:
    return Loader(path).load()
