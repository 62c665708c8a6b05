#!/usr/bin/env python3
"""This machine's floor for an install's work, for bench/install.sh (not a test):

  inflate  every entry of ARCHIVE read from memory, inflated and its CRC-32 computed, on two
           threads (largest entries first, each thread taking the next one left), nothing
           written: the wall time of the two threads;
  write    the same uncompressed bytes written into a fresh folder OUT, one file each, with
           one write call per file (every file's bytes already in memory): the wall time.

zlib and the CRC release Python's lock, so the two threads inflate in parallel as the
updater's do. The floor is inflate + write; staging (writing the archive itself), the
file dialog and the window are not in it. Prints "inflate SECONDS" and "write SECONDS"."""
import os
import queue
import shutil
import sys
import threading
import time
import zipfile
import zlib


def main(archive, out):
    with open(archive, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(archive) as z:
        infos = sorted((i for i in z.infolist() if not i.is_dir()), key=lambda i: -i.file_size)
    jobs = queue.Queue()
    for info in infos:
        jobs.put(info)
    contents = {}

    def inflate():
        while True:
            try:
                info = jobs.get_nowait()
            except queue.Empty:
                return
            # The local header: 30 bytes, then the name and the extra field.
            start = info.header_offset
            name_len = int.from_bytes(data[start + 26:start + 28], "little")
            extra_len = int.from_bytes(data[start + 28:start + 30], "little")
            body = memoryview(data)[start + 30 + name_len + extra_len:][:info.compress_size]
            raw = zlib.decompress(body, -15) if info.compress_type == zipfile.ZIP_DEFLATED else bytes(body)
            if zlib.crc32(raw) != info.CRC:
                raise SystemExit(f"CRC mismatch in {info.filename}")
            contents[info.filename] = raw

    start = time.perf_counter()
    threads = [threading.Thread(target=inflate) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    inflated = time.perf_counter() - start
    if len(contents) != len(infos):
        raise SystemExit("an entry was not inflated")

    shutil.rmtree(out, ignore_errors=True)
    folders = {os.path.dirname(os.path.join(out, n)) for n in contents}
    for folder in sorted(folders):
        os.makedirs(folder, exist_ok=True)
    start = time.perf_counter()
    for name, raw in contents.items():
        fd = os.open(os.path.join(out, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, raw)
        os.close(fd)
    written = time.perf_counter() - start
    shutil.rmtree(out, ignore_errors=True)
    print(f"inflate {inflated:.3f}")
    print(f"write {written:.3f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
