#!/usr/bin/env python3
"""Staging failures that need the Unix side to set up, run against a copy of the staging
test program (its --stage-once mode calls UnloadFiles and exits 0 on true, 1 on false).

- A folder the updater cannot write to. Wine runs as root here and ignores a read-only
  attribute on a folder, so the folder is made immutable (chattr +i), which stops root too.
- A full disk: a small tmpfs holding the program and a filler file that takes every free
  block, so the create succeeds and the write runs out of space.

Exit 77 (skipped) when this machine cannot mount or cannot chattr: a case that did not
run is reported as a skip, even when the other one passed (the output names which)."""
import os
import shutil
import subprocess
import sys
import tempfile

STAGED = "107.1.11.zip"


def stage(wine_run, exe):
    return subprocess.run([wine_run, exe, "--stage-once"], cwd=os.path.dirname(exe),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120).returncode


def immutable_folder(program, wine_run, work):
    folder = os.path.join(work, "immutable")
    os.mkdir(folder)
    exe = shutil.copy(program, os.path.join(folder, "stager.exe"))
    if subprocess.run(["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode != 0:
        return "skip: chattr +i is not available"
    try:
        code = stage(wine_run, exe)
    finally:
        subprocess.run(["chattr", "-i", folder])
    if code != 1:
        return f"fail: staging into an immutable folder exited {code}, expected 1 (false)"
    if os.path.exists(os.path.join(folder, STAGED)):
        return "fail: a staged file appeared in the immutable folder"
    return "ok"


def full_disk(program, wine_run, work):
    mount = os.path.join(work, "small")
    os.mkdir(mount)
    size = os.path.getsize(program) + 4 * 1024 * 1024
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return "skip: cannot mount a tmpfs"
    try:
        exe = shutil.copy(program, os.path.join(mount, "stager.exe"))
        with open(os.path.join(mount, "filler"), "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 4096)
            except OSError:
                pass
        code = stage(wine_run, exe)
        leftover = os.path.exists(os.path.join(mount, STAGED))
    finally:
        subprocess.run(["umount", mount])
    if code != 1:
        return f"fail: staging onto a full disk exited {code}, expected 1 (false)"
    if leftover:
        return "fail: a partly written staged archive was left behind"
    return "ok"


def main():
    program, wine_run = sys.argv[1], sys.argv[2]
    results = {}
    with tempfile.TemporaryDirectory(prefix="ardvane-staging-") as work:
        for case in (immutable_folder, full_disk):
            results[case.__name__] = case(program, wine_run, work)
    for name, result in results.items():
        print(f"{name}: {result}")
        if result.startswith("skip: "):
            print(f"SKIPPED: staging_unix_conditions.{name}: {result[len('skip: '):]}")
    if any(r.startswith("fail") for r in results.values()):
        return 1
    return 77 if any(r.startswith("skip") for r in results.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
