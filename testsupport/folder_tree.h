// Folder trees that the search and discovery tests build on the Windows side and remove afterwards.
#pragma once

#include "testsupport/temp_folder.h"

#include <windows.h>

#include <string>
#include <vector>

namespace discovery_test {

// "a\\b\\" is a folder, anything else a file; parents are made as needed.
struct TreeEntry {
    std::wstring path;
    DWORD attributes = 0;  // set after creation when not 0
};

// Creates the entries below base, which must end in "\\".
[[nodiscard]] bool MakeTree(const std::wstring& base, const std::vector<TreeEntry>& entries);
[[nodiscard]] bool WriteFileText(const std::wstring& path, const std::string& bytes);
// At most 4 KiB of a file's text; "<missing>" when it cannot be opened.
[[nodiscard]] std::string ReadFileText(const std::wstring& path);

using testsupport::Exists;
using testsupport::ListFolder;
using testsupport::MakeFolders;
using testsupport::RemoveTree;

// A fresh folder below the temporary folder, removed with its contents at the end.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder(L"ardvane-discovery") {}
};

}  // namespace discovery_test
