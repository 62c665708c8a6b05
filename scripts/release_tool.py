#!/usr/bin/env python3
"""The checks and the packaging step of scripts/release.sh. Each needs only the built files,
so it can run (and be tested) without the real browser runtime.

    release_tool.py check-runtime RUNTIME_DIR
        refuses a runtime folder whose libcef.dll is the generated stand-in
    release_tool.py check-updater ARDVANE_EXE
        refuses an updater built with the stand-in runtime (special-build mark)
    release_tool.py package --ardvane EXE --deploy EXE --sollix EXE --out DIR
        writes DIR with the three programs, SHA256SUMS and RELEASE.txt

Refusals and errors are one line on stderr, exit status 1."""
import argparse
import hashlib
import io
import pathlib
import shutil
import struct
import sys
import tempfile
import zipfile

import pefile

RT_RCDATA = 10
PAYLOAD_RESOURCE = "CHROME_ZIP_FILES"
HELPER = "Sollix.exe"
RUNTIME_LIBRARY = "libcef.dll"
VS_FF_SPECIALBUILD = 0x20
FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
RESOURCE_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]
SECURITY_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]  # the Authenticode signature


class Refused(Exception):
    pass


def runtime_version(data):
    """The file version in the version block's fixed part, found the way the packer finds it
    (its signature, 4-aligned, in the resource section), or None."""
    pe = pefile.PE(data=data, fast_load=True)
    rsrc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[RESOURCE_DIRECTORY]
    section = pe.get_section_by_rva(rsrc.VirtualAddress) if rsrc.Size else None
    if section is None:
        return None
    start = section.PointerToRawData
    end = min(len(data), start + section.SizeOfRawData)
    at = data.find(FIXED_INFO_SIGNATURE, start, end)
    while at >= 0 and (at - start) % 4:
        at = data.find(FIXED_INFO_SIGNATURE, at + 1, end)
    if at < 0 or at + 16 > end:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF


def is_stand_in(data):
    """Whether the version block, read through the resource tree, has the special-build flag.
    (A search for the block's signature could hit the updater's embedded archive instead.)"""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories([RESOURCE_DIRECTORY])
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return False
    fixed = pe.VS_FIXEDFILEINFO[0]
    return bool(fixed.FileFlags & fixed.FileFlagsMask & VS_FF_SPECIALBUILD)


def runtime_library_in(folder):
    for candidate in (folder / "Release" / RUNTIME_LIBRARY, folder / RUNTIME_LIBRARY):
        if candidate.is_file():
            return candidate
    raise Refused(f"{folder}: no {RUNTIME_LIBRARY} (neither in Release/ nor at the top): not a browser runtime folder")


def check_runtime(folder):
    library = runtime_library_in(pathlib.Path(folder))
    if is_stand_in(library.read_bytes()):
        raise Refused(f"{library} is the generated STAND-IN runtime library, not the real browser runtime: "
                      "a release must be built from the real runtime 107.1.11")


def check_updater(exe):
    if is_stand_in(pathlib.Path(exe).read_bytes()):
        raise Refused(f"{exe} carries the STAND-IN browser runtime (its version block is marked as a special "
                      "build): a release must be built from the real runtime 107.1.11")


def embedded_archive(exe):
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([RESOURCE_DIRECTORY])
    types = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for rtype in types:
        if rtype.id != RT_RCDATA:
            continue
        for named in rtype.directory.entries:
            if named.name is not None and str(named.name) == PAYLOAD_RESOURCE:
                d = named.directory.entries[0].data.struct
                return pe.get_data(d.OffsetToData, d.Size)
    raise Refused(f"{exe}: no payload archive (RCDATA {PAYLOAD_RESOURCE})")


def is_signed(exe):
    pe = pefile.PE(exe, fast_load=True)
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY].Size > 0


def describe(ardvane, deploy, sollix):
    """The release note's lines; refuses a set whose parts do not belong together."""
    archive = embedded_archive(ardvane)
    if embedded_archive(deploy) != archive:
        raise Refused(f"{deploy} does not carry the same payload archive as {ardvane}")
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        names = z.namelist()
        if HELPER not in names or z.read(HELPER) != sollix.read_bytes():
            raise Refused(f"{sollix} is not the helper packed into {ardvane}'s payload archive "
                          "(a helper signed or rebuilt after packing?)")
        version = runtime_version(z.read(RUNTIME_LIBRARY)) if RUNTIME_LIBRARY in names else None
    if version is None:
        raise Refused(f"{ardvane}: the payload's {RUNTIME_LIBRARY} has no version block")
    signed = {program.name: is_signed(program) for program in (ardvane, deploy, sollix)}
    if len(set(signed.values())) != 1:
        raise Refused("only some of the programs are signed: " +
                      ", ".join(f"{name} {'signed' if s else 'unsigned'}" for name, s in signed.items()))
    return [
        f"Browser runtime: {'.'.join(map(str, version[:3]))} ({RUNTIME_LIBRARY} file version "
        f"{'.'.join(map(str, version))})",
        f"Payload archive: {len(archive):,} bytes, {len(names)} entries",
        "Signed: " + ("yes (Authenticode, SHA-256), all three programs" if all(signed.values()) else "no"),
    ]


def package(ardvane, deploy, sollix, out):
    """Writes the release folder next to `out` first and swaps it in at the end, so a refused
    or failed packaging leaves no half-written release."""
    ardvane, deploy, sollix, out = pathlib.Path(ardvane), pathlib.Path(deploy), pathlib.Path(sollix), pathlib.Path(out)
    check_updater(ardvane)
    check_updater(deploy)
    lines = describe(ardvane, deploy, sollix)
    out.parent.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix=out.name + ".", dir=out.parent))
    try:
        sums = []
        for program in (ardvane, deploy, sollix):
            shutil.copyfile(program, work / program.name)
            sums.append(f"{hashlib.sha256(program.read_bytes()).hexdigest()}  {program.name}\n")
        (work / "SHA256SUMS").write_text("".join(sums))
        (work / "RELEASE.txt").write_text("Ardvane (updater), ArdvaneDeploy (unattended deployment) and Sollix (browser helper)\n" + "\n".join(lines) + "\n")
        if out.exists():
            shutil.rmtree(out)
        work.rename(out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"release written to {out}:", *lines, sep="\n  ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("check-runtime").add_argument("folder")
    commands.add_parser("check-updater").add_argument("exe")
    pack = commands.add_parser("package")
    pack.add_argument("--ardvane", required=True)
    pack.add_argument("--deploy", required=True)
    pack.add_argument("--sollix", required=True)
    pack.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        if args.command == "check-runtime":
            check_runtime(args.folder)
        elif args.command == "check-updater":
            check_updater(args.exe)
        else:
            package(args.ardvane, args.deploy, args.sollix, args.out)
    except Refused as e:
        print(f"release: refused: {e}", file=sys.stderr)
        return 1
    except (OSError, pefile.PEFormatError, zipfile.BadZipFile) as e:
        print(f"release: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
