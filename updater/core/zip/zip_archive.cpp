// The container parser; the format it reads: zip_format.h. Every offset read here is
// checked against the archive with 64-bit arithmetic before it is used. Only what the
// updater needs is accepted: one disk, no ZIP64, no encryption, stored or Deflate. Where
// readers could differ on what an archive holds (a local header naming another file than
// the central directory, a second archive in the end record's comment), it is refused.
#include "updater/core/zip/zip_archive.h"

#include "updater/core/zip/zip_format.h"

#include "updater/core/zip/zip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zip {
namespace {

using namespace format;

bool Fits(Bytes b, std::uint64_t offset, std::uint64_t length) { return offset <= b.size && length <= b.size - offset; }
std::uint16_t U16(Bytes b, std::uint64_t at) { return static_cast<std::uint16_t>(b.data[at] | b.data[at + 1] << 8); }
std::uint32_t U32(Bytes b, std::uint64_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

struct EndRecord {
    std::uint64_t entries, centralOffset, centralBytes;
};

// An end record whose comment holds the one found: the comment carries a second archive,
// which readers that go by the last end record take while those that read from the front
// see the first one's entries. Neither reading can be trusted.
void RefuseEnclosingEndRecord(Bytes a, std::uint64_t found, std::uint64_t lowest) {
    for (std::uint64_t at = found; at-- > lowest;) {
        if (U32(a, at) != kEndSignature) continue;
        const std::uint64_t commentEnd = at + kEndSize + U16(a, at + kEndCommentLength);
        if (commentEnd > found && commentEnd <= a.size)
            throw Error("the archive is ambiguous: the comment of its end of central directory record holds another archive");
    }
}

EndRecord FindEndRecord(Bytes a) {
    if (a.size < kEndSize) throw Error("not a ZIP archive (too short)");
    const std::uint64_t lowest = a.size - kEndSize > kMaxComment ? a.size - kEndSize - kMaxComment : 0;
    for (std::uint64_t at = a.size - kEndSize + 1; at-- > lowest;) {
        if (U32(a, at) != kEndSignature) continue;
        if (!Fits(a, at + kEndSize, U16(a, at + kEndCommentLength))) continue;
        RefuseEnclosingEndRecord(a, at, lowest);
        if (U16(a, at + kEndDisk) != 0 || U16(a, at + kEndCentralDisk) != 0)
            throw Error("archives spanning several disks are not supported");
        if (U16(a, at + kEndEntriesHere) != U16(a, at + kEndEntries))
            throw Error("the end of central directory record is damaged: it counts " + std::to_string(U16(a, at + kEndEntriesHere)) +
                        " entries on this disk but " + std::to_string(U16(a, at + kEndEntries)) + " in all");
        EndRecord end{U16(a, at + kEndEntries), U32(a, at + kEndCentralOffset), U32(a, at + kEndCentralBytes)};
        if (end.entries == 0xFFFF || end.centralOffset == kSize32Escape || end.centralBytes == kSize32Escape)
            throw Error("ZIP64 archives are not supported");
        if (end.centralOffset + end.centralBytes > at) throw Error("the central directory lies outside the archive");
        return end;
    }
    throw Error("not a ZIP archive (no end of central directory record)");
}

// The Info-ZIP Unicode path field counts only while it matches the name it stands for
// (its CRC-32 is that of the header's own name); a stale one is ignored, as the note says.
std::optional<std::string> UnicodePath(Bytes extra, const std::string& rawName) {
    for (std::uint64_t at = 0; Fits(extra, at, 4);) {
        const std::uint16_t id = U16(extra, at), length = U16(extra, at + 2);
        if (!Fits(extra, at + 4, length)) throw Error("malformed extra field");
        if (id == kExtraUnicodePath && length >= 5 && extra.data[at + 4] == 1) {
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size()));
            if (U32(extra, at + 5) == crc) return std::string(reinterpret_cast<const char*>(extra.data + at + 9), length - 5);
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, surrogate or code
// point past U+10FFFF, as Windows' strict conversion demands), 0 when there is none.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (s.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// A name for messages: every byte that is not part of a UTF-8 sequence written as "\xNN".
std::string Printable(const std::string& raw) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t at = 0; at < raw.size();) {
        if (const std::size_t n = Utf8SequenceAt(raw, at)) {
            out.append(raw, at, n);
            at += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(raw[at++]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// An entry's name in UTF-8: a matching Unicode path field's, else the header's own bytes,
// which are UTF-8 when the flag says so and code page 437 otherwise.
std::string DecodeName(const std::string& raw, std::uint16_t flags, Bytes extra) {
    const auto unicode = UnicodePath(extra, raw);
    std::string name = unicode ? *unicode : (flags & kFlagUtf8) ? raw : Cp437ToUtf8(raw);
    if (Printable(name) != name) throw Error("the entry name \"" + Printable(name) + "\" is not valid UTF-8");
    return name;
}

std::string RawName(Bytes a, std::uint64_t at, std::uint64_t length) {
    return std::string(reinterpret_cast<const char*>(a.data + at), static_cast<std::size_t>(length));
}

Entry ParseCentralHeader(Bytes a, std::uint64_t at, std::uint64_t end) {
    if (!Fits(a, at, kCentralSize) || at + kCentralSize > end || U32(a, at) != kCentralSignature) throw Error("damaged central directory");
    const std::uint64_t nameLength = U16(a, at + kCenNameLength), extraLength = U16(a, at + kCenExtraLength);
    if (at + kCentralSize + nameLength + extraLength + U16(a, at + kCenCommentLength) > end) throw Error("damaged central directory");
    Entry e;
    const std::uint16_t flags = U16(a, at + kCenFlags);
    e.name = DecodeName(RawName(a, at + kCentralSize, nameLength), flags, Bytes{a.data + at + kCentralSize + nameLength, extraLength});
    if (flags & kEncryptionFlags) throw Error("\"" + e.name + "\" is encrypted");
    const std::uint16_t method = U16(a, at + kCenMethod);
    if (method != 0 && method != 8)
        throw Error("\"" + e.name + "\" uses compression method " + std::to_string(method) + ", which is not supported");
    e.method = static_cast<Method>(method);
    e.crc32 = U32(a, at + kCenCrc);
    e.compressedSize = U32(a, at + kCenCompressed);
    e.size = U32(a, at + kCenSize);
    e.localHeaderOffset = U32(a, at + kCenLocalOffset);
    if (e.compressedSize == kSize32Escape || e.size == kSize32Escape || e.localHeaderOffset == kSize32Escape ||
        U16(a, at + kCenDiskStart) == 0xFFFF)
        throw Error("\"" + e.name + "\" is a ZIP64 entry, which is not supported");
    e.dosTime = U16(a, at + kCenTime);
    e.dosDate = U16(a, at + kCenDate);
    e.madeBy = static_cast<std::uint8_t>(U16(a, at + kCenMadeBy) >> 8);
    e.externalAttributes = U32(a, at + kCenExternal);
    return e;
}

std::uint64_t CentralHeaderLength(Bytes a, std::uint64_t at) {
    return kCentralSize + U16(a, at + kCenNameLength) + U16(a, at + kCenExtraLength) + U16(a, at + kCenCommentLength);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows drops trailing dots and spaces from a name, so "a." and "a " would land on "a"
// (and ". ." on the folder itself): such names alias others and are refused.
bool TrimmedByWindows(const std::string& component) { return component.back() == '.' || component.back() == ' '; }

// A device name opens the device whatever folder or extension goes with it ("NUL.txt",
// "locales/com1.pak"); the superscript digits are the code page's own, in UTF-8.
bool IsDeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const std::string number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
           number == "\xC2\xB3";
}

// Where an entry's bytes lie: its local header up to the end of its data.
struct Span {
    std::uint64_t begin, end;
    const Entry* entry;
};

// Every entry's bytes apart from every other's and from the central directory: an
// archive whose entries share a local header or overlap each other's data could declare
// far more content than it holds, so it is refused.
void CheckNoOverlap(const std::vector<Entry>& entries, std::uint64_t centralOffset) {
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (const Entry& e : entries) spans.push_back({e.localHeaderOffset, e.dataOffset + e.compressedSize, &e});
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].begin < spans[i - 1].end)
            throw Error("the entries \"" + spans[i - 1].entry->name + "\" and \"" + spans[i].entry->name + "\" overlap");
        if (spans[i].end > centralOffset) throw Error("the data of \"" + spans[i].entry->name + "\" runs into the central directory");
    }
}

// Readers that stream an archive from the front take each name from the local header: one
// that names another file than the central directory (other bytes, another UTF-8 flag or
// Unicode path field) would be extracted as that file there. Its bounds are checked.
void CheckLocalName(Bytes a, const Entry& e, std::uint64_t central) {
    const std::uint64_t at = e.localHeaderOffset;
    const std::string centralRaw = RawName(a, central + kCentralSize, U16(a, central + kCenNameLength));
    const std::string localRaw = RawName(a, at + kLocalSize, U16(a, at + kLocNameLength));
    const Bytes extra{a.data + at + kLocalSize + localRaw.size(), U16(a, at + kLocExtraLength)};
    if (localRaw != centralRaw || DecodeName(localRaw, U16(a, at + kLocFlags), extra) != e.name)
        throw Error("the local header of \"" + e.name + "\" names another file: \"" + Printable(localRaw) + "\"");
}

// A folder entry holds nothing: data in one would be dropped here and could be written as
// a file by other readers. An empty Deflate stream is nothing.
void CheckFolderHoldsNothing(Bytes a, const Entry& e) {
    std::array<std::uint8_t, 64> buffer{};
    try {
        if (e.size != 0) throw Error("declared content");
        ReadEntry(EntryData(a, e), e, buffer, [](const std::uint8_t*, std::size_t) {});
    } catch (const Error&) {
        throw Error("the folder entry \"" + e.name + "\" carries data");
    }
}

}  // namespace

std::vector<Entry> ReadCentralDirectory(Bytes a) {
    const EndRecord end = FindEndRecord(a);
    const std::uint64_t limit = end.centralOffset + end.centralBytes;
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(end.entries));
    std::vector<std::uint64_t> centralHeaders;
    std::uint64_t at = end.centralOffset;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        entries.push_back(ParseCentralHeader(a, at, limit));
        centralHeaders.push_back(at);
        at += CentralHeaderLength(a, at);
    }
    // The count is only 16 bits: a directory with more entries than it says (or 65,536
    // more, wrapped) must not pass for a shorter one.
    if (at != limit)
        throw Error("the central directory holds more than the " + std::to_string(end.entries) + " entries its end record counts");
    for (Entry& e : entries) e.dataOffset = static_cast<std::uint64_t>(EntryData(a, e).data - a.data);
    CheckNoOverlap(entries, end.centralOffset);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CheckLocalName(a, entries[i], centralHeaders[i]);
        if (entries[i].IsFolder()) CheckFolderHoldsNothing(a, entries[i]);
    }
    return entries;
}

