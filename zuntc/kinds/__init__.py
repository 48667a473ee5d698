"""One generator piece per attribute kind.

The model picks an attribute's piece once, from its declaration (the kind it
names and its value type); the emitters then ask the piece for each part of
the generated pattern instead of testing kinds themselves: scalar, text,
constant, collection, operation, reference and references, children and
child. Another kind is a new module here with a class deriving
kinds.base.Kind, and its row in DECLARED.
"""
from dataclasses import dataclass
from typing import Callable

from kinds.base import Kind, KindError
from kinds.collection import Collection
from kinds.child import Child
from kinds.children import Children
from kinds.constant import Constant
from kinds.operation import Operation
from kinds.reference import Reference, References
from kinds.scalar import Scalar
from kinds.text import Text

__all__ = ["Kind", "KindError", "choose", "ISNONDESTRUCTING"]

# What a declared kind asks of the key type.
NO_KEY, KEYED, NAME_KEYED, ANY_KEY = "no key", "keyed", "keyed by Zun::Name", "any key"
_KEY_HOLDS = {
    NO_KEY: lambda k: k is None,
    KEYED: lambda k: k is not None,
    NAME_KEYED: lambda k: k is not None and k.spelling == "Zun::Name",
    ANY_KEY: lambda k: True,
}
_ONLY_COLLECTIONS = "only a collection has a key type"


@dataclass(frozen=True)
class Declared:
    piece: Callable  # the kind's piece, from the value type
    key: str  # what the key type must be
    entity: bool  # the value type must be an entity type
    problem: str | None  # what the declaration is told when either does not hold


# The kinds a declaration may name; "writable" is a scalar or a text, by its value type. Children and a
# child check their types themselves (Kind.check).
DECLARED = {
    "writable": Declared(lambda v: Text(v.spelling) if v.is_text else Scalar(v), NO_KEY, False, _ONLY_COLLECTIONS),
    "constant": Declared(lambda v: Constant(), NO_KEY, False, _ONLY_COLLECTIONS),
    "collection": Declared(lambda v: Collection(), KEYED, False, "a collection needs a key type"),
    "operation": Declared(lambda v: Operation(), NO_KEY, False, _ONLY_COLLECTIONS),
    "children": Declared(lambda v: Children(), ANY_KEY, False, None),
    "child": Declared(lambda v: Child(), ANY_KEY, False, None),
    "reference": Declared(lambda v: Reference(), NO_KEY, True, "a reference names an entity type and has no key"),
    "references": Declared(lambda v: References(), NAME_KEYED, True,
                           "references name an entity type, keyed by Zun::Name"),
}


def choose(declared: str, value_type, key_type) -> Kind:
    if declared not in DECLARED:
        raise KindError(f"unknown kind {declared} (one of {', '.join(DECLARED)})")
    d = DECLARED[declared]
    if not _KEY_HOLDS[d.key](key_type) or (d.entity and value_type.entity is None):
        raise KindError(d.problem)
    return d.piece(value_type)


# The framework's isNondestructing, which every streamed type's adapter carries as its first step.
ISNONDESTRUCTING = Scalar()
