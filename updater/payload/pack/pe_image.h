// What the packer needs to know about a Windows image before it ships it: that it is a
// PE file for 32-bit x86, and for the runtime library the version in its version block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct FileVersion {
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
    std::string ToString() const;
};

// Throws PackError naming the file unless it is a readable 32-bit x86 PE image.
void RequireWin32Image(const std::filesystem::path& file);

// The file version from the image's VS_FIXEDFILEINFO, if it has a version block.
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file);

// The same on bytes already read; every offset is checked against the buffer.
enum class ImageKind { NotPe, Pe32X86, Other };
ImageKind ClassifyImage(const std::vector<unsigned char>& bytes);
std::optional<FileVersion> ParseFileVersion(const std::vector<unsigned char>& bytes);

}  // namespace pack
