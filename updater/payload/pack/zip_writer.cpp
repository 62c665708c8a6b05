#include "updater/payload/pack/zip_writer.h"

#include "updater/payload/pack/pack_error.h"
#include "updater/core/zip/zip_format.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <memory>

namespace pack {
namespace {

using namespace zip::format;
constexpr uint16_t kVersion = kVersion20;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint32_t kArchiveAttribute = 0x20;
constexpr uint64_t kZip32Limit = std::numeric_limits<uint32_t>::max();
constexpr size_t kChunk = 1 << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void Put16(std::string& b, uint32_t v) {
    b += char(v & 0xff);
    b += char(v >> 8 & 0xff);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& archive) : path_(archive) {
    out_ = std::fopen(archive.string().c_str(), "wb");
    if (!out_) throw PackError(archive.string() + ": cannot create the archive");
}

ZipWriter::~ZipWriter() {
    if (out_) std::fclose(out_);
}

void ZipWriter::Write(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, out_) != size) throw PackError(path_.string() + ": write failed");
}

uint64_t ZipWriter::Tell() {
    const long long pos = ftello(out_);
    if (pos < 0) throw PackError(path_.string() + ": cannot tell the write position");
    return uint64_t(pos);
}

// Local header (30 bytes + name) and central header (46 bytes + name) share their fields;
// the central one adds the version made by, the attributes and the local header's offset.
void ZipWriter::WriteHeader(const Entry& e, bool central) {
    std::string b;
    Put32(b, central ? kCentralSignature : kLocalSignature);
    if (central) Put16(b, kVersion);
    Put16(b, kVersion);
    Put16(b, 0);  // flags
    Put16(b, kMethodDeflate);
    Put32(b, e.dosTime);
    Put32(b, e.crc);
    Put32(b, uint32_t(e.compressed));
    Put32(b, uint32_t(e.size));
    Put16(b, uint32_t(e.name.size()));
    Put16(b, 0);  // extra field length
    if (central) {
        Put16(b, 0);  // comment length
        Put16(b, 0);  // disk number
        Put16(b, e.internalAttributes);
        Put32(b, kArchiveAttribute);
        Put32(b, uint32_t(e.offset));
    }
    b += e.name;
    Write(b.data(), b.size());
}

void ZipWriter::Deflate(std::FILE* in, const std::filesystem::path& source, Entry& e) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PackError("zlib: cannot start deflate");
    std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
    auto inBuf = std::make_unique<unsigned char[]>(kChunk);
    auto outBuf = std::make_unique<unsigned char[]>(kChunk);
    e.crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const size_t got = std::fread(inBuf.get(), 1, kChunk, in);
        if (std::ferror(in)) throw PackError(source.string() + ": read failed");
        flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
        e.size += got;
        e.crc = crc32(e.crc, inBuf.get(), uInt(got));
        z.next_in = inBuf.get();
        z.avail_in = uInt(got);
        do {
            z.next_out = outBuf.get();
            z.avail_out = uInt(kChunk);
            deflate(&z, flush);
            const size_t produced = kChunk - z.avail_out;
            Write(outBuf.get(), produced);
            e.compressed += produced;
        } while (z.avail_out == 0);
    }
}

void ZipWriter::Add(const std::filesystem::path& source, const std::string& name, uint32_t dosTime, bool text) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(source.string().c_str(), "rb"));
    if (!in) throw PackError(source.string() + ": cannot be read");
    if (entries_.size() == 0xffff) throw PackError(name + ": too many entries for an archive without ZIP64");
    Entry e{name, dosTime, 0, 0, 0, Tell(), uint16_t(text ? 1 : 0)};
    WriteHeader(e, false);  // sizes and CRC are filled in once the data is written
    Deflate(in.get(), source, e);
    const uint64_t end = Tell();
    if (e.size > kZip32Limit || end > kZip32Limit) throw PackError(name + ": too large for an archive without ZIP64");
    if (fseeko(out_, off_t(e.offset), SEEK_SET) != 0) throw PackError(path_.string() + ": seek failed");
    WriteHeader(e, false);
    if (fseeko(out_, off_t(end), SEEK_SET) != 0) throw PackError(path_.string() + ": seek failed");
    entries_.push_back(std::move(e));
}

void ZipWriter::Finish() {
    const uint64_t start = Tell();
    for (const Entry& e : entries_) WriteHeader(e, true);
    const uint64_t size = Tell() - start;
    if (start + size > kZip32Limit) throw PackError(path_.string() + ": too large for an archive without ZIP64");
    std::string b;
    Put32(b, kEndSignature);
    Put16(b, 0);  // this disk
    Put16(b, 0);  // disk with the central directory
    Put16(b, uint32_t(entries_.size()));
    Put16(b, uint32_t(entries_.size()));
    Put32(b, uint32_t(size));
    Put32(b, uint32_t(start));
    Put16(b, 0);  // comment length
    Write(b.data(), b.size());
    const int closed = std::fclose(out_);
    out_ = nullptr;
    if (closed != 0) throw PackError(path_.string() + ": write failed");
}

}  // namespace pack
