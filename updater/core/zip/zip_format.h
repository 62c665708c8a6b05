// The ZIP format's signatures, record sizes and field offsets, once for every reader and
// writer of the tree: the container parser (zip_archive.cpp), the payload packer and the
// tests' archive writer.
//
// The container, as PKWARE's application note lays it out (all fields little-endian):
//
//   [local header 30 B + name + extra][data] ... one per entry
//   [central header 46 B + name + extra + comment] ... one per entry
//   [end record 22 B + comment (at most 65,535 B)]
//
// The end record gives the central directory's offset, size and entry count; each
// central header gives its entry's sizes, CRC-32, method and the offset of its local
// header, which repeats part of it and precedes the data.
#pragma once

#include <cstdint>

namespace zip::format {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;

// End record field offsets.
constexpr std::uint64_t kEndDisk = 4, kEndCentralDisk = 6, kEndEntriesHere = 8, kEndEntries = 10, kEndCentralBytes = 12,
                        kEndCentralOffset = 16, kEndCommentLength = 20;
// Central header field offsets.
constexpr std::uint64_t kCenMadeBy = 4, kCenFlags = 8, kCenMethod = 10, kCenTime = 12, kCenDate = 14, kCenCrc = 16, kCenCompressed = 20,
                        kCenSize = 24, kCenNameLength = 28, kCenExtraLength = 30, kCenCommentLength = 32, kCenDiskStart = 34,
                        kCenInternal = 36, kCenExternal = 38, kCenLocalOffset = 42;
// Local header field offsets.
constexpr std::uint64_t kLocFlags = 6, kLocMethod = 8, kLocCrc = 14, kLocCompressed = 18, kLocSize = 22, kLocNameLength = 26,
                        kLocExtraLength = 28;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;  // central directory encryption
constexpr std::uint16_t kEncryptionFlags = kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;
constexpr std::uint32_t kSize32Escape = 0xFFFFFFFF;

// What this tree writes as "version made by" and "needed to extract": 2.0 (Deflate),
// host 0 (MS-DOS) in the upper byte of "made by".
constexpr std::uint16_t kVersion20 = 20;

}  // namespace zip::format
