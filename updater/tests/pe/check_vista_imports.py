#!/usr/bin/python3
"""Checks that Windows Vista SP2 can load each given executable: its header asks for no newer
subsystem, every DLL it imports ships with Vista, and no function it imports (its own code's
and that of the runtime libraries linked in statically) is one that Windows added later.

    check_vista_imports.py EXE...
    check_vista_imports.py --expect PROBLEM... -- EXE   passes when exactly these problems
                                                        are found (the check's own test)

Functions are checked against what Vista's DLLs export (vista_exports.txt, made by
make_vista_exports.py, which says how): an import that Vista lacks fails, named with its
documented minimum client where the list below knows it. A newer function has to be looked
up at run time (GetProcAddress) with a fallback; a static import makes the loader refuse the
program on every older system before it shows anything.
"""
import os
import pefile

import pe_check

# DLLs that every Vista SP2 installation has (lower case).
VISTA_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "psapi.dll", "rstrtmgr.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "ws2_32.dll",
}

# DLLs that came later, for a clearer message than "unknown".
LATER_DLLS = {
    "kernelbase.dll": "Windows 7",
    "api-ms-win-": "Windows 7 (API sets)",
    "ext-ms-win-": "Windows 8 (API sets)",
    "combase.dll": "Windows 8",
    "shcore.dll": "Windows 8.1",
    "ucrtbase.dll": "Windows 10 (universal C runtime)",
}

# Functions newer than Vista, by DLL, with their documented minimum client: for the messages,
# and left out of vista_exports.txt where the SDK headers declare them without a version guard.
LATER_FUNCTIONS = {
    "user32.dll": {
        "ChangeWindowMessageFilterEx": "Windows 7",
        "CalculatePopupWindowPosition": "Windows 7",
        "CloseGestureInfoHandle": "Windows 7",
        "CloseTouchInputHandle": "Windows 7",
        "DisplayConfigGetDeviceInfo": "Windows 7",
        "GetDisplayConfigBufferSizes": "Windows 7",
        "GetGestureInfo": "Windows 7",
        "GetTouchInputInfo": "Windows 7",
        "GetWindowDisplayAffinity": "Windows 7",
        "IsTouchWindow": "Windows 7",
        "QueryDisplayConfig": "Windows 7",
        "RegisterTouchWindow": "Windows 7",
        "SetDisplayConfig": "Windows 7",
        "SetGestureConfig": "Windows 7",
        "SetWindowDisplayAffinity": "Windows 7",
        "EnableMouseInPointer": "Windows 8",
        "GetCurrentInputMessageSource": "Windows 8",
        "GetPointerInfo": "Windows 8",
        "GetPointerType": "Windows 8",
        "IsImmersiveProcess": "Windows 8",
        "RegisterPointerInputTarget": "Windows 8",
        "RegisterSuspendResumeNotification": "Windows 8",
        "SetWindowFeedbackSetting": "Windows 8",
        "LogicalToPhysicalPointForPerMonitorDPI": "Windows 8.1",
        "PhysicalToLogicalPointForPerMonitorDPI": "Windows 8.1",
        "AdjustWindowRectExForDpi": "Windows 10, version 1607",
        "AreDpiAwarenessContextsEqual": "Windows 10, version 1607",
        "EnableNonClientDpiScaling": "Windows 10, version 1607",
        "GetAwarenessFromDpiAwarenessContext": "Windows 10, version 1607",
        "GetDpiForSystem": "Windows 10, version 1607",
        "GetDpiForWindow": "Windows 10, version 1607",
        "GetSystemMetricsForDpi": "Windows 10, version 1607",
        "GetThreadDpiAwarenessContext": "Windows 10, version 1607",
        "GetWindowDpiAwarenessContext": "Windows 10, version 1607",
        "IsValidDpiAwarenessContext": "Windows 10, version 1607",
        "SetThreadDpiAwarenessContext": "Windows 10, version 1607",
        "SystemParametersInfoForDpi": "Windows 10, version 1607",
        "SetProcessDpiAwarenessContext": "Windows 10, version 1703",
        "GetDpiFromDpiAwarenessContext": "Windows 10, version 1803",
        "SetThreadDpiHostingBehavior": "Windows 10, version 1803",
    },
    "kernel32.dll": {
        "CreateRemoteThreadEx": "Windows 7",
        "FindStringOrdinal": "Windows 7",
        "GetActiveProcessorCount": "Windows 7",
        "GetActiveProcessorGroupCount": "Windows 7",
        "GetCurrentProcessorNumberEx": "Windows 7",
        "GetLogicalProcessorInformationEx": "Windows 7",
        "GetMaximumProcessorCount": "Windows 7",
        "GetNumaNodeProcessorMaskEx": "Windows 7",
        "GetThreadErrorMode": "Windows 7",
        "GetThreadGroupAffinity": "Windows 7",
        "PowerClearRequest": "Windows 7",
        "PowerCreateRequest": "Windows 7",
        "PowerSetRequest": "Windows 7",
        "QueryUnbiasedInterruptTime": "Windows 7",
        "RaiseFailFastException": "Windows 7",
        "ResolveLocaleName": "Windows 7",
        "SetThreadErrorMode": "Windows 7",
        "SetThreadGroupAffinity": "Windows 7",
        "SetWaitableTimerEx": "Windows 7",
        "TryAcquireSRWLockExclusive": "Windows 7",
        "TryAcquireSRWLockShared": "Windows 7",
        "CopyContext": "Windows 7 with SP1",
        "GetEnabledXStateFeatures": "Windows 7 with SP1",
        "InitializeContext": "Windows 7 with SP1",
        "LocateXStateFeature": "Windows 7 with SP1",
        "SetXStateFeaturesMask": "Windows 7 with SP1",
        "AddDllDirectory": "Windows 8",
        "CopyFile2": "Windows 8",
        "CreateFile2": "Windows 8",
        "CreateFileMappingFromApp": "Windows 8",
        "DeleteSynchronizationBarrier": "Windows 8",
        "EnterSynchronizationBarrier": "Windows 8",
        "EnumDynamicTimeZoneInformation": "Windows 8",
        "GetCurrentPackageFamilyName": "Windows 8",
        "GetCurrentPackageFullName": "Windows 8",
        "GetCurrentPackageId": "Windows 8",
        "GetCurrentThreadStackLimits": "Windows 8",
        "GetFirmwareType": "Windows 8",
        "GetOverlappedResultEx": "Windows 8",
        "GetPackageFamilyName": "Windows 8",
        "GetProcessInformation": "Windows 8",
        "GetProcessMitigationPolicy": "Windows 8",
        "GetSystemTimePreciseAsFileTime": "Windows 8",
        "GetThreadInformation": "Windows 8",
        "InitializeSynchronizationBarrier": "Windows 8",
        "MapViewOfFileFromApp": "Windows 8",
        "PrefetchVirtualMemory": "Windows 8",
        "RemoveDllDirectory": "Windows 8",
        "SetDefaultDllDirectories": "Windows 8",
        "SetProcessInformation": "Windows 8",
        "SetProcessMitigationPolicy": "Windows 8",
        "SetThreadInformation": "Windows 8",
        "SetThreadpoolTimerEx": "Windows 8",
        "SetThreadpoolWaitEx": "Windows 8",
        "WaitOnAddress": "Windows 8",
        "WakeByAddressAll": "Windows 8",
        "WakeByAddressSingle": "Windows 8",
        "DiscardVirtualMemory": "Windows 8.1",
        "OfferVirtualMemory": "Windows 8.1",
        "ReclaimVirtualMemory": "Windows 8.1",
        "GetSystemCpuSetInformation": "Windows 10",
        "IsWow64Process2": "Windows 10, version 1511",
        "GetThreadDescription": "Windows 10, version 1607",
        "SetThreadDescription": "Windows 10, version 1607",
        "MapViewOfFile3": "Windows 10, version 1803",
        "VirtualAlloc2": "Windows 10, version 1803",
        "GetTempPath2W": "Windows 11",
    },
    "shell32.dll": {
        "SetCurrentProcessExplicitAppUserModelID": "Windows 7",
        "SHGetPropertyStoreForWindow": "Windows 7",
        "Shell_NotifyIconGetRect": "Windows 7",
    },
    "advapi32.dll": {
        "TraceSetInformation": "Windows 7",
        "EventSetInformation": "Windows 8",
    },
}
# Every psapi function kernel32 exports under the K32 prefix came with Windows 7.
LATER_PREFIXES = {"kernel32.dll": {"K32": "Windows 7"}}

