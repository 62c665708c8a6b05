#!/usr/bin/env python3
"""The version block of the updater (or of its deployment program, --deploy): the facts every
build carries, and the stand-in mark (VS_FF_SPECIALBUILD and a SpecialBuild text) exactly when
the payload is the stand-in.

    version_block.py EXE stand-in|real [--deploy] [--runtime-library LIBCEF_DLL]

--runtime-library: the stand-in runtime library must carry the same mark."""
import argparse
import sys

import pefile

VS_FF_SPECIALBUILD = 0x20
FIXED = {  # field: value, as every build has them
    "Signature": 0xFEEF04BD,
    "FileVersionMS": 0x10000, "FileVersionLS": 0,
    "ProductVersionMS": 0x10000, "ProductVersionLS": 0,
    "FileFlagsMask": 0x3F,
    "FileOS": 0x4,    # VOS__WINDOWS32
    "FileType": 0x1,  # VFT_APP
    "FileSubtype": 0,
}
STRINGS = {
    "FileDescription": "Ardvane", "FileVersion": "1.0.0.0", "InternalName": "Ardvane",
    "OriginalFilename": "Ardvane.exe", "ProductName": "Ardvane", "ProductVersion": "1.0.0.0",
}
DEPLOY_STRINGS = dict(STRINGS, FileDescription="Ardvane unattended deployment", InternalName="ArdvaneDeploy",
                      OriginalFilename="ArdvaneDeploy.exe")
STAND_IN_TEXT = "Stand-in browser runtime, not the real one: not for release"


def read(path):
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0]
    tables, translations = [], []
    for info in pe.FileInfo[0] if hasattr(pe, "FileInfo") else []:
        if info.Key == b"StringFileInfo":
            tables += [(t.LangID, {k.decode(): v.decode() for k, v in t.entries.items()}) for t in info.StringTable]
        elif info.Key == b"VarFileInfo":
            translations += [v for var in info.Var for v in var.entry.values()]
    return fixed, tables, translations


def check_updater(exe, stand_in, strings=STRINGS):
    fixed, tables, translations = read(exe)
    problems = [f"{field} is {getattr(fixed, field):#x}, expected {want:#x}"
                for field, want in FIXED.items() if getattr(fixed, field) != want]
    want_flags = VS_FF_SPECIALBUILD if stand_in else 0
    if fixed.FileFlags != want_flags:
        problems.append(f"FileFlags is {fixed.FileFlags:#x}, expected {want_flags:#x}")
    want_strings = dict(strings, **({"SpecialBuild": STAND_IN_TEXT} if stand_in else {}))
    if tables != [(b"040904E4", want_strings)]:
        problems.append(f"string table is {tables}, expected 040904E4 {want_strings}")
    if translations != ["0x0409 0x04e4"]:
        problems.append(f"translations are {translations}, expected US English, code page 1252")
    return problems


def check_runtime_library(dll):
    fixed, tables, _ = read(dll)
    strings = tables[0][1] if tables else {}
    if not fixed.FileFlags & VS_FF_SPECIALBUILD or strings.get("SpecialBuild") != STAND_IN_TEXT:
        return [f"{dll}: the stand-in runtime library is not marked (flags {fixed.FileFlags:#x}, {strings})"]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("kind", choices=["stand-in", "real"])
    parser.add_argument("--runtime-library")
    parser.add_argument("--deploy", action="store_true")
    args = parser.parse_args()
    problems = check_updater(args.exe, args.kind == "stand-in", DEPLOY_STRINGS if args.deploy else STRINGS)
    if args.runtime_library:
        problems += check_runtime_library(args.runtime_library)
    for p in problems:
        print(f"{args.exe}: {p}", file=sys.stderr)
    if not problems:
        print(f"{args.exe}: version block as expected for a {args.kind} build")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
