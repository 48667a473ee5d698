"""Small helpers for writing C++ text."""


class Writer:
    """Collects lines; `with w.block("namespace X {", "}"):` indents the body."""

    def __init__(self) -> None:
        self.lines: list[str] = []
        self.depth = 0

    def __call__(self, *lines: str) -> None:
        for text in lines:
            for line in text.split("\n"):
                self.lines.append(("  " * self.depth + line) if line else "")

    def block(self, opening: str, closing: str = "};", indent: bool = True):
        writer = self

        class Block:
            def __enter__(self):
                writer(opening)
                if indent:
                    writer.depth += 1

            def __exit__(self, *exc):
                if indent:
                    writer.depth -= 1
                writer(closing)

        return Block()

    def text(self) -> str:
        return "\n".join(self.lines) + "\n"


def namespace(w: Writer, name: str):
    return w.block(f"namespace {name} {{", f"}}  // namespace {name}", indent=False)


def doc(w: Writer, text: str | None) -> None:
    """A declaration's description as comment lines before what it describes."""
    if text:
        w(*[f"// {line}".rstrip() for line in text.strip().splitlines()])


def string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def public(w: Writer) -> None:
    w.depth -= 1
    w(" public:")
    w.depth += 1


def private(w: Writer) -> None:
    w.depth -= 1
    w(" private:")
    w.depth += 1
