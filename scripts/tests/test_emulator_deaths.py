#!/usr/bin/env python3
"""emulator_deaths.py on small ctest JUnit reports: which failed tests of the 32-bit lane
get their second try, and the line it names for each."""
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "emulator_deaths.py")

QEMU = "qemu: uncaught target signal 11 (Segmentation fault) - core dumped"
NO_DISPLAY = "0024:err:winediag:nulldrv_CreateWindow Application tried to create a window, but no driver could be loaded."
CLIENT = "wine client error:2c: read: Bad file descriptor"
HUNG = ("wine-run: no process of the program used the processor and no output came for 120 s: "
        "taken for hung in the emulator and ended")
UPDATER_HUNG = ("uidriver: Ardvane.exe (process 412) taken for hung in the emulator: "
                "no answer and no processor time for 60 s")
ILLEGAL = "wine: Unhandled illegal instruction at address 00482898 (thread 0128), starting debugger..."
SIGNAL = "wine-run: the emulator ended with signal 11"
SMASHED = "*** stack smashing detected ***: terminated"
START = "[==========] Running 2 tests from 1 test suite.\n[----------] 2 tests from Extract\n"


def run(report_cases, *options):
    """Writes a report as ctest does (the output in system-out, a failed test with an empty
    failure) and returns the script's stdout and stderr lines."""
    suite = ET.Element("testsuite", name="lane32")
    for name, status, output in report_cases:
        case = ET.SubElement(suite, "testcase", name=name, classname=name, status=status)
        if status == "fail":
            ET.SubElement(case, "failure", message="")
        ET.SubElement(case, "system-out").text = output
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.xml")
        ET.ElementTree(suite).write(path, encoding="UTF-8", xml_declaration=True)
        done = subprocess.run([sys.executable, SCRIPT, *options, path], capture_output=True, text=True, check=True)
    return done.stdout.splitlines(), done.stderr.splitlines()


