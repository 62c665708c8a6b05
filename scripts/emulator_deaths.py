#!/usr/bin/env python3
"""Reads ctest's JUnit report of the 32-bit lane and prints the failed tests that get
another try (one name a line), each because the emulator or wine itself struck its program;
for each, the line that showed it goes to stderr. With --failed, prints every failed test
instead.

    emulator_deaths.py [--failed] REPORT.xml

The messages below are the ones qemu-i386 user emulation and wine print when they die under
it, whatever the program does. A message alone does not clear the program, though: a crash
of our own 32-bit code under qemu ends in the same "uncaught target signal", and a wine
diagnosis in one case says nothing about a real failure in another. So a message earns
another try only if no case had failed before it, and only if the program went no further
than the message lets it (ENDS and ONE_CASE below). A test program that is not a googletest
one prints neither failures nor progress, so for it the message alone still decides."""
import re
import sys
import xml.etree.ElementTree as ET

# Kills the whole program: nothing of googletest may come after it. If something does, the
# program outlived the message, which then came from another process (a program the test
# started, one of wine's services), and whatever failed the test stands.
ENDS = "ends"
# Takes down one part of the program, which goes on with its other cases: the first case to
# end after the message must have failed; a case that passes through it shows the message
# was harmless there, so a later failure is the program's own.
ONE_CASE = "one case"

DEATHS = [
    (ENDS, r"qemu: uncaught target signal"),  # qemu exits with the guest's fatal signal
    # qemu itself killed by a signal, said by scripts/wine-run (qemu says nothing then)
    (ENDS, r"wine-run: the emulator ended with signal \d+"),
    # qemu decoding a plain instruction wrongly (seen at a `mov` in googletest's own code);
    # our code holds no instruction a processor refuses
    (ENDS, r"Unhandled illegal instruction at address"),
    # glibc's stack check in wine's Unix side, or qemu's own (our Windows code is built
    # without a stack protector, so it never says this)
    (ENDS, r"\*\*\* stack smashing detected \*\*\*"),
    (ENDS, r"libgcc_s\.so\.1 must be installed for pthread_exit to work"),  # glibc then aborts
    # glibc's assert, so one in wine's own code (a mingw assert of ours says "Assertion failed:")
    (ENDS, r"Assertion `[^']*' failed"),
    # a 32-bit program that stopped for good in the emulator, ended by scripts/idle_watch.py
    (ENDS, r"wine-run: .* taken for hung in the emulator and ended"),
    # the updater a window test drives, stopped for good in the emulator and ended with the
    # test program by uidriver (testsupport/uidriver/hang_watch.h)
    (ENDS, r"uidriver: .* \(process \d+\) taken for hung in the emulator:"),
    # wine ends only the thread whose link to its server broke
    (ONE_CASE, r"wine client error:"),
    # A 32-bit program under qemu now and then cannot load wine's display driver, so its
    # windows and boxes are never made (seen once, every box of one test in a row, ~1 s each).
    # Wine says so once, at the first window, and the program goes on without them.
    (ONE_CASE, r"Application tried to create a window, but no driver could be loaded"),
]
DEATH = [(kind, re.compile(pattern)) for kind, pattern in DEATHS]
# googletest's progress and verdict lines: "[ RUN      ]", "[  FAILED  ]", "[==========]"...
GTEST = re.compile(r"\[ *(RUN|OK|FAILED|SKIPPED|PASSED|=+|-+) *\]")


def gtest_mark(line):
    match = GTEST.match(line)
    return match.group(1) if match else None


def death_kind(line):
    return next((kind for kind, pattern in DEATH if pattern.search(line)), None)


def retry_line(output):
    """The line that earns a failed test another try, or None."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if gtest_mark(line) == "FAILED":
            return None  # a death after the program's own failure may be its consequence
        kind = death_kind(line)
        if kind is None:
            continue
        after = [mark for mark in map(gtest_mark, lines[i + 1:]) if mark]
        if not after:
            return line.strip()
        if kind == ONE_CASE:
            verdict = next((mark for mark in after if mark in ("OK", "FAILED", "SKIPPED", "PASSED")), None)
            if verdict == "FAILED":
                return line.strip()
    return None


def main(argv):
    failed_only = argv[:1] == ["--failed"]
    report = ET.parse(argv[-1]).getroot()
    for case in report.iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        name = case.get("name")
        if failed_only:
            print(name)
            continue
        output = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        line = retry_line(output)
        if line is not None:
            print(name)
            print(f"emulator_deaths: {name}: {line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
