// A small ZIP writer for the tests' fixture archives: each test builds exactly the
// archive it needs (and the damage it needs) and reads it back through the reader.
#pragma once

#include "updater/core/zip/zip_format.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

// ZipWriter turns a list of FixtureEntry records into the bytes of one archive held in memory. Add
// queues entries in order, and Build walks them once, writing each local header and its data to
// the output while collecting the matching central records in a second string, which it then
// appends with the end record. An optional field left empty means the true value is computed from
// the content, while a set one goes into the headers as given. Build changes no member, so a test
// can add more entries and build again.
struct FixtureEntry {
    std::string name;  // raw bytes of the header's name
    std::string content;
    bool deflate = true;
    // DOS dates count years from 1980, so 42 stands for 2022; month and day sit in the lower bits.
    std::uint16_t dosDate = (42 << 9) | (11 << 5) | 17;   // 2022-11-17
    // Seconds are stored halved in five bits, so 15 means 30 seconds and an odd second cannot be
    // expressed.
    std::uint16_t dosTime = (10 << 11) | (20 << 5) | 15;  // 10:20:30
    std::uint8_t madeBy = 0;                              // MS-DOS
    std::uint32_t externalAttributes = 0x20;
    std::uint16_t flags = 0;
    std::optional<std::string> unicodePath{};  // Info-ZIP 0x7075 extra field
    bool staleUnicodePath = false;             // its CRC names another name
    // Damage, applied to both headers unless said otherwise.
    std::optional<std::uint32_t> crc{}, size{}, compressedSize{};
    // Changes only the number in the headers; whether the data is really compressed still follows
    // `deflate`.
    std::optional<std::uint16_t> method{};
    // What the local header alone says, where it differs from the central directory.
    std::optional<std::string> localName{};
    std::optional<std::uint16_t> localFlags{};
};

inline std::string RawDeflate(const std::string& in) {
    z_stream z{};
    // Negative window bits make zlib emit a bare deflate stream without its own header and
    // checksum, which is the form ZIP method 8 stores.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the init because it depends on the stream's settings; room for
    // the whole result lets one call with Z_FINISH complete it.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class ZipWriter {
public:
    void Add(FixtureEntry e) { entries_.push_back(std::move(e)); }

    std::string Build() const {
        std::string out, central;
        for (const FixtureEntry& e : entries_) {
            const std::string data = e.deflate ? RawDeflate(e.content) : e.content;
            // ZIP checksums the uncompressed content, so the CRC is taken from `content` and not
            // from `data`.
            const auto crc =
                static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
            // Both headers are written from this one set of values, so an override damages them
            // alike.
            const Header h{e.method.value_or(e.deflate ? 8 : 0), e.crc.value_or(crc),
                           e.compressedSize.value_or(static_cast<std::uint32_t>(data.size())),
                           e.size.value_or(static_cast<std::uint32_t>(e.content.size())), Extra(e)};
            // Taken before the local header is written, because the central record must point at
            // that header's first byte; the first entry gets 0.
            const auto offset = static_cast<std::uint32_t>(out.size());
            Put32(out, zip::format::kLocalSignature);
            const std::string localName = e.localName.value_or(e.name);
            Put16(out, 20), Put16(out, e.localFlags.value_or(e.flags)), Put16(out, h.method), Put16(out, e.dosTime), Put16(out, e.dosDate);
            Put32(out, h.crc), Put32(out, h.compressed), Put32(out, h.size);
            Put16(out, static_cast<std::uint16_t>(localName.size())), Put16(out, static_cast<std::uint16_t>(h.extra.size()));
            out += localName + h.extra + data;
            Put32(central, zip::format::kCentralSignature);
            // The high byte names the host system and the low byte the format version, 20 for 2.0.
            Put16(central, static_cast<std::uint16_t>(e.madeBy << 8 | 20)), Put16(central, 20), Put16(central, e.flags);
            Put16(central, h.method), Put16(central, e.dosTime), Put16(central, e.dosDate);
            Put32(central, h.crc), Put32(central, h.compressed), Put32(central, h.size);
            Put16(central, static_cast<std::uint16_t>(e.name.size())), Put16(central, static_cast<std::uint16_t>(h.extra.size()));
            Put16(central, 0), Put16(central, 0), Put16(central, 0), Put32(central, e.externalAttributes), Put32(central, offset);
            central += e.name + h.extra;
        }
        // The central directory starts where the last entry's data ends, so this is read before
        // `central` is appended.
        const auto centralOffset = static_cast<std::uint32_t>(out.size());
        out += central;
        Put32(out, zip::format::kEndSignature);
        Put16(out, 0), Put16(out, 0);
        Put16(out, static_cast<std::uint16_t>(entries_.size())), Put16(out, static_cast<std::uint16_t>(entries_.size()));
        Put32(out, static_cast<std::uint32_t>(central.size())), Put32(out, centralOffset), Put16(out, 0);
        return out;
    }

private:
    struct Header {
        std::uint16_t method;
        std::uint32_t crc, compressed, size;
        std::string extra;
    };
    // Low byte first, as ZIP requires on every platform: 0x1234 is written as 34 12.
    static void Put16(std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    }
    static void Put32(std::string& s, std::uint32_t v) {
        Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        Put16(s, static_cast<std::uint16_t>(v >> 16));
    }
    static std::string Extra(const FixtureEntry& e) {
        if (!e.unicodePath) return {};
        // A reader compares this CRC with the header's name, so one taken over the name plus "x"
        // marks the field as belonging to another name.
        const std::string named = e.staleUnicodePath ? e.name + "x" : e.name;
        std::string x;
        // The length covers one version byte and the four CRC bytes besides the path: a 3-byte
        // path gives 8.
        Put16(x, zip::format::kExtraUnicodePath), Put16(x, static_cast<std::uint16_t>(5 + e.unicodePath->size()));
        x += '\x01';
        Put32(x, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(named.data()), static_cast<uInt>(named.size()))));
        return x + *e.unicodePath;
    }
    std::vector<FixtureEntry> entries_;
};

}  // namespace ziptest
