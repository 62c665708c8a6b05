#!/usr/bin/env python3
"""The extractor killed at each phase, as abruptly as a crash: zip_kill_driver.exe runs one
extraction under wine and stops at a precise instant (while the journal is written, while
an entry is half written on either writing thread, with an entry's backup made and its new
file not yet renamed in, while backups are deleted); this script then kills its wine
process with SIGKILL and looks at the folder:

- at that instant, and after every kill, every entry's name holds the earlier file or
  the new one, whole, or nothing when it had no earlier file; the host and the user's
  files (among them "notes.ardvane-new" and "backup.ardvane-old") are as they were;
- the next run finishes: exactly the archive's files in place, new, no temporaries, no
  journal; or, when it is refused before placing (a target held open), the earlier
  runtime is whole again, every entry as it was before the killed run.

libcef.dll is large enough (4 MiB) to go to the second writer, with the small files its
share of the content still holds; icudtl.dat (3 MiB) is written on the calling thread. The
driver says which thread it stopped on, and each case checks it.

  kill_harness.py <zip_kill_driver.exe> <scripts/wine-run>"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

BIG = "libcef.dll"
ENTRIES = ["chrome_elf.dll", "d3dcompiler_47.dll", "icudtl.dat", BIG, "locales/de.pak",
           "locales/en-US.pak", "resources.pak", "Sollix.exe"]
EARLIER = {n: f"earlier {n}".encode() for n in ENTRIES if n != "resources.pak"}  # one entry is new
NEW = {n: (f"new {n} ".encode() * 40) for n in ENTRIES}
NEW[BIG] = bytes(range(256)) * (4 << 12)  # 4 MiB: the second writer's
NEW["icudtl.dat"] = bytes((i * 7919 >> 3) & 0xFF for i in range(3 << 20))  # three chunks, on the calling thread
JOURNAL = "ardvane-update.ardvane-journal"
USER = {"Quillmere.exe": b"host", "notes.ardvane-new": b"the user's notes",
        "backup.ardvane-old": b"the user's backup", "locales/own.txt": b"the user's own"}


def make_archive(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ENTRIES:
            info = zipfile.ZipInfo(name, date_time=(2022, 11, 17, 10, 20, 30))
            info.create_system = 0  # MS-DOS
            info.external_attr = 0x20
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, NEW[name])


def make_installation(folder):
    os.makedirs(os.path.join(folder, "locales"))
    for name, content in list(EARLIER.items()) + list(USER.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def listing(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            if n.endswith(".ardvane-lock"):
                continue  # the killed run's lock, deleted as its handle goes: no file of the installation
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return files


def entry_of(name):
    """The entry a temporary or backup belongs to: "<entry>.<run>.ardvane-new" or -old."""
    return name[:-12].rsplit(".", 1)[0]


def describe(files):
    """One word per file: what it is."""
    out = []
    for name, content in sorted(files.items()):
        if name in NEW and content == NEW[name]:
            what = "new"
        elif name in EARLIER and content == EARLIER[name]:
            what = "earlier"
        elif name in USER and content == USER[name]:
            what = "user's"
        elif name == JOURNAL + ".ardvane-new":
            what = f"journal's temporary ({len(content)} bytes)"
        elif name.endswith(".ardvane-new"):
            what = "temporary" + (" (whole)" if content == NEW.get(entry_of(name)) else " (partial)")
        elif name.endswith(".ardvane-old"):
            what = "backup" + (" (earlier)" if content == EARLIER.get(entry_of(name)) else " (other)")
        elif name.endswith(".ardvane-journal"):
            what = "journal"
        else:
            what = "UNKNOWN"
        out.append(f"{name}: {what}")
    return out


def whole_at_every_name(files):
    """Problems: an entry's name missing or holding neither file, a user file changed."""
    problems = []
    for name in ENTRIES:
        content = files.get(name)
        if content is None and name in EARLIER:
            problems.append(f"{name} is missing")
        elif content is not None and content not in (EARLIER.get(name), NEW[name]):
            problems.append(f"{name} is neither the earlier file nor the new one")
    problems += [f"user file {n} changed" for n, c in USER.items() if files.get(n) != c]
    return problems


def win(path):
    return "Z:" + path.replace("/", "\\")


