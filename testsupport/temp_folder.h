// Temporary folders and file chores for test fixtures (Windows tests of both programs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Makes one folder with all missing parents; false when any step fails.
[[nodiscard]] bool MakeFolders(const std::wstring& folder);
// Removes a file, or a folder and everything below it, without following links;
// read-only, hidden and system attributes do not stop it. True when nothing is left.
bool RemoveTree(const std::wstring& path);
[[nodiscard]] bool Exists(const std::wstring& path);
// The names in a folder (without "." and ".."), sorted.
[[nodiscard]] std::vector<std::wstring> ListFolder(const std::wstring& folder);
// Creates or overwrites a file with exactly these bytes.
[[nodiscard]] bool WriteFileBytes(const std::wstring& path, std::string_view bytes);
// A host path as the build gives it (absolute, "/" separators) as the Windows path wine
// maps it to (the same path below drive Z:, "\" separators); Windows paths are returned
// unchanged.
[[nodiscard]] std::wstring WindowsPath(const std::string& path);

// A fresh folder below the temporary folder, "<prefix>-<process>-<n>\", removed with its
// contents at the end (anything left there by an earlier run of the same name first).
class TempFolder {
public:
    explicit TempFolder(std::wstring_view prefix = L"ardvane-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }  // ends in "\"
    std::wstring operator/(std::wstring_view name) const { return path_ + std::wstring(name); }

private:
    std::wstring path_;
};

}  // namespace testsupport
