#include "updater/deploy/kept_store.h"

#include "updater/deploy/log_file.h"

#include "common/text/path_rules.h"
#include "common/win/system_error.h"

#include <cstdint>
#include <cwchar>

namespace deploy {
namespace {

using text::Quoted;

// FNV-1a, 64 bits, over the UTF-16 units: stable across versions of the program, which is
// all a name needs (the manifest inside names the installation, and is compared).
std::uint64_t Hash(const std::wstring& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The folder's own name in lower case, with only letters, digits, " ._-" kept, at most 40 of them.
std::wstring Tail(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const std::size_t slash = folder.find_last_of(L"\\/:");
    std::wstring tail;
    for (wchar_t c : folder.substr(slash == std::wstring::npos ? 0 : slash + 1))
        if (tail.size() < 40 && (iswalnum(c) || c == L' ' || c == L'.' || c == L'_' || c == L'-')) tail += c;
    CharLowerBuffW(tail.data(), static_cast<DWORD>(tail.size()));  // one name however the folder was spelt
    return tail;
}

// "<programData>\Ardvane\Kept\<name>", each part made or checked, or found and checked.
KeptFolder Walk(const std::wstring& programData, const std::wstring& installation, bool make) {
    KeptFolder kept;
    std::wstring path = programData;
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    for (const std::wstring& part : {std::wstring(L"Ardvane"), std::wstring(L"Kept"), KeptName(installation)}) {
        path += L"\\" + part;
        if (!make && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            kept.held.clear();
            return kept;
        }
        win::UniqueHandle held;
        if (const std::wstring why = make ? MakeOrCheckFolder(path, held) : CheckFolder(path, held); !why.empty()) {
            kept.held.clear();
            kept.refused = L"its folder " + Quoted(path) + L" " + why;
            return kept;
        }
        kept.held.push_back(std::move(held));
    }
    kept.path = path;
    return kept;
}

// Why a name that cannot be opened is refused when the folder lists it; empty when it
// does not (nothing is kept).
std::wstring Listed(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return {};
    FindClose(find);
    return found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? L"is a link" : L"cannot be opened";
}

}  // namespace

std::wstring KeptName(const std::wstring& folder) {
    std::wstring upper = folder;
    while (!upper.empty() && upper.back() == L'\\') upper.pop_back();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(Hash(upper)));
    const std::wstring tail = Tail(folder);
    return tail.empty() ? hex : std::wstring(hex) + L"-" + tail;
}

KeptFolder MakeKeptFolder(const std::wstring& programData, const std::wstring& installation) {
    return Walk(programData, installation, true);
}
KeptFolder FindKeptFolder(const std::wstring& programData, const std::wstring& installation) {
    return Walk(programData, installation, false);
}

PendingKept::PendingKept(KeptFolder folder)
    : folder_(std::move(folder)), temp_(folder_.path + L"\\" + kKeptArchive + L".new"), final_(folder_.path + L"\\" + kKeptArchive) {
    // In a folder only SYSTEM and the administrators change, held: a leftover of a run
    // that was cut short is overwritten. The folder's protected DACL is inherited.
    file_.reset(CreateFileW(temp_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file_) {
        const DWORD code = GetLastError();
        win::ThrowSystemError(code, L"Cannot create " + Quoted(temp_));
    }
}

PendingKept::~PendingKept() {
    if (!file_) return;
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(file_.get(), FileDispositionInfo, &gone, sizeof gone);
}

const std::wstring& PendingKept::Keep() {
    file_.reset();  // written whole and flushed (kept_runtime.h); closed so that it can be renamed
    if (!MoveFileExW(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp_.c_str());
        win::ThrowSystemError(code, L"Cannot name " + Quoted(final_));
    }
    return final_;
}

OpenedKept OpenKept(const KeptFolder& folder) {
    OpenedKept kept;
    if (folder.path.empty()) return kept;
    kept.path = folder.path + L"\\" + kKeptArchive;
    kept.file.reset(CreateFileW(kept.path.c_str(), GENERIC_READ | READ_CONTROL | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!kept.file) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) kept.refused = L"cannot be opened: " + win::SystemReason(code);
        else kept.refused = Listed(kept.path);  // a link that leads nowhere (or that the system will not open) is there all the same
        return kept;
    }
    if (std::wstring why = Distrust(kept.file.get(), kept.path, false); !why.empty()) {
        kept.file.reset();
        kept.refused = std::move(why);
    }
    return kept;
}

bool DeleteKept(HANDLE kept) {
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(kept, FileDispositionInfo, &gone, sizeof gone);
}

}  // namespace deploy
