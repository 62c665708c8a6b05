// Any bytes as an archive: the parser, the name checks, the time decoding and the inflate
// loop must reject them with zip::Error or read them, never touch memory outside them.
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_inflate.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::array<std::uint8_t, 4096> buffer;
    const zip::Bytes archive{data, size};
    try {
        for (const zip::Entry& e : zip::ReadCentralDirectory(archive)) {
            (void)zip::SafeRelativePath(e.name);
            (void)zip::HasShortNameShape(e.name);
            (void)zip::DecodeDosDateTime(e.dosDate, e.dosTime);
            // Declared sizes are the archive's word; keep a hostile one from costing minutes.
            if (e.size > (1u << 24)) continue;
            // The extractor reads the data at the recorded offset alone.
            if (zip::EntryData(archive, e).data != archive.data + e.dataOffset) __builtin_trap();
            try {
                zip::ReadEntry(zip::EntryData(archive, e), e, buffer, [](const std::uint8_t*, std::size_t) {});
            } catch (const zip::Error&) {
            }
        }
    } catch (const zip::Error&) {
    }
    return 0;
}
