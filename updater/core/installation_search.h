// The search for the host's installations, shared by the window (discovery.cpp) and the
// unattended deployment program: the same two roots, the same descent, the same guard
// against folder links that lead back up.
#pragma once

#include <string>
#include <vector>

namespace ardvane {

inline constexpr wchar_t kHostExecutable[] = L"Quillmere.exe";

// The folders the host is installed to, searched in this order.
inline constexpr const wchar_t* kSearchRoots[] = {
    L"C:\\Program Files (x86)\\Quillmere",
    L"C:\\Program Files (x86)\\Quillmere Client",
};

// Appends every non-folder entry matching `mask` (hidden, system and read-only ones too) in
// `startDir` and all folders below it, depth-first and pre-order, in the file system's
// order. Folder names beginning with "." are never entered; a link that leads back to a
// folder on the way down is not followed again. Missing or unreadable folders add nothing.
void FindMatchingFiles(std::vector<std::wstring>& found, std::wstring startDir, const std::wstring& mask);

// The full path of every host executable below the two roots, the first root's first.
[[nodiscard]] std::vector<std::wstring> FindHostExecutables();

}  // namespace ardvane
