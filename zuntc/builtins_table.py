"""The one table of built-in attribute types.

Each built-in type says how C++ spells it, how a setter takes it, its
default, whether it is a text, and how a scalar of it travels on the
attribute log (the AttrApply reader's suffix; None: an entity attribute of
it is not streamed). The type object of a built-in type is
Zun::Builtin<T>::_fwkType(). Value types' fields take the VALUE_FIELD ones.
"""
from dataclasses import dataclass


@dataclass(frozen=True)
class Builtin:
    cpp: str
    param: str
    default: str | None
    text: bool = False
    log: str | None = None
    announced: str | None = None  # the type's name in an announced argument list, when not its spelling


BUILTINS = {
    "bool": Builtin("bool", "bool", "false", log="Bool"),
    "unsigned": Builtin("unsigned", "unsigned", "0", log="U32"),
    "U8": Builtin("Zun::U8", "Zun::U8", "0", log="U8"),
    "double": Builtin("double", "double const&", "0.0", log="Double"),
    "Zun::String8": Builtin("Zun::String8", "Zun::String8", None, text=True, announced="Zun::String"),
    "Zun::Name": Builtin("Zun::Name", "Zun::Name", None, text=True),
    "int": Builtin("int", "int", "0"),
    "U16": Builtin("Zun::U16", "Zun::U16", "0"),
    "U32": Builtin("Zun::U32", "Zun::U32", "0"),
    # An operation's result when it has none; its type object is that of void*.
    "void": Builtin("void", "void", None, announced="void*"),
}

# The types a value type's data field, argument or result may have.
VALUE_FIELD = ("Zun::String8", "int", "bool", "U16", "U32")


def type_fn(b: Builtin) -> str:
    """The type object's singleton operation."""
    return f"Zun::Builtin<{'void*' if b.cpp == 'void' else b.cpp}>::_fwkType"
