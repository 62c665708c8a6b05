/*
 * File chores for test fixtures, and a folder object built on them. TempFolder forms a name from
 * prefix, process id and a counter, clears leftovers with RemoveTree, creates the folder with
 * MakeFolders and removes it in its destructor. RemoveTree recurses over the names from
 * ListFolder, whose search handle is closed before the first deletion.
 */
#include "testsupport/temp_folder.h"

#include "common/win/unique.h"

#include <algorithm>

namespace testsupport {

bool MakeFolders(const std::wstring& folder) {
    for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        const std::wstring prefix = folder.substr(0, at);
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    // Without a trailing backslash the loop stops before the last part, which is made here.
    if (!folder.empty() && folder.back() != L'\\' && !CreateDirectoryW(folder.c_str(), nullptr))
        return GetLastError() == ERROR_ALREADY_EXISTS;
    return true;
}

bool RemoveTree(const std::wstring& path) {
    const std::wstring target = !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A read-only attribute would make the deletion fail; the variable keeps the old value for the
    // tests below.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(target.c_str()) != 0;
    // Listing a junction or folder link would show its target's contents, and the recursion would
    // delete them; only the link itself is removed.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Results are ignored here because anything left behind makes RemoveDirectoryW fail on a
        // folder that is not empty.
        for (const std::wstring& name : ListFolder(target)) RemoveTree(target + L"\\" + name);
    }
    return RemoveDirectoryW(target.c_str()) != 0;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    const std::wstring pattern = folder + (!folder.empty() && folder.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW entry{};
    win::UniqueFind find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &entry));
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as a failure.
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

TempFolder::TempFolder(std::wstring_view prefix) {
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // The third folder of process 1234 with the default prefix ends in ardvane-test-1234-3\.
    path_ = std::wstring(temp) + std::wstring(prefix) + L'-' + std::to_wstring(GetCurrentProcessId()) + L'-' + std::to_wstring(++counter) +
            L'\\';
    // Windows reuses process ids, so an earlier run may have left a folder of this name.
    RemoveTree(path_);
    (void)MakeFolders(path_);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring WindowsPath(const std::string& path) {
    std::wstring result(path.begin(), path.end());
    // Only a leading slash marks a host path: /home/a becomes Z:\home\a.
    if (result.empty() || result.front() != L'/') return result;
    for (wchar_t& c : result)
        if (c == L'/') c = L'\\';
    return L"Z:" + result;
}

}  // namespace testsupport