Bytes EntryData(Bytes a, const Entry& e) {
    const std::uint64_t at = e.localHeaderOffset;
    if (!Fits(a, at, kLocalSize) || U32(a, at) != kLocalSignature) throw Error("the local header of \"" + e.name + "\" is damaged");
    if (U16(a, at + kLocFlags) & kEncryptionFlags) throw Error("\"" + e.name + "\" is encrypted");
    const std::uint64_t data = at + kLocalSize + U16(a, at + kLocNameLength) + U16(a, at + kLocExtraLength);
    if (!Fits(a, data, e.compressedSize)) throw Error("the data of \"" + e.name + "\" lies outside the archive");
    if (U16(a, at + kLocMethod) != static_cast<std::uint16_t>(e.method))
        throw Error("the local header of \"" + e.name + "\" disagrees with the central directory");
    const bool sizesHere = !(U16(a, at + kLocFlags) & kFlagDescriptor);
    if (sizesHere &&
        (U32(a, at + kLocCrc) != e.crc32 || U32(a, at + kLocCompressed) != e.compressedSize || U32(a, at + kLocSize) != e.size))
        throw Error("the local header of \"" + e.name + "\" disagrees with the central directory");
    if (e.method == Method::Stored && e.compressedSize != e.size) throw Error("the sizes of stored entry \"" + e.name + "\" disagree");
    return Bytes{a.data + data, e.compressedSize};
}

