// The ZIP reader's portable half: the container parser, entry names and times, and the
// name safety check. It reads from a byte range that the caller owns (on Windows a
// mapped view of the staged archive) and never copies the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip {

// Every failure of the portable half. The message is UTF-8 and already says what is
// wrong and, where known, with which entry; the Windows layer adds the archive's path.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Bytes {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };

struct Entry {
    std::string name;  // UTF-8, as stored ("/" separators)
    Method method = Method::Stored;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t localHeaderOffset = 0;
    // Where the compressed data begins, after the local header: set by
    // ReadCentralDirectory once that header has passed its checks.
    std::uint64_t dataOffset = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint8_t madeBy = 0;  // upper byte of version made by: 0 = MS-DOS
    std::uint32_t externalAttributes = 0;

    bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// Reads the end record and the central directory, which must hold exactly the entries
// the record counts; every entry's local header is checked against the archive's bounds
// and the central directory (the same name, no encryption flag of its own), no two
// entries' bytes may overlap, a folder entry holds nothing, every name is valid UTF-8, and
// only stored and Deflate entries without encryption or ZIP64 are accepted. An archive
// with another archive in its end record's comment is refused as ambiguous. Entries come
// back in central-directory order.
[[nodiscard]] std::vector<Entry> ReadCentralDirectory(Bytes archive);

// The entry's compressed data, after checking its local header against the archive's
// bounds and against the central directory.
[[nodiscard]] Bytes EntryData(Bytes archive, const Entry& entry);

// A stored MS-DOS date and time when it forms a valid moment (seconds in two-second
// steps, years 1980 to 2107); local time, no zone.
struct DosDateTime {
    int year, month, day, hour, minute, second;
};
[[nodiscard]] std::optional<DosDateTime> DecodeDosDateTime(std::uint16_t date, std::uint16_t time);

// The entry's name as a relative path with "\" separators, or nullopt when the name
// could leave the destination folder or land elsewhere than it says: absolute, with a
// drive or stream colon, an empty component inside, a component ending in a dot or a
// space (Windows trims them, so ".." and "a." are both refused), a device name such as
// "CON" or "com1.txt" as any component, or a control character or DEL.
[[nodiscard]] std::optional<std::string> SafeRelativePath(const std::string& name);

// Whether a component of `name` ("/" or "\" separators) is shaped like a short (8.3) name
// as Windows and wine make them: a "~" in at most eight characters, with at most one full
// stop and at most three after it. Where the volume keeps short names, such a name can
// stand for another file, one already there or one the same archive names in full:
// "LIBCEF~1.DLL" opens "libcef.dll".
[[nodiscard]] bool HasShortNameShape(const std::string& name);

// IBM PC code page 437, which ZIP names use when the UTF-8 flag is not set, to UTF-8.
[[nodiscard]] std::string Cp437ToUtf8(const std::string& raw);

}  // namespace zip
