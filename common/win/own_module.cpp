/*
 * Finds the executable's path and embedded data by asking for the module that started the process.
 * The folder is cut from the path, so an empty path gives an empty folder.
 */
#include "common/win/own_module.h"

#include "common/text/path_rules.h"

namespace win {

std::wstring ProgramPath() {
    // The path may be longer than MAX_PATH: grow until the whole of it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A path that was cut off returns the whole buffer size, so only a smaller length proves
        // that it fitted; otherwise 260 characters become 520, and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramFolder() { return text::FolderPart(ProgramPath()); }

RawResource FindRawResource(const wchar_t* name) {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC info = FindResourceW(self, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL loaded = info ? LoadResource(self, info) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    RawResource resource{static_cast<const std::uint8_t*>(data), SizeofResource(self, info)};
    return resource ? resource : RawResource{};
}

}  // namespace win
