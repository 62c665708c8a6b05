#!/usr/bin/env python3
"""idle_watch.py on Unix processes standing in for a wine program: one that stopped for good
(and the process it waits for) is ended with the line the retry rule knows; one that works
or writes is left to finish."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.path.join(HERE, "..", "idle_watch.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import emulator_deaths  # noqa: E402


def watch(program_script, limit, beside=None):
    """Starts the program (and `beside`, a busy process that is not the program's, started
    after it as wine-run's own helpers are), watches it with period 0.5 s; returns (its exit
    status, watcher's stderr, seconds, watcher's exit status)."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out")
        start = time.monotonic()
        prefix = {**os.environ, "WINEPREFIX": os.path.join(folder, "prefix")}  # both in one prefix, as under wine-run
        with open(out, "w") as sink:
            program = subprocess.Popen(["bash", "-c", program_script], stdout=sink, start_new_session=True, env=prefix)
            other = subprocess.Popen(["bash", "-c", beside], env=prefix) if beside else None
            try:
                watcher = subprocess.run([sys.executable, WATCH, str(program.pid), str(limit), out], capture_output=True,
                                         text=True, env={**os.environ, "IDLE_WATCH_PERIOD": "0.5"}, timeout=60)
            finally:
                if other:
                    other.kill()
                    other.wait()
            status = program.wait(timeout=10)
        return status, watcher.stderr, time.monotonic() - start, watcher.returncode


def ended_within(pid, seconds):
    """Whether the process is gone (or a zombie nobody reaped yet) within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.1)
    return False


class IdleWatch(unittest.TestCase):
    def test_a_program_that_stopped_is_ended_with_the_line_that_earns_the_retry(self):
        # the program waits for a child that waits too: neither runs any more
        # and a process started after it that is no wine program and not its own (as
        # wine-run's copies of the output are) counts for nothing, however busy
        with tempfile.TemporaryDirectory() as folder:
            child_pid = os.path.join(folder, "child")
            status, said, took, verdict = watch(f"sleep 300 & echo $! >{child_pid}; wait", 3, beside="while :; do :; done")
            with open(child_pid) as f:
                child = int(f.read())
        self.assertEqual(status, -9)
        self.assertLess(took, 30)
        self.assertEqual(verdict, 3, "wine-run has the prefix made anew after this status")
        line, *described = said.strip().splitlines()
        self.assertRegex(line, r"no output came for 3 s: taken for hung in the emulator and ended")
        self.assertEqual(emulator_deaths.death_kind(line), emulator_deaths.ENDS)
        # where each of its threads waited, for whoever reads why it hung: the child's sleep
        self.assertTrue(any(re.search(rf"thread {child}: S in \S+, system call 230 ", d) for d in described), said)
        self.assertTrue(ended_within(child, 10), "the process it waited for is ended too")

    def test_programs_that_work_or_write_are_left_alone(self):
        for what, script in [
            ("writes a line a second", "for i in 1 2 3 4 5 6; do echo $i; sleep 1; done"),
            ("its child computes while it waits", "bash -c 'end=$((SECONDS+6)); while ((SECONDS<end)); do :; done' & wait"),
        ]:
            with self.subTest(what):
                status, said, _, verdict = watch(script, 3)
                self.assertEqual((status, said, verdict), (0, "", 0), "ended, though busy for twice the limit")


if __name__ == "__main__":
    unittest.main()
