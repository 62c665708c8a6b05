#!/usr/bin/env python3
"""Reads ctest's JUnit report of the 32-bit lane and prints the failed tests whose output
shows that the emulator or wine itself died, or that wine could not reach the display
(one name a line): those, and only those, get their second try. With --failed, prints
every failed test instead.

    emulator_deaths.py [--failed] REPORT.xml

The messages are the ones qemu-i386 user emulation and wine print when they die under it,
whatever the program does; a failure of the program itself shows none of them."""
import re
import sys
import xml.etree.ElementTree as ET

DEATHS = [
    r"qemu: uncaught target signal",                                   # qemu: the guest crashed inside qemu
    r"libgcc_s\.so\.1 must be installed for pthread_exit to work",      # wine's thread exit under qemu
    r"wine client error:",                                              # wine's client/server link broke
    r"Assertion `[^']*' failed",                                        # an assertion in wine's own code
    r"Application tried to create a window, but no driver could be loaded",  # wine lost the display:
    # a 32-bit program under qemu now and then cannot load wine's display driver, so its
    # windows and boxes are never made (seen once, every box of one test in a row, ~1 s each)
]
DEATH = re.compile("|".join(f"(?:{d})" for d in DEATHS))


def main(argv):
    failed_only = argv[:1] == ["--failed"]
    report = ET.parse(argv[-1]).getroot()
    for case in report.iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        if failed_only or DEATH.search(output):
            print(case.get("name"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