class Driver:
    def __init__(self, driver, wine_run, archive, folder):
        self.command = [wine_run, driver, win(archive), win(folder) + "\\"]

    def run(self, *options):
        """Runs to the end: (exit code, output, seconds)."""
        start = time.monotonic()
        done = subprocess.run(self.command + list(options), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
        return done.returncode, done.stdout.decode(errors="replace").strip(), time.monotonic() - start

    def run_and_kill(self, *options):
        """Runs until the driver says it stopped, then SIGKILLs its wine process: seconds."""
        start = time.monotonic()
        process = subprocess.Popen(self.command + list(options), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = process.stdout.readline().decode(errors="replace").strip()
        if not line.startswith("stopped on the "):
            process.wait(timeout=60)
            raise RuntimeError(f"the driver did not stop: {line!r}")
        for pid in [process.pid] + descendants(process.pid):
            if "zip_kill_driver" in cmdline(pid):
                os.kill(pid, signal.SIGKILL)
        process.wait(timeout=60)
        process.stdout.close()
        return time.monotonic() - start, line[len("stopped on the "):]


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


# (what, where the run is killed, the thread it stops on, what the next run does:
# "finish" or "refused")
CALLER, SECOND = "calling thread", "second writer"
CASES = [
    ("killed as the journal is begun (its temporary empty)", ("journal-begun", JOURNAL), CALLER, "finish"),
    ("killed with the journal whole under its temporary name", ("journal-written", JOURNAL), CALLER, "finish"),
    ("killed while the second writer is in libcef.dll (the calling thread going on)", ("write", BIG), SECOND, "finish"),
    ("killed while the calling thread is in icudtl.dat (the second writer going on)", ("write", "icudtl.dat"), CALLER, "finish"),
    ("killed with libcef.dll whole on the second writer, its small files to come", ("written", BIG), SECOND, "finish"),
    ("killed while placing (en-US.pak backed up, not renamed in)", ("place", "locales\\en-US.pak"), CALLER, "finish"),
    ("killed while placing a file that had no earlier one", ("place", "resources.pak"), CALLER, "finish"),
    ("killed while committing (some backups deleted)", ("commit", BIG), CALLER, "finish"),
    ("killed while placing, next run refused by a held target", ("place", "locales\\de.pak"), CALLER, "refused"),
]


def run_case(driver_exe, wine_run, work, what, stop, thread, then):
    folder = os.path.join(work, "Quillmere")
    archive = os.path.join(work, "107.1.11.zip")
    make_archive(archive)
    make_installation(folder)
    driver = Driver(driver_exe, wine_run, archive, folder)
    failures = []
    seconds, stopped_on = driver.run_and_kill(stop[0], stop[1])
    if stopped_on != thread:
        failures.append(f"stopped on the {stopped_on}, expected the {thread}")
    after_kill = listing(folder)
    print(f"\n{what}: killed on the {stopped_on} after {seconds:.1f} s; the folder then held:")
    print("    " + "\n    ".join(describe(after_kill)))
    failures += [f"after the kill: {p}" for p in whole_at_every_name(after_kill)]

    if then == "refused":
        code, output, seconds = driver.run("hold", win(os.path.join(folder, "Sollix.exe")))
        print(f"  next run, Sollix.exe held open: exit {code} after {seconds:.1f} s: {output}")
        after = listing(folder)
        expected = {**EARLIER, **USER}
        if code != 1:
            failures.append(f"the held run exited {code}, expected a refusal")
        if after != expected:
            failures.append("the refused run did not leave the earlier runtime whole: " + ", ".join(describe(after)))
    code, output, seconds = driver.run()
    print(f"  next run: exit {code} after {seconds:.1f} s: {output}")
    after = listing(folder)
    if code != 0 or after != {**NEW, **USER}:
        failures.append(f"the next run did not finish cleanly (exit {code}): " + ", ".join(describe(after)))
    return failures


def main():
    driver_exe, wine_run = sys.argv[1], sys.argv[2]
    failures = []
    start = time.monotonic()
    for what, stop, thread, then in CASES:
        with tempfile.TemporaryDirectory(prefix="ardvane-kill-") as work:
            failures += [f"{what}: {f}" for f in run_case(driver_exe, wine_run, work, what, stop, thread, then)]
    print(f"\n{len(CASES)} kills in {time.monotonic() - start:.1f} s")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
