#!/usr/bin/python3
"""Writes vista_exports.txt, the functions that Windows Vista's system DLLs export, for
check_vista_imports.py. There is no Vista here to read them from, so the list is made:

  1. every function that wine's 32-bit builds of these DLLs export (wine follows the real
     DLLs' export lists, for every Windows version it imitates, so this is a superset);
  2. minus every function that the mingw-w64 headers declare only for a later Windows:
     the names that the headers show with _WIN32_WINNT/NTDDI_VERSION set to Windows 10
     but not with them set to Vista (the headers follow the SDK's version guards, which
     follow each function's documented minimum client);
  3. minus the functions check_vista_imports.LATER_FUNCTIONS lists by hand with their
     documented minimum client (for those the headers declare without a guard), and the
     K32 psapi functions of kernel32 (Windows 7).

Wrong in one direction only where a header lacks a guard and the hand list misses the
function too: then a later function would pass. Run again after a change of wine or of
the headers, and commit the result:

    make_vista_exports.py [WINE_I386_DLL_FOLDER] > vista_exports.txt
"""
import os
import re
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_vista_imports  # noqa: E402

HEADERS = ["windows.h", "commctrl.h", "commdlg.h", "ole2.h", "oleauto.h", "shellapi.h", "shlobj.h",
           "shlwapi.h", "uxtheme.h", "restartmanager.h", "oleacc.h", "psapi.h", "winver.h", "winsock2.h",
           "winternl.h"]
VISTA = ["-D_WIN32_WINNT=0x0600", "-DWINVER=0x0600", "-DNTDDI_VERSION=0x06000000", "-D_WIN32_IE=0x0700"]
LATEST = ["-D_WIN32_WINNT=0x0A00", "-DWINVER=0x0A00", "-DNTDDI_VERSION=0x0A00000C", "-D_WIN32_IE=0x0A00"]


def declared(defines):
    source = "".join(f"#include <{h}>\n" for h in HEADERS)
    out = subprocess.run(["i686-w64-mingw32-gcc", "-E", "-x", "c", "-DUNICODE", *defines, "-"],
                         input=source, capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"[A-Za-z_]\w*", out))


def exports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    return {s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name}


def main(folder):
    later = declared(LATEST) - declared(VISTA)
    print("# The functions Windows Vista's system DLLs export, made by make_vista_exports.py")
    print("# (wine's exports, less what the SDK headers and the hand list date after Vista).")
    for dll in sorted(check_vista_imports.VISTA_DLLS):
        path = os.path.join(folder, dll)
        if not os.path.exists(path):
            sys.exit(f"{path} is missing")
        names = sorted(n for n in exports(path) - later
                       if not check_vista_imports.later_function(dll, n) and not n.startswith("wine_"))
        print(f"[{dll}]")
        print("\n".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "/usr/lib/i386-linux-gnu/wine/i386-windows"))
