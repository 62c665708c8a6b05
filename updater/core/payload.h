// The payload the updater carries: the browser runtime as a ZIP archive in an RCDATA
// resource, staged under a fixed name next to the updater before it is extracted.
#pragma once

namespace ardvane {

inline constexpr wchar_t kPayloadResource[] = L"CHROME_ZIP_FILES";
inline constexpr wchar_t kStagedName[] = L"107.1.11.zip";

}  // namespace ardvane
