// Writes a ZIP archive of one fixed shape: every entry Deflate-compressed, version made by
// and needed 2.0 on MS-DOS, flags 0, external attributes 0x20 (archive), no extra fields,
// no comments, no ZIP64. Local headers follow each other from offset 0 in the order the
// entries are added; the central directory repeats them in that order. Given the same
// files, names and times, the bytes are always the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace pack {

class ZipWriter {
public:
    // Creates (or truncates) the file; throws PackError when it cannot.
    explicit ZipWriter(const std::filesystem::path& archive);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void Add(const std::filesystem::path& source, const std::string& name, uint32_t dosTime, bool text);
    // Writes the central directory and the end record and closes the file.
    void Finish();

private:
    struct Entry {
        std::string name;
        uint32_t dosTime, crc;
        uint64_t compressed, size, offset;
        uint16_t internalAttributes;
    };
    void Write(const void* data, size_t size);
    void WriteHeader(const Entry& entry, bool central);
    void Deflate(std::FILE* in, const std::filesystem::path& source, Entry& entry);
    uint64_t Tell();

    std::filesystem::path path_;
    std::FILE* out_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace pack