# (what the output shows, the failed test's output, the line that earns the retry or None)
CASES = [
    ("the emulator ended the program in its first case", START + "[ RUN      ] Extract.One\n" + QEMU + "\n", QEMU),
    ("the emulator ended the program after a passed case",
     START + "[ RUN      ] Extract.One\n[       OK ] Extract.One (9 ms)\n[ RUN      ] Extract.Two\n" + QEMU + "\n", QEMU),
    ("the emulator died as the program exited, after every case passed",
     START + "[ RUN      ] Extract.One\n[       OK ] Extract.One (9 ms)\n[  PASSED  ] 1 test.\n" + QEMU + "\n", QEMU),
    ("a real failure, then the program crashed in the next case",
     START + "[ RUN      ] Extract.One\nzip_extract_test.cpp(40): error: Value of: written\n"
     "[  FAILED  ] Extract.One (20 ms)\n[ RUN      ] Extract.Two\n" + QEMU + "\n", None),
    ("a death the program outlived, and every case passed",
     START + "[ RUN      ] Extract.One\n" + QEMU + "\n[       OK ] Extract.One (9 ms)\n"
     "[ RUN      ] Extract.Two\n[       OK ] Extract.Two (9 ms)\n[  PASSED  ] 2 tests.\n", None),
    ("a death the program outlived, then the case failed",
     START + "[ RUN      ] Extract.One\n" + QEMU + "\n[  FAILED  ] Extract.One (900 ms)\n"
     "[ RUN      ] Extract.Two\n[       OK ] Extract.Two (9 ms)\n", None),
    ("the display lost in a case that then failed, the program going on",
     START + "[ RUN      ] Box.Shows\n" + NO_DISPLAY + "\nbox_test.cpp(12): error: no box\n[  FAILED  ] Box.Shows (1000 ms)\n"
     "[ RUN      ] Box.Closes\n[  FAILED  ] Box.Closes (1000 ms)\n", NO_DISPLAY),
    ("the display line in a case that passed, a real failure in the next",
     START + "[ RUN      ] Box.Hidden\n" + NO_DISPLAY + "\n[       OK ] Box.Hidden (5 ms)\n"
     "[ RUN      ] Box.Shows\nbox_test.cpp(12): error: wrong text\n[  FAILED  ] Box.Shows (5 ms)\n", None),
    ("a real failure, then the display line in a later case that failed too",
     START + "[ RUN      ] Box.Text\nbox_test.cpp(30): error: wrong text\n[  FAILED  ] Box.Text (5 ms)\n"
     "[ RUN      ] Box.Shows\n" + NO_DISPLAY + "\n[  FAILED  ] Box.Shows (1000 ms)\n", None),
    ("the display lost and the case hung until ctest's limit", START + "[ RUN      ] Box.Shows\n" + NO_DISPLAY + "\n", NO_DISPLAY),
    ("wine's server link broke in a case that failed, the program going on",
     START + "[ RUN      ] Install.Copy\n" + CLIENT + "\n[  FAILED  ] Install.Copy (50 ms)\n"
     "[ RUN      ] Install.Undo\n[       OK ] Install.Undo (9 ms)\n", CLIENT),
    ("the program hung in its first case and was ended", START + "[ RUN      ] Log.Planted\n" + HUNG + "\n", HUNG),
    ("a real failure, then the program hung in the next case",
     START + "[ RUN      ] Log.One\n[  FAILED  ] Log.One (9 ms)\n[ RUN      ] Log.Two\n" + HUNG + "\n", None),
    ("the updater hung under a window test, which ended itself",
     START + "[ RUN      ] Install.Twice\n[       OK ] Install.Twice (900 ms)\n[ RUN      ] Install.Again\n" + UPDATER_HUNG + "\n",
     UPDATER_HUNG),
    ("a real failure, then the updater hung in the next case",
     START + "[ RUN      ] Install.Twice\ninstall_tests.cpp(82): error: wrong box\n[  FAILED  ] Install.Twice (900 ms)\n"
     "[ RUN      ] Install.Again\n" + UPDATER_HUNG + "\n", None),
    ("the updater's line, but the test program went on and failed",
     START + "[ RUN      ] Install.Twice\n" + UPDATER_HUNG + "\n[  FAILED  ] Install.Twice (60000 ms)\n", None),
    ("qemu decoded an instruction wrongly in a case",
     START + "[ RUN      ] Aliases.Short\n[       OK ] Aliases.Short (9 ms)\n[ RUN      ] Aliases.Old\n" + ILLEGAL + "\n", ILLEGAL),
    ("qemu itself killed by a signal, said by wine-run", START + "[ RUN      ] Aliases.Refused\n" + SIGNAL + "\n", SIGNAL),
    ("the Unix side's stack check ended the program in a case",
     START + "[ RUN      ] Extract.One\n[       OK ] Extract.One (9 ms)\n[ RUN      ] Extract.Kinds\n" + SMASHED + "\n", SMASHED),
    ("a real failure, then qemu killed by a signal",
     START + "[ RUN      ] Aliases.Short\n[  FAILED  ] Aliases.Short (9 ms)\n[ RUN      ] Aliases.Old\n" + SIGNAL + "\n", None),
    ("a death in a program that is not a googletest one", "extracting...\n" + QEMU + "\n", QEMU),
    ("a failure with no death line", START + "[ RUN      ] Extract.One\n[  FAILED  ] Extract.One (9 ms)\n", None),
]


class SecondTry(unittest.TestCase):
    def test_each_failed_output(self):
        for what, output, line in CASES:
            with self.subTest(what):
                names, notes = run([("zip_extract", "fail", output)])
                if line is None:
                    self.assertEqual((names, notes), ([], []))
                else:
                    self.assertEqual((names, notes), (["zip_extract"], [f"emulator_deaths: zip_extract: {line}"]))

    def test_one_report_of_many_tests(self):
        by_what = {what: output for what, output, _ in CASES}
        report = [
            ("zip_extract", "fail", by_what["the emulator ended the program after a passed case"]),
            ("window_e2e_tests", "fail", by_what["the display line in a case that passed, a real failure in the next"]),
            ("zip_alias", "run", START + "[ RUN      ] Alias.Short\n" + QEMU + "\n"),  # passed: no retry needed
            ("install_e2e.Copy", "fail", by_what["a real failure, then the program crashed in the next case"]),
            ("install_progress_e2e", "fail", by_what["the display lost in a case that then failed, the program going on"]),
        ]
        names, notes = run(report)
        self.assertEqual(names, ["zip_extract", "install_progress_e2e"])
        self.assertEqual(notes, [f"emulator_deaths: zip_extract: {QEMU}", f"emulator_deaths: install_progress_e2e: {NO_DISPLAY}"])
        names, notes = run(report, "--failed")
        self.assertEqual(names, ["zip_extract", "window_e2e_tests", "install_e2e.Copy", "install_progress_e2e"])
        self.assertEqual(notes, [])


if __name__ == "__main__":
    unittest.main()
