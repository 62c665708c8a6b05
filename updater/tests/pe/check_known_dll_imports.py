#!/usr/bin/python3
"""Checks that every DLL an executable imports (statically or delay-loaded) is one the loader
never looks for beside the program: one of the system's known DLLs on every Windows from
Vista to 10, or an exception listed below with its reason.

    check_known_dll_imports.py EXE...
    check_known_dll_imports.py --expect PROBLEM... -- EXE   passes when exactly these problems
                                                            are found (the check's own test)

The programs run elevated or as SYSTEM from folders others can write to (Downloads, a
deployment share). The loader resolves the imports before any code of the program runs,
and takes a DLL that is not a known one from the program's folder first: a planted copy
of it would run with the program's rights. Any other DLL is loaded at run time by the full
path of the system folder (common/win/dll_search.h, win::SystemFunction).
"""
import pefile

import pe_check

from check_manifest import manifest_of

# HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs as Vista has it, less
# what later versions dropped (lpk, usp10, urlmon, wininet, iertutil), and less those not
# known everywhere from Vista on (psapi came with Windows 7). The loader maps these from the
# system's own sections, whatever lies beside the program.
KNOWN_DLLS = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll",
}

COMMON_CONTROLS_6 = b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'


def common_controls_6(pe_path):
    manifest = manifest_of(pe_path) or b""
    return COMMON_CONTROLS_6 in b" ".join(manifest.split())


# Exceptions: DLL -> (the reason, a test of the executable that the reason holds for it).
EXCEPTIONS = {
    # Mapped into every process by the kernel before the loader itself runs.
    "ntdll.dll": ("the kernel maps it into every process first", lambda path: True),
    # Version 6 is what the program imports (TaskDialogIndirect exists nowhere else): the
    # manifest's dependency on it sends the loader to WinSxS by the activation context,
    # before and instead of any search. Without that dependency it would be searched for.
    "comctl32.dll": ("version 6 through the manifest's side-by-side dependency", common_controls_6),
}


def imported_dlls(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    return sorted({entry.dll.decode().lower() for entry in entries})


def problems(path):
    for dll in imported_dlls(path):
        if dll in KNOWN_DLLS:
            continue
        if dll in EXCEPTIONS:
            reason, holds = EXCEPTIONS[dll]
            if not holds(path):
                yield "%s: imported without what makes it safe (%s)" % (dll, reason)
            continue
        yield "%s: not a known DLL, so the loader looks for it beside the program first" % dll


if __name__ == "__main__":
    pe_check.run(problems, lambda path: "imports only from " + ", ".join(imported_dlls(path)), __doc__)
