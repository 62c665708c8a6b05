/*
 * Builds a test tree in list order: for each entry first its parents, then the folder or file,
 * then its attributes. The first failure returns false and leaves in place what was already made.
 */
#include "testsupport/folder_tree.h"

#include "common/win/unique.h"

namespace discovery_test {

bool WriteFileText(const std::wstring& path, const std::string& bytes) { return testsupport::WriteFileBytes(path, bytes); }

std::string ReadFileText(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return "<missing>";
    std::string text(4096, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return "<unreadable>";
    text.resize(read);
    return text;
}

bool MakeTree(const std::wstring& base, const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& entry : entries) {
        const std::wstring path = base + entry.path;
        const std::size_t parentEnd = path.find_last_of(L'\\', path.size() - 2);
        if (!MakeFolders(path.substr(0, parentEnd + 1))) return false;
        const bool isFolder = path.back() == L'\\';
        if (isFolder ? !MakeFolders(path) : !WriteFileText(path, "MZ")) return false;
        // Comes last because a read-only file could not be opened for the write above.
        if (entry.attributes != 0 && !SetFileAttributesW(path.c_str(), entry.attributes)) return false;
    }
    return true;
}

}  // namespace discovery_test
