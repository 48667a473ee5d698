"""One generator piece per attribute kind.

The model picks an attribute's piece once, from its declaration (the kind it
names and its value type); the emitters then ask the piece for each part of
the generated pattern instead of testing kinds themselves: scalar, text,
constant, collection, operation, reference and references, children and
child. Another kind is a new module here with a class deriving
kinds.base.Kind, and one line in choose().
"""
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

# The kinds a declaration may name; "writable" is a scalar or a text, by its value type.
DECLARED = ("writable", "constant", "collection", "operation", "children", "child", "reference", "references")


def choose(declared: str, value_type, key_type) -> Kind:
    if declared == "writable":
        if key_type is not None:
            raise KindError("only a collection has a key type")
        return Text(value_type.spelling) if value_type.is_text else Scalar(value_type)
    if declared == "constant":
        if key_type is not None:
            raise KindError("only a collection has a key type")
        return Constant()
    if declared == "collection":
        if key_type is None:
            raise KindError("a collection needs a key type")
        return Collection()
    if declared == "operation":
        if key_type is not None:
            raise KindError("only a collection has a key type")
        return Operation()
    if declared == "children":
        return Children()
    if declared == "child":
        return Child()
    if declared == "reference":
        if value_type.entity is None or key_type is not None:
            raise KindError("a reference names an entity type and has no key")
        return Reference()
    if declared == "references":
        if value_type.entity is None or key_type is None or key_type.spelling != "Zun::Name":
            raise KindError("references name an entity type, keyed by Zun::Name")
        return References()
    raise KindError(f"unknown kind {declared} (one of {', '.join(DECLARED)})")


# The framework's isNondestructing, which every streamed type's adapter carries as its first step.
ISNONDESTRUCTING = Scalar()
