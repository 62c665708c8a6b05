// The files the updater installs, in the order they stand in its archive. The runtime's
// names and the helper's name are fixed here and nowhere else in the build tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

inline constexpr const char* kRuntimeVersion = "107.1.11";
inline constexpr const char* kHelperName = "Sollix.exe";

struct RuntimeFile {
    std::string name;       // archive name, "/" as separator
    bool text = false;      // internal attribute 1 in the archive
    bool library = false;   // a 32-bit Windows image that must pass the PE checks
    uint64_t fullSize = 0;  // its size in the real distribution (the full-size stand-in)
};

// The 71 runtime files in archive order: root files case-insensitively sorted, with the
// locale files between "libGLESv2.dll" and "resources.pak".
const std::vector<RuntimeFile>& RuntimeFiles();

// Modification dates in MS-DOS form (date << 16 | time).
uint32_t RuntimeFileDosTime();
uint32_t HelperDosTime();

}  // namespace pack
