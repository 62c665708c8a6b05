#!/usr/bin/python3
"""Checks the manifest the loader reads from the updater (resource RT_MANIFEST 1): no
elevation, version 6 of the common controls, Windows Vista to 10, and DPI awareness that
every Windows version understands: "true/pm" for those before Windows 10 1607 and, in
dpiAwareness, PerMonitorV2 with PerMonitor after it for 1607, which reads the list but
does not know PerMonitorV2.

    check_manifest.py EXE
    check_manifest.py --self-test MANIFEST   passes the manifest source and fails on copies
                                             of it that get one of these wrong
"""
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10",
}


def manifest_of(exe):
    import pefile

    pe = pefile.PE(exe)
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for item in entry.directory.entries:
            if item.id == 1:
                data = item.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def texts(root, namespace, tag):
    return [(element.text or "").strip() for element in root.iter(f"{{{namespace}}}{tag}")]


def problems(xml):
    """What is wrong with the manifest text, one line each (empty: nothing)."""
    try:
        root = ET.fromstring(xml)
    except ET.ParseError as error:
        return [f"the manifest is not well-formed XML: {error}"]
    found = []
    if texts(root, SETTINGS_2005, "dpiAware") != ["true/pm"]:
        found.append(f"dpiAware is {texts(root, SETTINGS_2005, 'dpiAware')}, not ['true/pm']")
    awareness = texts(root, SETTINGS_2016, "dpiAwareness")
    modes = [mode.strip() for mode in awareness[0].split(",")] if len(awareness) == 1 else awareness
    if modes != ["PerMonitorV2", "PerMonitor"]:
        found.append(f"dpiAwareness lists {modes}, not PerMonitorV2 then PerMonitor")
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    if levels != [("asInvoker", "false")]:
        found.append(f"requested execution level {levels}, not asInvoker without uiAccess")
    controls = [e.get("version") for e in root.iter(f"{{{ASM_V1}}}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if controls != ["6.0.0.0"]:
        found.append(f"common controls {controls}, not 6.0.0.0")
    systems = sorted(SUPPORTED_OS.get(e.get("Id", "").lower(), e.get("Id"))
                     for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS"))
    if systems != sorted(SUPPORTED_OS.values()):
        found.append(f"supported systems {systems}, not Vista, 7, 8, 8.1 and 10")
    return found


def self_test(source):
    good = open(source, encoding="utf-8").read()
    assert not problems(good), problems(good)
    broken = {
        "PerMonitorV2 alone": good.replace("PerMonitorV2, PerMonitor<", "PerMonitorV2<"),
        "PerMonitor first": good.replace("PerMonitorV2, PerMonitor<", "PerMonitor, PerMonitorV2<"),
        "no dpiAware": good.replace("true/pm", ""),
        "elevation": good.replace("asInvoker", "requireAdministrator"),
        "no Windows 10": good.replace("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{00000000-0000-0000-0000-000000000000}"),
    }
    for name, xml in broken.items():
        assert xml != good, f"{name}: the fixture did not change the manifest"
        assert problems(xml), f"{name}: not found"
    print(f"manifest check: finds all {len(broken)} broken manifests")
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    xml = manifest_of(argv[1])
    if xml is None:
        print(f"{argv[1]}: no manifest resource 1")
        return 1
    found = problems(xml)
    for problem in found:
        print(f"{argv[1]}: {problem}")
    if not found:
        print(f"{argv[1]}: manifest as declared")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
