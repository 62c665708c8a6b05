// Files and folders the end-to-end tests set up inside wine's C: drive.
#pragma once

#include "testsupport/temp_folder.h"

#include <string>

namespace fixture {

inline const std::wstring kRoot1 = L"C:\\Program Files (x86)\\Quillmere";
inline const std::wstring kRoot2 = L"C:\\Program Files (x86)\\Quillmere Client";
inline const std::wstring kScratch = L"C:\\ardvane-window-test";

// Creates a small file, with every missing parent folder.
void MakeFile(const std::wstring& path);
void MakeFolder(const std::wstring& path);
// Removes a folder and everything below it; a missing folder is fine.
using testsupport::RemoveTree;

}  // namespace fixture
