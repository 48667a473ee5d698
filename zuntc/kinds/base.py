"""What every attribute kind answers; a kind overrides the parts it has.

Arguments: w, the Writer; x, the entity type being generated (a derived type
generates its base's attributes too, for its tables, observers and stream
adapter); a, the attribute; s, a step of the stream adapter (s.attr is None
for the framework's isNondestructing); bit, the step's dirty bit; kept, the
array of the type's kept attribute descriptors.
"""


class KindError(Exception):
    pass


class StreamSlot:
    """A streamed kind's slot on the stream adapter and its observer's
    forwarding to it; slot_key is the keyed slot's key type, None for a
    slot without a key."""
    slot_key: str | None = None

    def sa_header(self, w, x, s) -> None:
        w(f"virtual void on{s.cap}({self._slot_param()});")

    def observer_header(self, w, x, s) -> None:
        w(f"void on{s.cap}({self._slot_param()}) override;")

    def observer_source(self, w, x, s) -> None:
        # A qualified call: the adapter's own slot, not whatever overrides it.
        arg = "key" if self.slot_key else ""
        w(f"void {x.name}::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::on{s.cap}({self._slot_param()}) {{",
          f"  if (ZunNboAttrLogSa* sa = zunOwner()) sa->ZunNboAttrLogSa::on{s.cap}({arg});",
          "}")

    def _slot_param(self) -> str:
        return f"{self.slot_key} key" if self.slot_key else ""


class Kind:
    name = ""
    has_storage = False
    stream: str | None = None  # how the attribute log carries it: "scalar", "text", "collection" or None
    reg_kind = ""  # Zun::RegKind
    row_kind = ""  # Zun::AttrKind of the generic interface
    hooks: tuple[str, ...] = ()  # the hook names a declaration may give
    instantiating = False  # its members are entities the owner makes, each streamed through its own adapter
    # The framework's flag sets (Zun::attrFlags) a declaration may register it with, the default first; none:
    # the registration gives its kind's.
    flag_sets: tuple[str, ...] = ()

    def check(self, a) -> str | None:
        """Why the declaration of a is not one of this kind, or None."""
        if a.hook is not None and a.hook not in self.hooks:
            allowed = f" (only {', '.join(self.hooks)})" if self.hooks else ""
            return f"unknown hook {a.hook} for a {self.name} attribute{allowed}"
        return None

    # The entity class.
    def slots(self, a) -> list[str]:
        """The observer's notification operations for a, in slot order."""
        return []

    def header(self, w, x, a) -> None:
        """a's public members in its own type's class: plain reads inline, mutators declared."""

    def private_header(self, w, x, a) -> None:
        """a's private members (hand-written hooks)."""

    def source(self, w, x, a) -> None:
        """The out-of-line definitions of a's mutators and notification walks."""

    def storage(self, a) -> str | None:
        """The C++ type of a's field, when it has one."""
        return None

    def init(self, a) -> str | None:
        """a's member initialiser in the constructor."""
        return None

    def values(self, w, x, a) -> None:
        """Namespace-level data the type's source needs for a (ahead of its tables)."""

    # The generic interface.
    def gi_row(self, x, a) -> str:
        raise NotImplementedError

    def gi_header(self, w, x, a) -> None:
        """X::GenericIf_'s members for a."""

    def gi_source(self, w, x, a) -> None:
        pass

    def gi_collection_row(self, x, a) -> list[str]:
        return []

    def gi_adapter_header(self, w, x, a) -> None:
        """The generic interface's observing adapter's slots for a."""

    def gi_adapter_source(self, w, x, a) -> None:
        pass

    # The stream adapter.
    def sa_header(self, w, x, s) -> None:
        pass

    def sa_members(self, w, x, s) -> None:
        pass

    def observer_header(self, w, x, s) -> None:
        pass

    def observer_source(self, w, x, s) -> None:
        pass

    def flowout_header(self, w, x, s, bit) -> None:
        pass

    def flowout_source(self, w, x, s, bit) -> None:
        pass

    def flowout_private(self, w, x, s) -> None:
        pass

    def flowout_pending(self, s) -> str | None:
        """A condition under which the flow-out still has something of s to send, beyond its bit."""
        return None

    def step_row(self, s) -> str:
        raise NotImplementedError

    def sa_source(self, w, x, s, bit, kept) -> None:
        pass

    def apply_case(self, x, s) -> list[str]:
        raise NotImplementedError

    def attr_log_line(self, x, a) -> list[str]:
        """An instantiating kind's case in its owner's type object's childAttrLogIs."""
        raise NotImplementedError
