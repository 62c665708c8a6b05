#!/usr/bin/env python3
"""Writes the archive the progress test installs: large enough that an install takes
several seconds under wine, in entries of a few MiB so that both the bar and the name
move. Half of each file is incompressible, half text, so the reader inflates real Deflate
data and writes it at the disk's pace. Same bytes on every run.

usage: make_payload.py OUT.zip MEBIBYTES [ENTRY_MEBIBYTES]

Entries of 4 MiB (the default) reach the second writer; smaller ones keep the install on
one thread (the deployment test's, under WOW64)."""
import random
import sys
import zipfile

ENTRY_MIB = 4


def main():
    out, mebibytes = sys.argv[1], int(sys.argv[2])
    entry_mib = int(sys.argv[3]) if len(sys.argv) > 3 else ENTRY_MIB
    rng = random.Random(20221107)
    text = b"".join(b"line %06d of the progress test's payload\r\n" % i for i in range(25000))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for index in range(max(1, mebibytes // entry_mib)):
            half = entry_mib << 19
            data = rng.randbytes(half) + (text * 2)[:half]
            name = "locales/file%02d.pak" % index if index % 3 == 0 else "file%02d.bin" % index
            info = zipfile.ZipInfo(name, date_time=(2022, 11, 7, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