VISTA_SUBSYSTEM = (6, 0)


def later_dll(dll):
    for name, client in LATER_DLLS.items():
        if dll == name or (name.endswith("-") and dll.startswith(name)):
            return client
    return None


def later_function(dll, name):
    client = LATER_FUNCTIONS.get(dll, {}).get(name)
    if client:
        return client
    for prefix, client in LATER_PREFIXES.get(dll, {}).items():
        if name.startswith(prefix):
            return client
    return None


def vista_exports(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "vista_exports.txt")):
    """{dll: set of function names} from the data file."""
    exports, dll = {}, None
    with open(path) as data:
        for line in data:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                dll = line.strip("[]")
                exports[dll] = set()
            else:
                exports[dll].add(line)
    return exports


def imports(pe):
    """(dll, function name or None, ordinal) for every static and delay-loaded import."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        dll = entry.dll.decode().lower()
        for symbol in entry.imports:
            yield dll, symbol.name.decode() if symbol.name else None, symbol.ordinal


def problems(path, exports=None):
    exports = exports if exports is not None else vista_exports()
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    header = pe.OPTIONAL_HEADER
    subsystem = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    if subsystem > VISTA_SUBSYSTEM:
        yield "the header asks for subsystem version %d.%d; Vista loads up to 6.0" % subsystem
    for dll, name, ordinal in imports(pe):
        client = later_dll(dll)
        if client:
            yield "%s!%s: the DLL needs %s" % (dll, name or "#%d" % ordinal, client)
        elif dll not in VISTA_DLLS:
            yield "%s!%s: a DLL not known to ship with Vista" % (dll, name or "#%d" % ordinal)
        elif name is None:
            yield "%s!#%d: imported by ordinal, so it cannot be checked" % (dll, ordinal)
        else:
            client = later_function(dll, name)
            if client:
                yield "%s!%s: needs %s" % (dll, name, client)
            elif dll not in exports:
                yield "%s!%s: no export list of Vista's %s in vista_exports.txt" % (dll, name, dll)
            elif name not in exports[dll]:
                yield "%s!%s: not exported by Vista's %s" % (dll, name, dll)


if __name__ == "__main__":
    pe_check.run(problems, lambda path: "loads on Vista", __doc__)
