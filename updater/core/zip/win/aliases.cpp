#include "updater/core/zip/win/aliases.h"

#include "updater/core/zip/win/extract_support.h"
#include "common/win/unique.h"
#include "common/win/long_path.h"

#include <optional>

namespace zip::detail {

namespace {

// What lies at `path` itself, a link not followed; nullopt when nothing does.
struct OnDisk {
    DWORD attributes;
    bool link;  // a reparse point that stands for another name (symbolic link, junction)
};

std::optional<OnDisk> LookAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(win::LongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    bool link = false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW found;
        const win::UniqueFind find(FindFirstFileW(win::LongPath(path).c_str(), &found));
        link = !find || IsReparseTagNameSurrogate(found.dwReserved0);
    }
    return OnDisk{attributes, link};
}

// The full name the system resolves `path` to, links followed and short names made long,
// without the "\\?\" prefix; nullopt when it cannot tell (nothing there, no rights, a file
// system that does not say).
std::optional<std::wstring> Resolved(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(win::LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(file.get(), nullptr, 0, flags);
    if (needed == 0) return std::nullopt;
    std::wstring name(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file.get(), name.data(), needed, flags);
    if (length == 0 || length >= needed) return std::nullopt;
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
    if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The folder's own resolved name, ending in "\"; nullopt when the system cannot tell.
// Only what lies inside it is compared: the folder may itself be reached through a link
// or a short name.
std::optional<std::wstring> ResolvedFolder(const std::wstring& folder) {
    auto resolved = Resolved(folder);
    if (resolved && resolved->back() != L'\\') *resolved += L'\\';
    return resolved;
}

// Nothing when `path` (inside `folder`) is not there or leads where it says; otherwise
// why it does not, for a message. Where the folder's resolved name is not known, only
// links are found.
std::optional<std::wstring> Misleads(const std::wstring& path, const std::wstring& folder,
                                     const std::optional<std::wstring>& resolvedFolder) {
    const auto there = LookAt(path);
    if (!there) return std::nullopt;
    if (there->link) return text::Quoted(path) + L" is a link";
    const auto resolved = resolvedFolder ? Resolved(path) : std::nullopt;
    if (!resolved || SameName(*resolved, *resolvedFolder + path.substr(folder.size()))) return std::nullopt;
    return text::Quoted(path) + L" is " + text::Quoted(*resolved) + L" (a short name or a link)";
}

[[noreturn]] void RefuseEntry(const std::wstring& archiveName, const std::wstring& why) {
    Refuse(Failure::ArchiveDamaged,
           L"The archive " + text::Quoted(archiveName) + L" holds an entry that names another file: " + why + L"; nothing was written");
}

}  // namespace

void RefuseAliases(const std::vector<Entry>& entries, const Plan& plan, const std::wstring& folder, const std::wstring& archiveName) {
    for (const Entry& e : entries)
        if (HasShortNameShape(e.name))
            RefuseEntry(archiveName,
                        text::Quoted(FromUtf8OrRefuse(e.name)) + L" is shaped like a short name, which can stand for another file");
    const auto resolvedFolder = ResolvedFolder(folder);
    // Parents before children: a link is named where it is, not at the files behind it.
    for (const std::wstring& f : plan.folders)
        if (const auto why = Misleads(f.substr(0, f.size() - 1), folder, resolvedFolder)) RefuseEntry(archiveName, *why);
    for (const Item& item : plan.files)
        if (const auto why = Misleads(item.target, folder, resolvedFolder)) RefuseEntry(archiveName, *why);
}

void CheckWorkNames(const Plan& plan, const std::wstring& folder) {
    const auto resolvedFolder = ResolvedFolder(folder);
    const auto refuse = [](const std::wstring& what) {
        Refuse(Failure::NotWritable, L"Cannot update: " + what + L", in the way of the updater's own file; nothing was written");
    };
    for (const Item& item : plan.files) {
        for (const bool backup : {false, true}) {
            if (backup && !item.hadFile) continue;  // no backup is made
            const std::wstring path = backup ? item.backup() : item.temp();
            const auto there = LookAt(path);
            if (!there) continue;
            if (there->attributes & FILE_ATTRIBUTE_DIRECTORY) refuse(text::Quoted(path) + L" is a folder");
            // A temporary is created over what is there, a backup's name freed by deleting it.
            constexpr DWORD kUnwritable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            if (there->attributes & (backup ? FILE_ATTRIBUTE_READONLY : kUnwritable))
                refuse(text::Quoted(path) + (backup ? L" is read-only" : L" is read-only, hidden or system"));
            if (const auto why = Misleads(path, folder, resolvedFolder)) refuse(*why);
        }
    }
}

}  // namespace zip::detail
