#include "updater/deploy/log_file.h"

#include "common/text/path_rules.h"
#include "common/win/account.h"
#include "common/win/system_function.h"
#include "common/win/system_error.h"

#include <aclapi.h>
#include <ntsecapi.h>  // RtlGenRandom
#include <sddl.h>
#include <shlobj.h>

#include <cstdint>
#include <cwchar>

namespace deploy {
namespace {

using text::Quoted;

constexpr wchar_t kLogName[] = L"ArdvaneDeploy.log";

// Appending needs no right to read or to change what is there; the attributes and the owner
// are read for the checks.
constexpr DWORD kLogAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// SYSTEM and the administrators, full control, on the folder and everything made below it;
// nothing inherited from %ProgramData%, which lets standard users create there.
constexpr wchar_t kProtectedFolder[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The last part of a path: the name of the file or folder itself.
std::wstring LastPart(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The name of the file or folder the system resolves the open object to; empty when it
// cannot tell.
std::wstring FinalName(HANDLE object) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(object, nullptr, 0, kFlags);
    if (needed == 0) return {};
    std::wstring name(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(object, name.data(), needed, kFlags);
    if (length == 0 || length >= needed) return {};
    name.resize(length);
    return LastPart(name);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Opened without following a link, the object is the link itself and says so by its
// attributes; a system that follows the link anyway (wine) names its target instead.
std::wstring Distrust(HANDLE object, const std::wstring& path, bool folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object, &info)) {
        const DWORD code = GetLastError();
        return L"cannot be examined: " + win::SystemReason(code);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return L"is a link";
    const std::wstring final = FinalName(object);
    if (!final.empty() && !SameName(final, LastPart(path))) return L"is a link";
    if (folder && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return L"is not a folder";
    if (!folder && info.nNumberOfLinks > 1) return L"has more than one name (a hard link)";
    if (!win::OwnedByUsOrAdministrators(object)) return L"belongs to another account";
    return {};
}

namespace {

win::UniqueHandle OpenAt(const std::wstring& path, DWORD disposition) {
    return win::UniqueHandle(CreateFileW(path.c_str(), kLogAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The file at `path`, or a new one made there. A new file is only ever made where no name
// is: CREATE_NEW follows no link, so a link to a file not yet there creates nothing.
win::UniqueHandle OpenOrCreate(const std::wstring& path, DWORD& code) {
    for (int attempt = 0; attempt < 3; ++attempt) {  // another process may make or remove it meanwhile
        win::UniqueHandle file = OpenAt(path, OPEN_EXISTING);
        if (file) return file;
        code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return {};
        file = OpenAt(path, CREATE_NEW);
        if (file) return file;
        code = GetLastError();
        if (code != ERROR_FILE_EXISTS) return {};
    }
    return {};
}

// "<folder>\<stem>-<16 random hex digits><extension>": a name nobody can guess in advance.
std::wstring FreshNameBeside(const std::wstring& path) {
    std::uint64_t random = 0;
    if (!RtlGenRandom(&random, sizeof random)) return {};
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(random));
    const std::size_t nameAt = path.size() - LastPart(path).size();
    std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < nameAt) dot = path.size();
    return path.substr(0, dot) + L"-" + hex + path.substr(dot);
}

OpenedLog Beside(const std::wstring& asked, const std::wstring& why) {
    const std::wstring refused = L"The log " + Quoted(asked) + L" is not written: it " + why;
    const std::wstring fresh = FreshNameBeside(asked);
    if (fresh.empty()) return {{}, {}, refused + L"; no log file is written"};
    win::UniqueHandle file = OpenAt(fresh, CREATE_NEW);
    if (!file) {
        const DWORD code = GetLastError();
        return {{}, {}, refused + L"; no log file is written (" + Quoted(fresh) + L": " + win::SystemReason(code) + L")"};
    }
    if (const std::wstring doubt = Distrust(file.get(), fresh, false); !doubt.empty())
        return {{}, {}, refused + L"; no log file is written (" + Quoted(fresh) + L" " + doubt + L")"};
    return {std::move(file), fresh, refused + L"; this run's log is " + Quoted(fresh)};
}

}  // namespace

std::wstring CheckFolder(const std::wstring& folder, win::UniqueHandle& held) {
    // Not shared for deleting: while it is held, nobody renames it or puts another in its place.
    held.reset(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) {
        const DWORD code = GetLastError();
        return L"cannot be opened: " + win::SystemReason(code);
    }
    return Distrust(held.get(), folder, true);
}

std::wstring MakeOrCheckFolder(const std::wstring& folder, win::UniqueHandle& held) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolder, SDDL_REVISION_1, &raw, nullptr)) {
        const DWORD code = GetLastError();
        return L"cannot be given its access rights: " + win::SystemReason(code);
    }
    const win::UniqueLocal descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
    if (!CreateDirectoryW(folder.c_str(), &attributes)) {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return L"cannot be created: " + win::SystemReason(code);
    }
    return CheckFolder(folder, held);
}

OpenedLog OpenLog(const std::wstring& asked) {
    DWORD code = 0;
    win::UniqueHandle file = OpenOrCreate(asked, code);
    if (!file) return {{}, {}, L"Cannot write the log \"" + asked + L"\": " + win::SystemReason(code)};
    if (const std::wstring why = Distrust(file.get(), asked, false); !why.empty()) return Beside(asked, why);
    return {std::move(file), asked, {}};
}

LogPlace SystemLogPlace(const std::wstring& programData) {
    LogPlace place;
    std::wstring folder = programData;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    for (const wchar_t* part : {L"Ardvane", L"Logs"}) {
        folder += std::wstring(L"\\") + part;
        win::UniqueHandle held;
        if (const std::wstring why = MakeOrCheckFolder(folder, held); !why.empty()) {
            place.refused = L"The log is not written: its folder " + Quoted(folder) + L" " + why + L"; no log file is written";
            place.folders.clear();
            return place;
        }
        place.folders.push_back(std::move(held));
    }
    place.path = folder + L"\\" + kLogName;
    return place;
}

std::wstring CommonDataFolder() {
    // shell32 at run time, after the DLL search was cut down: a static import would load
    // it (and what it loads by name) at start, before that.
    static const auto folderPath = win::SystemFunction<decltype(&::SHGetFolderPathW)>(L"shell32.dll", "SHGetFolderPathW");
    wchar_t programData[MAX_PATH] = {};
    if (!folderPath || FAILED(folderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData))) return {};
    return programData;
}

LogPlace DefaultLogPlace() {
    if (win::RunsAsSystem()) {
        const std::wstring programData = CommonDataFolder();
        if (programData.empty())
            return {{}, L"The log is not written: the folder for programs' common data is not known; no log file is written", {}};
        return SystemLogPlace(programData);
    }
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    return {std::wstring(folder, n > 0 && n <= MAX_PATH ? n : 0) + kLogName, {}, {}};
}

}  // namespace deploy
