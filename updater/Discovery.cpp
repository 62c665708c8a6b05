// Installation discovery: when the window first shows, warn when we may not write into
// the program-files folder, then look for the host's installations below the two folders
// it is installed to and pick the installation ourselves when there is only one.
#include "MainUnit.h"

#include "common/win/unique.h"
#include "platform/pathedit/path_text.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

const wchar_t kHostExecutable[] = L"Quillmere.exe";
const wchar_t* const kSearchRoots[] = {
    L"C:\\Program Files (x86)\\Quillmere",
    L"C:\\Program Files (x86)\\Quillmere Client",
};
// The native program-files folder, as fixed text: the roots above are under the 32-bit one.
const wchar_t kProbeFolder[] = L"C:\\program files\\";
const wchar_t kNoRightsMessage[] = L"You need to have Admin prvileges to run this update. Please log on as Administrator and try again";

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
    FileHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
        find.reset(FindFirstFileExW(pattern.c_str(), kInfoBasic, &entry, FindExSearchNameMatch, nullptr, kLargeFetch));
        basicRefused = !find.valid() && GetLastError() == ERROR_INVALID_PARAMETER;
    }
    if (basicRefused) find.reset(FindFirstFileW(pattern.c_str(), &entry));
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
void SearchFolder(vcl::TStringList& found, const std::wstring& mask, DescentPath& descent) {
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

// A name nobody else uses: our process id, the time and the attempt number.
[[nodiscard]] std::wstring ProbeFileName(unsigned attempt) {
    return std::wstring(kProbeFolder) + L"~ardvane-rights-probe-" + std::to_wstring(GetCurrentProcessId()) + L'-' +
           std::to_wstring(GetTickCount64()) + L'-' + std::to_wstring(attempt) + L".tmp";
}

}  // namespace

// True exactly when we can create a file in the program-files folder. The probe file is
// always new (never one of the user's) and goes away when its handle closes, even if the
// process dies first.
bool TForm3::IsRunningWithAdminPrivs() {
    constexpr unsigned kAttempts = 8;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        FileHandle probe(CreateFileW(ProbeFileName(attempt).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (probe.valid()) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// Appends every non-folder entry matching FileMask (hidden, system and read-only ones too)
// in StartDir and all folders below it. Missing or unreadable folders add nothing.
void TForm3::FindFiles(vcl::TStringList& FilesList, std::wstring StartDir, const std::wstring& FileMask) {
    if (StartDir.empty() || StartDir.back() != L'\\') StartDir += L'\\';
    DescentPath descent{{StartDir}};
    SearchFolder(FilesList, FileMask, descent);
}

void TForm3::FormShow(vcl::TObject* /*Sender*/) {
    if (!IsRunningWithAdminPrivs()) vcl::ShowMessage(kNoRightsMessage);

    vcl::TStringList found;
    for (const wchar_t* root : kSearchRoots) FindFiles(found, root, kHostExecutable);
    ListBox1->SetItems(found);
    if (ListBox1->Count() == 1) fpath->SetFileName(jvcl::FolderPart(ListBox1->Item(0)));
}
