#!/usr/bin/env python3
"""lane32_run (scripts/lane32_run.sh) with a stand-in ctest whose tries end as a table says:
a test struck by the emulator gets further tries, on slots marked to be made anew, up to the
limit, with only the struck tests selected; a real failure stands at once, and so does one
in a later try or a death in the last."""
import os
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

# The stand-in ctest: its Nth call ends as the Nth word of $TRIES (pass, death or fail) for
# the test zip_extract.1, writes that JUnit report where asked, and notes its arguments.
FAKE_CTEST = r"""#!/usr/bin/env python3
import os, sys, xml.etree.ElementTree as ET
calls = os.path.join(os.environ["FAKE_DIR"], "calls")
with open(calls, "a") as f: f.write(" ".join(sys.argv[1:]) + "\n")
n = sum(1 for _ in open(calls))
outcome = os.environ["TRIES"].split()[n - 1]
report = sys.argv[sys.argv.index("--output-junit") + 1]
out = {"pass": "[ RUN      ] A.B\n[       OK ] A.B (1 ms)\n",
       "death": "[ RUN      ] A.B\nqemu: uncaught target signal 11 (Segmentation fault) - core dumped\n",
       "fail": "[ RUN      ] A.B\nx.cpp(1): error: no\n[  FAILED  ] A.B (1 ms)\n"}[outcome]
suite = ET.Element("testsuite")
case = ET.SubElement(suite, "testcase", name="zip_extract.1", classname="zip_extract.1",
                     status="run" if outcome == "pass" else "failed")
if outcome != "pass": ET.SubElement(case, "failure", message="Failed")
ET.SubElement(case, "system-out").text = out
ET.ElementTree(suite).write(report, encoding="UTF-8", xml_declaration=True)
sys.exit(0 if outcome == "pass" else 8)
"""

RUN = r"""set -euo pipefail
shopt -s inherit_errexit
now() { date +%s.%N; }
since() { echo 0; }
whole_output=()
source "$root/scripts/lane32_run.sh"
lane32_run part -L win32_prefix
"""


def lane32(tries):
    """Runs lane32_run over two slots; returns (status, further tries, ctest's argument lines,
    slots marked for their remake, the reports written)."""
    with tempfile.TemporaryDirectory() as folder:
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        ctest = os.path.join(bin_dir, "ctest")
        with open(ctest, "w") as f:
            f.write(FAKE_CTEST)
        os.chmod(ctest, os.stat(ctest).st_mode | stat.S_IEXEC)
        slots = os.path.join(folder, "slots")
        for k in ("0", "1"):
            os.makedirs(os.path.join(slots, k))
        build = os.path.join(folder, "build")
        testing = os.path.join(build, "win32", "Testing")
        os.makedirs(testing)
        env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"], "FAKE_DIR": folder, "TRIES": tries,
               "root": ROOT, "build": build, "ARDVANE_WINE_SLOTS": slots, "WINEARCH": "win32", "WINEPREFIX": folder}
        env.pop("ARDVANE_LANE32_TRIES", None)
        done = subprocess.run(["bash", "-c", RUN], env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        with open(os.path.join(testing, "lane32-part.result")) as f:
            status, retried = f.read().split("\n")[:2]
        with open(os.path.join(folder, "calls")) as f:
            calls = f.read().splitlines()
        marked = sorted(k for k in ("0", "1") if os.path.exists(os.path.join(slots, k, "remake")))
        reports = sorted(n for n in os.listdir(testing) if n.endswith(".xml"))
        return int(status), retried.split(), calls, marked, reports


class Lane32Tries(unittest.TestCase):
    CASES = [
        # (what happens, the tries' ends, status, further tries, ctest runs, slots remade)
        ("passes at once", "pass", 0, 0, 1, []),
        ("struck once, then passes", "death pass", 0, 1, 2, ["0", "1"]),
        ("struck twice in a row, then passes", "death death pass", 0, 2, 3, ["0", "1"]),
        ("struck in every try", "death death death", 1, 2, 3, ["0", "1"]),
        ("a real failure", "fail", 1, 0, 1, []),
        ("struck, then a real failure", "death fail", 1, 1, 2, ["0", "1"]),
    ]

    def test_tries(self):
        for what, tries, status, further, runs, remade in self.CASES:
            with self.subTest(what):
                got_status, retried, calls, marked, reports = lane32(tries)
                self.assertEqual(got_status, status)
                self.assertEqual(len(retried), further)
                self.assertEqual(len(calls), runs)
                self.assertEqual(marked, remade)
                self.assertEqual(len(reports), runs, "a report for every try")
                self.assertIn("-L win32_prefix", calls[0])
                for later in calls[1:]:
                    self.assertIn("-R ^(zip_extract\\.1)$", later, "a further try selects the struck tests only")


if __name__ == "__main__":
    unittest.main()
