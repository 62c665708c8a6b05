// What a user could notice about a folder, for tests that must show it left unchanged.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <tuple>

namespace testsupport {

// A file's whole content, or "<unreadable>" when it cannot be opened.
std::string ReadFileBytes(const std::wstring& path);

// Every entry below a folder, by relative path ("sub\name"): content (empty for folders),
// attributes and last-write time (0 for folders).
using Snapshot = std::map<std::wstring, std::tuple<std::string, DWORD, ULONGLONG>>;
Snapshot Capture(const std::wstring& folder);

}  // namespace testsupport
