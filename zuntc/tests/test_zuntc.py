#!/usr/bin/env python3
"""The type compiler against its golden files.

- golden/: the header and source generated from the test unit's declaration
  files (Shapes.toml, Ovals.toml, Rings.toml): a change to generated code shows
  as a diff of these files.
- errors/: one bad declaration per file; errors/expected.txt holds the message
  the compiler gives for each, file and line included.

After an intended change, refresh both and review the diff:

    python3 zuntc/tests/test_zuntc.py --refresh
"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import zuntc  # noqa: E402

UNITS = ["Shapes", "Ovals", "Rings", "Gadgets"]
ERRORS = os.path.join(HERE, "errors")
EXPECTED_ERRORS = os.path.join(ERRORS, "expected.txt")


def generate(unit: str, out: str) -> dict[str, str]:
    """The compiler's outputs for unit, by golden file name."""
    files = {f"{unit}.h": os.path.join(out, f"{unit}.h"), f"{unit}.gen.cpp": os.path.join(out, f"{unit}.gen.cpp")}
    # Relative paths: the messages and banners do not depend on where the tree lies.
    cwd = os.getcwd()
    os.chdir(HERE)
    try:
        assert zuntc.main([f"{unit}.toml", "--header", files[f"{unit}.h"], "--source", files[f"{unit}.gen.cpp"],
                           "--include", f"zuntc-test/{unit}.h"]) == 0
    finally:
        os.chdir(cwd)
    texts = {}
    for name, path in files.items():
        with open(path) as f:
            texts[name] = f.read()
    return texts


def error_of(case: str) -> str:
    """What the compiler says of errors/<case>, one line."""
    err = io.StringIO()
    cwd = os.getcwd()
    os.chdir(HERE)
    try:
        with tempfile.TemporaryDirectory() as out, contextlib.redirect_stderr(err):
            code = zuntc.main([f"errors/{case}", "--header", os.path.join(out, "h"), "--source",
                               os.path.join(out, "c"), "--include", "x.h"])
            written = os.listdir(out)
    finally:
        os.chdir(cwd)
    assert code == 1, f"{case}: accepted"
    assert not written, f"{case}: wrote {written}"
    return err.getvalue().strip()


def error_cases() -> list[str]:
    return sorted(f for f in os.listdir(ERRORS) if f.endswith(".toml"))


def all_errors() -> str:
    return "".join(f"{case}: {error_of(case)}\n" for case in error_cases())


class Golden(unittest.TestCase):
    def test_generated_output_is_the_golden_output(self):
        with tempfile.TemporaryDirectory() as out:
            for unit in UNITS:
                for name, text in generate(unit, out).items():
                    with self.subTest(file=name), open(os.path.join(HERE, "golden", name)) as f:
                        self.assertEqual(text, f.read(), f"{name} differs from golden/{name}: see --refresh")

    def test_error_messages_are_the_golden_ones(self):
        with open(EXPECTED_ERRORS) as f:
            expected = f.read().splitlines()
        actual = all_errors().splitlines()
        self.assertEqual(actual, expected)

    def test_namespaces_are_the_units_own(self):
        # What the library's export list is made of: the namespaces a unit declares, not those it imports.
        for unit, expected in (("Shapes", "Shapes"), ("Ovals", "Ovals")):
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(zuntc.main([os.path.join(HERE, f"{unit}.toml"), "--namespaces"]), 0)
            self.assertEqual(out.getvalue().strip(), expected)

    def test_every_message_names_its_file_and_a_line(self):
        for case in error_cases():
            with self.subTest(case=case):
                self.assertRegex(error_of(case), rf"^errors/{case}:[1-9][0-9]*: ")


def refresh() -> None:
    with tempfile.TemporaryDirectory() as out:
        for unit in UNITS:
            for name, text in generate(unit, out).items():
                with open(os.path.join(HERE, "golden", name), "w") as f:
                    f.write(text)
    with open(EXPECTED_ERRORS, "w") as f:
        f.write(all_errors())


if __name__ == "__main__":
    if sys.argv[1:] == ["--refresh"]:
        refresh()
    else:
        unittest.main()
