#include "updater/payload/pack/pe_image.h"

#include "updater/payload/pack/pack_error.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace pack {
namespace {

// PE layout, as far as it is read here: the DOS header's e_lfanew at 0x3c points to
// "PE\0\0", followed by the 20-byte file header (machine at +4, section count at +6,
// optional header size at +20) and the optional header (magic 0x10b for PE32, 0x20b for
// PE32+; the resource directory is data directory 2, at +112 in PE32). Section headers
// are 40 bytes: virtual size +8, virtual address +12, raw size +16, raw offset +20.
constexpr uint32_t kLfanewOffset = 0x3c;
constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kResourceDirOffset = 112;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kFixedInfoSignature = 0xfeef04bd;

std::vector<unsigned char> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError(file.string() + ": cannot be read");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PackError(file.string() + ": read failed");
    return bytes;
}

uint32_t Get(const std::vector<unsigned char>& b, uint64_t at, int width) {
    if (at + width > b.size()) return 0;
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

struct Headers {
    uint64_t fileHeader = 0, optionalHeader = 0;
    uint16_t machine = 0, magic = 0;
};

std::optional<Headers> ParseHeaders(const std::vector<unsigned char>& b) {
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
    const uint64_t pe = Get(b, kLfanewOffset, 4);
    if (pe + 4 + kFileHeaderSize + 2 > b.size() || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return std::nullopt;
    Headers h;
    h.fileHeader = pe + 4;
    h.optionalHeader = h.fileHeader + kFileHeaderSize;
    h.machine = uint16_t(Get(b, h.fileHeader, 2));
    h.magic = uint16_t(Get(b, h.optionalHeader, 2));
    return h;
}

// The resource section's bytes as a file range, found through data directory 2.
std::optional<std::pair<uint64_t, uint64_t>> ResourceRange(const std::vector<unsigned char>& b, const Headers& h) {
    const uint32_t rva = Get(b, h.optionalHeader + kResourceDirOffset, 4);
    if (rva == 0) return std::nullopt;
    const uint32_t sections = Get(b, h.fileHeader + 2, 2);
    const uint64_t table = h.optionalHeader + Get(b, h.fileHeader + 16, 2);
    for (uint32_t i = 0; i < sections; ++i) {
        const uint64_t s = table + uint64_t(i) * kSectionHeaderSize;
        const uint32_t va = Get(b, s + 12, 4), rawSize = Get(b, s + 16, 4), raw = Get(b, s + 20, 4);
        if (rva < va || rva >= uint64_t(va) + rawSize) continue;
        const uint64_t begin = uint64_t(raw) + (rva - va), end = uint64_t(raw) + rawSize;
        if (end > b.size() || begin >= end) return std::nullopt;
        return std::make_pair(begin, end);
    }
    return std::nullopt;
}

}  // namespace

std::string FileVersion::ToString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." + std::to_string(revision);
}

ImageKind ClassifyImage(const std::vector<unsigned char>& bytes) {
    const auto h = ParseHeaders(bytes);
    if (!h) return ImageKind::NotPe;
    return h->magic == kMagicPe32 && h->machine == kMachineI386 ? ImageKind::Pe32X86 : ImageKind::Other;
}

void RequireWin32Image(const std::filesystem::path& file) {
    switch (ClassifyImage(ReadAll(file))) {
    case ImageKind::Pe32X86: return;
    case ImageKind::NotPe: throw PackError(file.string() + ": not a Windows image (no PE header)");
    case ImageKind::Other: throw PackError(file.string() + ": a 64-bit or non-x86 image; the runtime must be 32-bit x86");
    }
}

// The version block's fixed part starts with its signature, 0xfeef04bd, followed by the
// structure version and then the file version as two 32-bit words (MS, LS).
std::optional<FileVersion> ParseFileVersion(const std::vector<unsigned char>& bytes) {
    const auto h = ParseHeaders(bytes);
    if (!h) return std::nullopt;
    const auto range = ResourceRange(bytes, *h);
    if (!range) return std::nullopt;
    for (uint64_t at = range->first; at + 16 <= range->second; at += 4) {
        if (Get(bytes, at, 4) != kFixedInfoSignature) continue;
        const uint32_t ms = Get(bytes, at + 8, 4), ls = Get(bytes, at + 12, 4);
        return FileVersion{uint16_t(ms >> 16), uint16_t(ms), uint16_t(ls >> 16), uint16_t(ls)};
    }
    return std::nullopt;
}

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file) { return ParseFileVersion(ReadAll(file)); }

}  // namespace pack
