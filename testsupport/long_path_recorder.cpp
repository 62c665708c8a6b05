/*
 * Sends the program's calls to a set of file functions through recorders by rewriting slots of its
 * import table. The constructor saves each matching slot's address in that function's Original
 * variable and puts the recorder in its place; a recorded call notes its long plain paths in a
 * shared list, then goes on to the saved address. The destructor puts the saved addresses back.
 * List and addresses are globals, so two live objects would share them. Calls made by DLLs, or
 * through GetProcAddress, do not pass these slots.
 */
#include "testsupport/long_path_recorder.h"

#include "common/win/long_path.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>

namespace testsupport {

namespace {

// Held around each use of the list, as a recorder runs on whichever thread calls the file
// function.
std::mutex noted;
std::vector<std::wstring> plain;

void Note(const char* function, LPCWSTR path) {
    // A path of exactly kLongPathFrom characters is noted, one character less is not. These tests
    // come before the lock, so ordinary calls never wait for it.
    if (!path || std::wcslen(path) < win::kLongPathFrom || std::wcsncmp(path, L"\\\\?\\", 4) == 0) return;
    const std::lock_guard<std::mutex> lock(noted);
    std::wstring entry(function, function + std::strlen(function));
    plain.push_back(entry + L": " + path);
}

// One recorder per function: the function's own address (from the import table; one
// variable per function, as several share a signature) and the one that notes its path
// arguments, then calls it.
#define RECORDER(name, ret, params, args, ...)                         \
    void* Original##name = nullptr;                                    \
    ret WINAPI Record##name params {                                   \
        for (LPCWSTR p : {__VA_ARGS__}) Note(#name, p);                \
        return reinterpret_cast<decltype(&name)>(Original##name) args; \
    }

// The arguments after the call list are the paths to note; where both a and b are given, one call
// can add two entries.
RECORDER(CreateFileW, HANDLE, (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), (a, b, c, d, e, f, g), a)
RECORDER(GetFileAttributesW, DWORD, (LPCWSTR a), (a), a)
RECORDER(GetFileAttributesExW, BOOL, (LPCWSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c), (a, b, c), a)
RECORDER(SetFileAttributesW, BOOL, (LPCWSTR a, DWORD b), (a, b), a)
RECORDER(CreateDirectoryW, BOOL, (LPCWSTR a, LPSECURITY_ATTRIBUTES b), (a, b), a)
RECORDER(RemoveDirectoryW, BOOL, (LPCWSTR a), (a), a)
RECORDER(DeleteFileW, BOOL, (LPCWSTR a), (a), a)
RECORDER(CreateHardLinkW, BOOL, (LPCWSTR a, LPCWSTR b, LPSECURITY_ATTRIBUTES c), (a, b, c), a, b)
RECORDER(CopyFileW, BOOL, (LPCWSTR a, LPCWSTR b, BOOL c), (a, b, c), a, b)
RECORDER(MoveFileExW, BOOL, (LPCWSTR a, LPCWSTR b, DWORD c), (a, b, c), a, b)
RECORDER(FindFirstFileW, HANDLE, (LPCWSTR a, LPWIN32_FIND_DATAW b), (a, b), a)
RECORDER(FindFirstFileExW, HANDLE, (LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d, LPVOID e, DWORD f), (a, b, c, d, e, f),
         a)
RECORDER(GetDiskFreeSpaceExW, BOOL, (LPCWSTR a, PULARGE_INTEGER b, PULARGE_INTEGER c, PULARGE_INTEGER d), (a, b, c, d), a)
RECORDER(GetVolumePathNameW, BOOL, (LPCWSTR a, LPWSTR b, DWORD c), (a, b, c), a)

#undef RECORDER

struct Hook {
    const char* name;
    void* recorder;
    // Points to the Original variable, which stays null until the constructor finds the function
    // among the imports.
    void** original;
};

#define HOOK(name) \
    { #name, reinterpret_cast < void*>(&Record##name), &Original##name }
const Hook kHooks[] = {HOOK(CreateFileW),         HOOK(GetFileAttributesW), HOOK(GetFileAttributesExW), HOOK(SetFileAttributesW),
                       HOOK(CreateDirectoryW),    HOOK(RemoveDirectoryW),   HOOK(DeleteFileW),          HOOK(CreateHardLinkW),
                       HOOK(CopyFileW),           HOOK(MoveFileExW),        HOOK(FindFirstFileW),       HOOK(FindFirstFileExW),
                       HOOK(GetDiskFreeSpaceExW), HOOK(GetVolumePathNameW)};
#undef HOOK

// Calls `visit(name, slot)` for each function the program imports by name.
template <typename Visit>
void ForEachImport(Visit visit) {
    // A null name gives the executable's own base, to which the table's relative addresses are
    // added.
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array has no count; an entry whose Name is 0 ends it.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        // The loader overwrites FirstThunk with function addresses, so the names are read from
        // OriginalFirstThunk; both arrays advance in step, which pairs each name with its slot.
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            visit(reinterpret_cast<const char*>(byName->Name), reinterpret_cast<void**>(&slots->u1.Function));
        }
    }
}

void Put(void** slot, void* value) {
    DWORD was = 0;
    // The page with the import table may be read-only, and writing to it would then fault.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

LongPathRecorder::LongPathRecorder() {
    {
        const std::lock_guard<std::mutex> lock(noted);
        plain.clear();
    }
    ForEachImport([&](const char* name, void** slot) {
        // A slot that already holds the recorder is passed over: saving that as the original would
        // make the recorder call itself without end.
        for (const Hook& hook : kHooks)
            if (std::strcmp(name, hook.name) == 0 && *slot != hook.recorder) {
                *hook.original = *slot;
                // The original must be stored by now, since another thread's next call may already
                // reach the recorder and jump through it.
                Put(slot, hook.recorder);
                ++watched_;
            }
    });
}

LongPathRecorder::~LongPathRecorder() {
    // Only slots that still hold our recorder are restored; one changed by something else since
    // then is left alone.
    ForEachImport([&](const char* name, void** slot) {
        for (const Hook& hook : kHooks)
            if (std::strcmp(name, hook.name) == 0 && *slot == hook.recorder) Put(slot, *hook.original);
    });
}

std::vector<std::wstring> LongPathRecorder::Plain() const {
    // The copy is made under the lock, so the caller can read it while recorders go on adding.
    const std::lock_guard<std::mutex> lock(noted);
    return plain;
}

}  // namespace testsupport