std::optional<DosDateTime> DecodeDosDateTime(std::uint16_t date, std::uint16_t time) {
    DosDateTime t{1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F, time >> 11, time >> 5 & 0x3F, (time & 0x1F) * 2};
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    if (t.day > days) return std::nullopt;
    return t;
}

std::optional<std::string> SafeRelativePath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::string path = name;
    for (char& c : path) {
        if (c == '/') c = '\\';
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':') return std::nullopt;
    }
    if (path.front() == '\\') return std::nullopt;
    const std::size_t end = path.back() == '\\' ? path.size() - 1 : path.size();
    for (std::size_t start = 0; start <= end;) {
        std::size_t stop = path.find('\\', start);
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string component = path.substr(start, stop - start);
        if (component.empty() || TrimmedByWindows(component) || IsDeviceName(component)) return std::nullopt;
        start = stop + 1;
    }
    return path;
}

bool HasShortNameShape(const std::string& name) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t stop = name.find_first_of("/\\", start);
        if (stop == std::string::npos) stop = name.size();
        const std::string component = name.substr(start, stop - start);
        start = stop + 1;
        // Characters, not bytes: UTF-8 continuation bytes are not counted.
        std::size_t length = 0, dots = 0, afterDot = 0;
        for (const char c : component) {
            if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
            ++length;
            if (c == '.') ++dots, afterDot = 0;
            else if (dots) ++afterDot;
        }
        const std::size_t base = dots ? length - afterDot - 1 : length;
        if (component.find('~') != std::string::npos && dots <= 1 && base >= 1 && base <= 8 && afterDot <= 3) return true;
    }
    return false;
}

std::string Cp437ToUtf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
    }
    return out;
}

}  // namespace zip
