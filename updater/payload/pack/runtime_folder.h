// Finds and checks the runtime's files in a folder given to the packer. Two layouts are
// accepted: the runtime's binary distribution as published (libraries in "Release/",
// data files in "Resources/", locale packs in "Resources/locales/") and a flat folder
// holding the 71 files under their archive names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pack {

struct RuntimeSource {
    std::filesystem::path path;  // where the file is read from
    std::string name;            // its archive name
    bool text = false;
};

struct RuntimeFolder {
    std::vector<RuntimeSource> files;   // in archive order
    std::vector<std::string> warnings;  // unexpected files that are left out
};

// Throws PackError naming the first problem: a missing or unreadable file, a library that
// is not a 32-bit x86 image, a runtime library whose version block is not 107.1.11.
RuntimeFolder ScanRuntimeFolder(const std::filesystem::path& folder);

}  // namespace pack
