#!/usr/bin/env python3
"""Ends a 32-bit wine program that hangs in the emulator: scripts/wine-run runs it beside
the program it starts where 32-bit code runs under qemu.

    idle_watch.py PID LIMIT OUTPUT...

Under qemu-i386 a wine program now and then stops for good in the middle of a case: a thread
waits for its server's reply that never comes, and nothing runs any more (seen in tests that
only read files; the same program passes on the next try). Waiting for the test's own limit
then costs ten minutes or more. The program counts as hung when, for LIMIT seconds, neither
its processes nor any wine process of its prefix started after it (what it started, and the
services started for it) used the processor, and none of its OUTPUT files grew. No test
sleeps that long: a program that waits for another one waits for a process counted here.
Then the program and what it started are ended (not the services started for it, which
the next test in the prefix uses), and a line says so; scripts/emulator_deaths.py
takes that line as the emulator's death, so the test gets another try, and only if no
case had failed before. The prefix's server and the services that ran before the
program are left alone."""
import os
import signal
import sys
import time

# The exit status after ending a hung program: wine-run then has the prefix made anew before
# the next test in it (a hang has left a whole prefix's programs hanging after it).
HUNG = 3
PERIOD = float(os.environ.get("IDLE_WATCH_PERIOD", "5"))  # seconds between looks; the tests shorten it


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()  # from field 3 (state) on


def prefix_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"WINEPREFIX="):
                    return item[len(b"WINEPREFIX="):]
    except OSError:
        pass
    return None


def watched(program, since, prefix):
    """(pid, processor ticks, whether it is the program's own) of the program, its
    descendants and its prefix's wine processes started since it, but the prefix's server."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                table[int(name)] = stat_fields(int(name))
            except OSError:
                continue  # ended meanwhile
    parent = {pid: int(fields[1]) for pid, fields in table.items()}

    def descends(pid):
        while pid > 1:
            if pid == program:
                return True
            pid = parent.get(pid, 0)
        return False

    found = []
    for pid, fields in table.items():
        own = descends(pid)
        if own or (int(fields[19]) >= since and prefix_of(pid) == prefix and wine_process(pid)):
            found.append((pid, int(fields[11]) + int(fields[12]), own))
    return sorted(found)


def wine_process(pid):
    """A Windows program of the prefix: wine's loader, native or under qemu (not its server,
    and not the tools around the program: wine-run's copies of its output, this watch)."""
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return False
    return "qemu-i386" in exe or (exe.startswith("/usr/lib/wine/") and "wineserver" not in exe)


def servers(prefix):
    """The wine servers of `prefix` (one, unless a stale one lingers)."""
    found = []
    for name in os.listdir("/proc"):
        try:
            if name.isdigit() and "wineserver" in os.readlink(f"/proc/{name}/exe") and prefix_of(int(name)) == prefix:
                found.append(int(name))
        except OSError:
            continue
    return found


def running(pid):
    try:
        return stat_fields(pid)[0] != "Z"  # a zombie has ended; its parent just has not seen it yet
    except OSError:
        return False


def describe(pid):
    """Where each thread of `pid` waits, for whoever reads why it hung: the kernel's wait
    channel and the system call it is in (its number, then its first argument, for a read
    the descriptor, and what that descriptor is)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            name = f.read().replace(b"\0", b" ").replace(b"\n", b" ").decode(errors="replace").strip()[:100]
        lines = [f"wine-run: process {pid}: {name}"]
        for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            task = f"/proc/{pid}/task/{tid}"
            with open(f"{task}/wchan") as f:
                wchan = f.read().strip()
            with open(f"{task}/syscall") as f:
                call = f.read().split()[:2]
            with open(f"{task}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            target = ""
            if len(call) == 2 and call[0] in ("0", "3", "7", "232", "270", "271"):  # read, close, poll, epoll_wait, pselect, ppoll
                try:
                    target = " " + os.readlink(f"/proc/{pid}/fd/{int(call[1], 16)}")
                except (OSError, ValueError):
                    pass
            lines.append(f"wine-run:   thread {tid}: {state} in {wchan or '-'}, system call {' '.join(call)}{target}")
        print("\n".join(lines), file=sys.stderr, flush=True)
    except OSError:
        pass


def sizes(paths):
    return [os.path.getsize(p) if os.path.exists(p) else -1 for p in paths]


def main(argv):
    program, limit, outputs = int(argv[1]), float(argv[2]), argv[3:]
    try:
        since = int(stat_fields(program)[19])
    except OSError:
        return 0
    prefix = prefix_of(program) or os.environ.get("WINEPREFIX", "").encode()
    last, quiet = None, 0.0
    while running(program):
        time.sleep(PERIOD)
        try:
            now = (watched(program, since, prefix), sizes(outputs))
        except OSError:
            continue  # a process ended while it was read: that is activity
        quiet = quiet + PERIOD if now == last else 0.0
        last = now
        if quiet >= limit:
            print(f"wine-run: no process of the program used the processor and no output came for {limit:.0f} s: "
                  "taken for hung in the emulator and ended", file=sys.stderr, flush=True)
            for pid in servers(prefix):
                describe(pid)
            for pid, _, own in now[0]:
                describe(pid)
                if not own:
                    continue  # the prefix's services, started on demand, serve the next test too
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            return HUNG
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
