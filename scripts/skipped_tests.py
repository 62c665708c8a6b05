#!/usr/bin/env python3
"""The skipped tests of a run, by name: what scripts/test.sh prints at its end.

    skipped_tests.py LANE=JUNIT.xml [LANE=JUNIT.xml ...]

A skipped case passes for googletest and, where others of its program ran, for ctest too;
so each skipped case prints "SKIPPED: <case>: <reason>" (testsupport/gtest_skip_report.cpp
and the scripts that set up fixtures), and a test that ctest counted as skipped (exit 77)
without such a line is listed under its own name. ctest's JUnit reports hold every test's
output when the run keeps passed tests' output whole (--test-output-size-passed).
Prints "skipped tests: N", then one line per skip: lane, ctest test, case, reason.
"""
import re
import sys
import xml.etree.ElementTree as ET

LINE = re.compile(r"^SKIPPED: (.+?): (.*)$", re.MULTILINE)


def skips(junit):
    """(ctest test, case, reason) for every skip in one JUnit report."""
    found = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        test = case.get("name")
        output = case.findtext("system-out") or ""
        lines = [(test, name, reason) for name, reason in LINE.findall(output)]
        counted = case.get("status") == "notrun" and case.find("skipped") is not None
        if counted and not lines:
            last = [line for line in output.splitlines() if line.strip()]
            lines = [(test, test, last[-1].strip() if last else "exit 77, no reason printed")]
        found += lines
    return found


def main(args):
    rows, unread = [], []
    for arg in args:
        lane, _, junit = arg.partition("=")
        try:
            found = skips(junit)
        except (OSError, ET.ParseError) as e:
            unread.append(f"  {lane}: no report to read skips from ({e})")
            continue
        rows += [(lane, *row) for row in found]
    # A case run twice in one lane (a test that got a second try) is one skip.
    rows = list(dict.fromkeys(rows))
    print(f"skipped tests: {len(rows)}")
    for lane, test, name, reason in rows:
        print(f"  {lane}: {test}: {name}: {reason}" if name != test else f"  {lane}: {test}: {reason}")
    print("\n".join(unread), end="\n" if unread else "")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
