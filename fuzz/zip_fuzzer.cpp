// Any bytes as an archive. The parser, the name checks, the time decoding and the inflate
// loop must reject them with zip::Error or read them, never touch memory outside them
// (the sanitizers see to that). Passing the sanitizers is not enough: what the reader
// accepts is what the extractor then writes, so each promise it makes about an accepted
// archive is checked here, and the target traps when one does not hold:
//   - a name SafeRelativePath lets through is the entry's own name with "\" for "/", with
//     no leading separator, no empty, "." or ".." component, none that Windows would trim
//     (a trailing dot or space), no colon (drive or stream), no control character and no
//     device name as any component (seed bad_names.bin holds one entry of each kind);
//   - every entry's local header is where the central directory says, its data follows
//     that header's name and extra field, both lie inside the archive, and no two entries'
//     bytes overlap (seed overlap.bin: two entries on one local header);
//   - a folder entry holds nothing, a stored entry's two sizes agree (folder_with_data.bin);
//   - a read that succeeds handed out exactly `size` bytes whose CRC-32 is `crc32`, in
//     chunks no larger than the buffer, and the same read from compressed bytes handed over
//     a few at a time gives the same bytes and the same verdict (wrong_crc_or_size.bin:
//     content that inflates whole but whose CRC-32 or size differs from its header's).
// fuzz/make_seeds.py writes the seeds; each is refused today and trips its check the day
// the reader accepts it, so the short run of every test pass finds such a regression at once.
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_format.h"
#include "updater/core/zip/zip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

std::uint32_t U16(zip::Bytes a, std::uint64_t at) { return a.data[at] | a.data[at + 1] << 8; }

// A device name opens the device whatever folder or extension goes with it: the part
// before the first dot, less trailing spaces, compared without case.
bool IsDevice(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    if (base.rfind("COM", 0) != 0 && base.rfind("LPT", 0) != 0) return false;
    const std::string n = base.substr(3);
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

void CheckSafePath(const std::string& name, const std::string& path) {
    std::string expected = name;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    Require(path == expected);
    Require(!path.empty() && path.front() != '\\');
    for (const char c : path) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != ':');
    // A folder's name ends in its one separator; every component before it is checked.
    const std::size_t end = path.back() == '\\' ? path.size() - 1 : path.size();
    for (std::size_t start = 0; start <= end;) {
        const std::size_t stop = std::min(path.find('\\', start), end);
        const std::string component = path.substr(start, stop - start);
        Require(!component.empty() && component != "." && component != "..");
        Require(component.back() != '.' && component.back() != ' ');
        Require(!IsDevice(component));
        start = stop + 1;
    }
}

// What the local header says against what the reader took from it.
void CheckPlacement(zip::Bytes a, const zip::Entry& e) {
    using namespace zip::format;
    Require(e.localHeaderOffset <= a.size && a.size - e.localHeaderOffset >= kLocalSize);
    Require(std::memcmp(a.data + e.localHeaderOffset, "PK\x03\x04", 4) == 0);
    const std::uint64_t header = kLocalSize + U16(a, e.localHeaderOffset + kLocNameLength) + U16(a, e.localHeaderOffset + kLocExtraLength);
    Require(e.dataOffset == e.localHeaderOffset + header);
    Require(e.dataOffset <= a.size && e.compressedSize <= a.size - e.dataOffset);
}

void CheckNoOverlap(std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) Require(spans[i].first >= spans[i - 1].second);
}

struct Read {
    bool ok = false;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// One read of the entry; every chunk is counted and summed as it comes.
template <typename Call>
Read ReadCounted(std::span<std::uint8_t> buffer, Call call) {
    Read r;
    try {
        call([&](const std::uint8_t* data, std::size_t length) {
            Require(length <= buffer.size());
            r.length += length;
            r.crc = static_cast<std::uint32_t>(crc32(r.crc, data, static_cast<uInt>(length)));
        });
        r.ok = true;
    } catch (const zip::Error&) {
    }
    return r;
}

void CheckContent(zip::Bytes archive, const zip::Entry& e, std::size_t seed) {
    static std::array<std::uint8_t, 4096> buffer;
    const zip::Bytes data = zip::EntryData(archive, e);
    Require(data.data == archive.data + e.dataOffset && data.size == e.compressedSize);
    const Read whole = ReadCounted(buffer, [&](const zip::ChunkSink& sink) { zip::ReadEntry(data, e, buffer, sink); });
    if (whole.ok) Require(whole.length == e.size && whole.crc == e.crc32);
    // The same bytes a few at a time (1 to 7, varying by entry), into a smaller buffer: other
    // boundaries for the inflate loop's pieces and chunks.
    const std::uint64_t step = 1 + seed % 7;
    const zip::Source pieces = [&](std::uint64_t offset, std::uint64_t length) {
        Require(offset < data.size && length > 0 && length <= data.size - offset);
        return zip::Bytes{data.data + offset, std::min(length, step)};
    };
    const std::span<std::uint8_t> small(buffer.data(), 64 + seed % 61);
    const Read piecewise = ReadCounted(small, [&](const zip::ChunkSink& sink) { zip::ReadEntry(pieces, data.size, e, small, sink); });
    Require(piecewise.ok == whole.ok);
    if (whole.ok) Require(piecewise.length == whole.length && piecewise.crc == whole.crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zip::Bytes archive{data, size};
    std::vector<zip::Entry> entries;
    try {
        entries = zip::ReadCentralDirectory(archive);
    } catch (const zip::Error&) {
        return 0;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& e = entries[i];
        if (const auto path = zip::SafeRelativePath(e.name)) CheckSafePath(e.name, *path);
        (void)zip::HasShortNameShape(e.name);
        (void)zip::DecodeDosDateTime(e.dosDate, e.dosTime);
        CheckPlacement(archive, e);
        spans.emplace_back(e.localHeaderOffset, e.dataOffset + e.compressedSize);
        Require(e.method == zip::Method::Stored || e.method == zip::Method::Deflate);
        if (e.method == zip::Method::Stored) Require(e.compressedSize == e.size);
        if (e.IsFolder()) Require(e.size == 0);
        // Declared sizes are the archive's word; keep a hostile one from costing minutes.
        if (e.size <= (1u << 22)) CheckContent(archive, e, i);
    }
    CheckNoOverlap(spans);
    return 0;
}
