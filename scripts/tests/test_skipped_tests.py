#!/usr/bin/env python3
"""scripts/skipped_tests.py against small JUnit reports as ctest writes them: every skip is
listed once by lane, test and case; nothing that ran or was disabled is taken for one."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skipped_tests.py")


def report(cases):
    body = "".join(
        f'<testcase name="{name}" classname="{name}" time="1" status="{status}">'
        + ('<skipped message="SKIP_RETURN_CODE=77"/>' if status == "notrun" else "")
        + f"<system-out>{out}</system-out></testcase>"
        for name, status, out in cases)
    return f'<?xml version="1.0" encoding="UTF-8"?><testsuite name="x" tests="{len(cases)}">{body}</testsuite>'


class SkippedTests(unittest.TestCase):
    def run_on(self, *lanes):
        with tempfile.TemporaryDirectory() as folder:
            args = []
            for i, (lane, cases) in enumerate(lanes):
                path = os.path.join(folder, f"{i}.xml")
                with open(path, "w") as f:
                    f.write(report(cases))
                args.append(f"{lane}={path}")
            return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, check=True).stdout

    def test_each_skip_once_and_nothing_else(self):
        out = self.run_on(
            ("x64", [
                ("window_e2e_tests", "run", "[ RUN ] A.b\nSKIPPED: A.b: wine cannot\n[ OK ] A.c\n"),
                ("shutdown_block_tests", "notrun", "SKIPPED: S.r: no query\n"),
                ("staging_unix_conditions", "notrun", "immutable_folder: ok\nfull_disk: skip: cannot mount\n"),
                ("pe_manifest", "disabled", "Disabled"),
                ("zip_core", "fail", "SKIPPED in a message is no skip line\n"),
            ]),
            ("32-bit wow64", [("zip_extract", "fail", "SKIPPED: Z.d: no BU\n")]),
            ("32-bit wow64", [("zip_extract", "run", "SKIPPED: Z.d: no BU\n")]),  # its second try
        )
        self.assertEqual(out.splitlines(), [
            "skipped tests: 4",
            "  x64: window_e2e_tests: A.b: wine cannot",
            "  x64: shutdown_block_tests: S.r: no query",
            "  x64: staging_unix_conditions: full_disk: skip: cannot mount",
            "  32-bit wow64: zip_extract: Z.d: no BU",
        ])

    def test_a_missing_report_is_named_not_counted(self):
        out = subprocess.run([sys.executable, SCRIPT, "native=/nonexistent/report.xml"], capture_output=True, text=True,
                             check=True).stdout
        self.assertTrue(out.startswith("skipped tests: 0\n  native: no report to read skips from"), out)


if __name__ == "__main__":
    unittest.main()
