#!/usr/bin/env python3
"""Lists the tests a CTest run skipped, with the reason each gave, from the run's JUnit report.

    skipped_tests.py REPORT.xml

Exits 1 when a test skipped, 0 when none did.
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output: str) -> str:
    """GoogleTest's skip message: the lines between "<file>:<line>: Skipped" and "[  SKIPPED ]"."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                message.append(rest.strip())
            return " ".join(m for m in message if m) or "no reason given"
    return "did not run"


def main(argv: list[str]) -> int:
    skipped = []
    for case in ElementTree.parse(argv[1]).getroot().iter("testcase"):
        if case.get("status") == "notrun":
            skipped.append((case.get("name"), reason(case.findtext("system-out") or "")))
    for name, why in skipped:
        print(f"  {name}: {why}")
    return 1 if skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
