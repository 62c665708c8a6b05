#!/usr/bin/env python3
"""Writes the seeds that lead each fuzz target straight to each of its checks.

A short fuzz run on every test pass only finds a regression at once if some seed already
reaches the check it breaks: each seed here is the smallest input that the code under test
refuses today and that a check of the target traps on the day the code accepts it. The
files are committed; run this again only after changing it:

    python3 fuzz/make_seeds.py          (writes fuzz/corpus/zip/*.bin, fuzz/corpus/pe_image/*.bin)
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TIME, DOS_DATE = (10 << 11) | (20 << 5) | 15, (42 << 9) | (11 << 5) | 17


def raw_deflate(data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def archive(entries):
    """entries: dicts with name (bytes), content (bytes) and optional deflate, crc, size
    (the declared ones), extra (the local header's extra field) and local (the index of an
    earlier entry whose local header this one's central header points at)."""
    body, central, offsets = b"", b"", []
    for e in entries:
        content = e["content"]
        data = raw_deflate(content) if e.get("deflate") else content
        method = 8 if e.get("deflate") else 0
        crc = e.get("crc", zlib.crc32(content))
        size = e.get("size", len(content))
        extra = e.get("extra", b"")
        fields = (20, 0x0800, method, DOS_TIME, DOS_DATE, crc, len(data), size, len(e["name"]))
        if "local" in e:
            offset = offsets[e["local"]]
        else:
            offset = len(body)
            body += struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, len(extra)) + e["name"] + extra + data
        offsets.append(offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, *fields, 0, 0, 0, 0, 0x20, offset) + e["name"]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return body + central + end


def zip_seeds():
    hello = b"hello, world, hello, world\n"
    return {
        # One entry per kind of name that must never become a path: SafeRelativePath refuses
        # every one, and the name check traps on any it lets through.
        "bad_names.bin": archive(
            [{"name": n, "content": b"x"} for n in (
                b"../up.txt", b"a/../../up.txt", b"./here.txt", b"/etc/passwd", b"\\root.txt", b"C:/drive.txt",
                b"file.txt:stream", b"a//b.txt", b"dots.", b"space ", b"NUL.txt", b"locales/com1.pak",
                b"Con", b"lpt\xc2\xb9", b"tab\there")]),
        # Two central headers sharing one local header: the reader refuses the overlap, and
        # the bounds check traps if it ever takes both.
        "overlap.bin": archive([{"name": b"a.txt", "content": hello}, {"name": b"a.txt", "content": hello, "local": 0}]),
        # Content that inflates whole but disagrees with its header: a CRC-32 off by one
        # (stored and Deflate), a size one too large and one too small with the CRC of the
        # real content. Each read is refused; the content check traps on one that succeeds.
        "wrong_crc_or_size.bin": archive([
            {"name": b"stored_crc.txt", "content": hello, "crc": zlib.crc32(hello) ^ 1},
            {"name": b"deflate_crc.txt", "content": hello, "deflate": True, "crc": zlib.crc32(hello) ^ 1},
            {"name": b"longer.txt", "content": hello, "deflate": True, "size": len(hello) + 1},
            {"name": b"shorter.txt", "content": hello, "deflate": True, "size": len(hello) - 1},
        ]),
        # A folder entry with content: refused as a whole archive.
        "folder_with_data.bin": archive([{"name": b"dir/", "content": hello}]),
        # A local header with an extra field (a time stamp) of its own: the data starts after
        # it, where the placement check looks for it.
        "local_extra.bin": archive([{"name": b"stamped.txt", "content": hello, "deflate": True,
                                     "extra": struct.pack("<HHBI", 0x5455, 5, 1, 1668680430)}]),
    }


def pe(machine=0x14C, magic=0x10B, version=(107, 1, 11, 0), sections=2):
    """A PE image of headers and one resource section whose bytes hold a version block's
    fixed part; a first section that does not hold the resource directory precedes it."""
    lfanew, optional_size, section_raw, rsrc_rva = 0x40, 0xE0, 0x200, 0x2000
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", lfanew)
    file_header = struct.pack("<4sHHIIIHH", b"PE\0\0", machine, sections, 0, 0, 0, optional_size, 0x0102)
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<II", optional, 112, rsrc_rva, 0x100)  # data directory 2: the resources
    table = b""
    if sections == 2:
        table += struct.pack("<8sIIIIIIHHI", b".text", 0x100, 0x1000, 0x100, section_raw + 0x100, 0, 0, 0, 0, 0x60000020)
    table += struct.pack("<8sIIIIIIHHI", b".rsrc", 0x100, rsrc_rva, 0x100, section_raw, 0, 0, 0, 0, 0x40000040)
    headers = dos + file_header + bytes(optional) + table
    rsrc = bytearray(0x100)
    major, minor, build, revision = version
    struct.pack_into("<IIII", rsrc, 0x40, 0xFEEF04BD, 0x10000, major << 16 | minor, build << 16 | revision)
    text = bytes(0x100) if sections == 2 else b""
    return headers.ljust(section_raw, b"\0") + bytes(rsrc) + text


def pe_seeds():
    return {
        "pe32_x86_version.bin": pe(),
        "pe32plus_x64.bin": pe(machine=0x8664, magic=0x20B),
        "pe32_arm.bin": pe(machine=0x1C0),
        # The resource directory's address in no section: a version block elsewhere is not it.
        "rsrc_unmapped.bin": pe(sections=1)[:0x40 + 4 + 20 + 112] + struct.pack("<I", 0x9000) + pe(sections=1)[0x40 + 4 + 20 + 116:],
        "not_pe.bin": b"MZ" + bytes(62),
    }


def main():
    for folder, seeds in (("zip", zip_seeds()), ("pe_image", pe_seeds())):
        os.makedirs(os.path.join(HERE, "corpus", folder), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(HERE, "corpus", folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
