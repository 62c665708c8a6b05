// The packer reads the headers and version block of every library in a runtime folder it
// is given; malformed images must be classified or refused, never read out of bounds (the
// sanitizers). What it reports decides what ships, so it must also agree with the bytes;
// the target traps when it does not:
//   - the image is called a PE file exactly when "MZ" opens it and e_lfanew points, inside
//     the buffer, at "PE\0\0" followed by a whole file header and the optional header's
//     magic; it is called 32-bit x86 exactly when that machine is i386 and that magic PE32
//     (seeds pe32_x86_version.bin, pe32plus_x64.bin, pe32_arm.bin, not_pe.bin);
//   - a version is reported only from a PE image, and only where the bytes hold it: the
//     fixed version block's signature inside the buffer, at a 4-byte step from where the
//     resource directory begins, within the raw data of the first section that maps the
//     resource directory's address; the first such signature there is the one reported,
//     with its two version words as they are (pe32_x86_version.bin; rsrc_unmapped.bin has
//     a block whose section does not map the directory, so no version is reported).
// fuzz/make_seeds.py writes the seeds.
#include "updater/payload/pack/pe_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// Little-endian, or nullopt where the field does not lie whole inside the buffer.
std::optional<std::uint32_t> Field(const std::vector<unsigned char>& b, std::uint64_t at, unsigned width) {
    if (at > b.size() || width > b.size() - at) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned i = width; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

struct Pe {
    std::uint64_t fileHeader;
    std::uint32_t machine, magic;
};

std::optional<Pe> ReadPe(const std::vector<unsigned char>& b) {
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
    const std::uint64_t pe = *Field(b, 0x3c, 4);
    // The signature, the 20-byte file header and the optional header's magic.
    if (!Field(b, pe + 24, 2) || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return std::nullopt;
    return Pe{pe + 4, *Field(b, pe + 4, 2), *Field(b, pe + 24, 2)};
}

// The first version block's words in the raw data of the first section that maps the
// resource directory's address: {ms, ls}.
std::optional<std::pair<std::uint32_t, std::uint32_t>> VersionInBytes(const std::vector<unsigned char>& b, const Pe& pe) {
    const std::uint64_t optional = pe.fileHeader + 20;
    const std::uint32_t rva = Field(b, optional + 112, 4).value_or(0);
    if (rva == 0) return std::nullopt;
    const std::uint32_t count = Field(b, pe.fileHeader + 2, 2).value_or(0);
    const std::uint64_t table = optional + Field(b, pe.fileHeader + 16, 2).value_or(0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t s = table + std::uint64_t(i) * 40;
        const std::uint32_t va = Field(b, s + 12, 4).value_or(0), rawSize = Field(b, s + 16, 4).value_or(0),
                            raw = Field(b, s + 20, 4).value_or(0);
        if (rva < va || rva - va >= rawSize) continue;
        const std::uint64_t end = std::uint64_t(raw) + rawSize;
        if (end > b.size()) return std::nullopt;
        for (std::uint64_t at = std::uint64_t(raw) + (rva - va); at + 16 <= end; at += 4)
            if (*Field(b, at, 4) == 0xfeef04bd) return std::make_pair(*Field(b, at + 8, 4), *Field(b, at + 12, 4));
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    const pack::ImageKind kind = pack::ClassifyImage(bytes);
    const std::optional<pack::FileVersion> version = pack::ParseFileVersion(bytes);
    const std::optional<Pe> pe = ReadPe(bytes);
    Require((kind != pack::ImageKind::NotPe) == pe.has_value());
    if (!pe) {
        Require(!version);
        return 0;
    }
    Require((kind == pack::ImageKind::Pe32X86) == (pe->machine == 0x14c && pe->magic == 0x10b));
    const auto words = VersionInBytes(bytes, *pe);
    Require(version.has_value() == words.has_value());
    if (version) {
        Require(version->major == words->first >> 16 && version->minor == (words->first & 0xFFFF));
        Require(version->build == words->second >> 16 && version->revision == (words->second & 0xFFFF));
    }
    return 0;
}
