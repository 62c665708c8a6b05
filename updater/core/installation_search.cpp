// The search for the host's installations (installation_search.h).
#include "updater/core/installation_search.h"

#include "common/win/long_path.h"
#include "common/win/unique.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardvane {
namespace {

using FileHandle = win::UniqueHandle;
using FindHandle = win::UniqueFind;

// A folder as the file system knows it, whatever path or link led to it.
struct FolderIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FolderIdentity&) const = default;
};

// Opens the folder itself (following links, so a link names its target); nothing when it
// cannot be opened. Asks only for attributes, which listing rights do not restrict.
[[nodiscard]] std::optional<FolderIdentity> IdentifyFolder(const std::wstring& folder) {
    FileHandle handle(CreateFileW(win::LongPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
    return FolderIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Calls visit for every entry the pattern matches, in the file system's order. A folder
// that is missing or cannot be read simply has no entries. Short names are not asked for
// and entries come in large batches where the system offers that (Windows 7 on); Vista
// refuses those options, and the plain form is used from then on.
bool basicRefused = false;

template <typename Visit>
void ForEachEntry(const std::wstring& pattern, Visit visit) {
    constexpr FINDEX_INFO_LEVELS kInfoBasic = static_cast<FINDEX_INFO_LEVELS>(1);  // FindExInfoBasic
    constexpr DWORD kLargeFetch = 2;                                               // FIND_FIRST_EX_LARGE_FETCH
    WIN32_FIND_DATAW entry{};
    FindHandle find;
    if (!basicRefused) {
        find.reset(FindFirstFileExW(win::LongPath(pattern).c_str(), kInfoBasic, &entry, FindExSearchNameMatch, nullptr, kLargeFetch));
        basicRefused = !find.valid() && GetLastError() == ERROR_INVALID_PARAMETER;
    }
    if (basicRefused) find.reset(FindFirstFileW(win::LongPath(pattern).c_str(), &entry));
    if (!find.valid()) return;
    do {
        visit(entry);
    } while (FindNextFileW(find.get(), &entry));
}

[[nodiscard]] bool IsFolder(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A link or junction: the only way a folder can lead back to one of its ancestors.
[[nodiscard]] bool IsLink(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

[[nodiscard]] bool HasWildcards(const std::wstring& mask) { return mask.find_first_of(L"*?<>\"") != std::wstring::npos; }

// The file system's own comparison of names: whole, ignoring letter case.
[[nodiscard]] bool SameName(const wchar_t* name, const std::wstring& mask) {
    return CompareStringOrdinal(name, -1, mask.c_str(), static_cast<int>(mask.size()), TRUE) == CSTR_EQUAL;
}

// One folder on the way from the search's start down to the current one. Its identity is
// asked for only when a link below it has to be checked against it, so a tree without
// links is searched without opening a single folder.
struct DescentStep {
    std::wstring folder;
    std::optional<FolderIdentity> identity{};
    bool identified = false;

    const std::optional<FolderIdentity>& Identity() {
        if (!identified) identity = IdentifyFolder(folder);
        identified = true;
        return identity;
    }
};

// The folders from the search's start down to the current one. A link that leads back to
// one of them would make the search go round until paths grow too long, listing the same
// installation on every round; links elsewhere are still followed.
using DescentPath = std::vector<DescentStep>;

// Whether the last folder of the descent, reached through a link, is one of the folders
// above it.
[[nodiscard]] bool LeadsBack(DescentPath& descent) {
    const std::optional<FolderIdentity>& target = descent.back().Identity();
    if (!target) return false;
    return std::any_of(descent.begin(), descent.end() - 1, [&](DescentStep& step) { return step.Identity() == target; });
}

// Depth-first, pre-order: a folder's own matches, then each subfolder's, in the order
// the file system lists them. Folder names beginning with "." are never entered. A plain
// name is matched while listing the folder once; a pattern is left to the file system.
void SearchFolder(std::vector<std::wstring>& found, const std::wstring& mask, DescentPath& descent) {
    const std::wstring folder = descent.back().folder;
    const bool pattern = HasWildcards(mask);
    if (pattern) {
        ForEachEntry(folder + mask, [&](const WIN32_FIND_DATAW& entry) {
            if (!IsFolder(entry)) found.push_back(folder + entry.cFileName);
        });
    }
    std::vector<std::pair<std::wstring, bool>> subfolders;  // path, whether it is a link
    ForEachEntry(folder + L"*", [&](const WIN32_FIND_DATAW& entry) {
        if (!IsFolder(entry)) {
            if (!pattern && SameName(entry.cFileName, mask)) found.push_back(folder + entry.cFileName);
        } else if (entry.cFileName[0] != L'.') {
            subfolders.emplace_back(folder + entry.cFileName + L'\\', IsLink(entry));
        }
    });
    for (const auto& [subfolder, link] : subfolders) {
        descent.push_back({subfolder});
        if (!link || !LeadsBack(descent)) SearchFolder(found, mask, descent);
        descent.pop_back();
    }
}

}  // namespace

void FindMatchingFiles(std::vector<std::wstring>& found, std::wstring startDir, const std::wstring& mask) {
    if (startDir.empty() || startDir.back() != L'\\') startDir += L'\\';
    DescentPath descent{{startDir}};
    SearchFolder(found, mask, descent);
}

std::vector<std::wstring> FindHostExecutables() {
    std::vector<std::wstring> found;
    for (const wchar_t* root : kSearchRoots) FindMatchingFiles(found, root, kHostExecutable);
    return found;
}

}  // namespace ardvane
