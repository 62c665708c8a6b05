/*
 * Turns one entry's compressed bytes into content, a buffer at a time. The overload for bytes in
 * memory wraps them in a Source and joins the other, which picks the stored or the Deflate path
 * and compares the CRC-32 that path returns with the entry's. Both paths draw input through Piece
 * and hand chunks to the sink before the last checks are made, so a late mismatch surfaces after
 * the sink has seen the content.
 */
#include "updater/core/zip/zip_inflate.h"

#include <zlib.h>

#include <algorithm>

namespace zip {
namespace {

// zlib counts input in 32-bit units; the archive is fed in slices no larger than this.
constexpr std::uint64_t kMaxSlice = 1u << 30;

// Frees zlib's state on every way out of ReadDeflated, a throwing sink included. Not copyable: the
// state zlib allocates points back to its z_stream.
class RawInflater {
public:
    RawInflater() {
        // Window bits -15: a raw Deflate stream with a 32 KiB window, no zlib header.
        if (inflateInit2(&z_, -15) != Z_OK) throw Error("cannot start the Deflate decoder");
    }
    ~RawInflater() { inflateEnd(&z_); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
};

void CheckLength(const Entry& e, std::uint64_t produced) {
    if (produced > e.size) throw Error("\"" + e.name + "\" holds more data than its header says");
}

Bytes Piece(const Source& source, std::uint64_t offset, std::uint64_t length) {
    const Bytes piece = source(offset, length);
    // A piece of no bytes would leave ReadStored looping without progress; one longer than asked
    // would carry the count past the total.
    if (piece.size == 0 || piece.size > length || piece.data == nullptr) throw Error("the archive could not be read");
    return piece;
}

std::uint32_t ReadStored(const Source& source, std::uint64_t total, const Entry& e, std::span<std::uint8_t> buffer, const ChunkSink& sink) {
    if (total != e.size) throw Error("the sizes of stored entry \"" + e.name + "\" disagree");
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < total;) {
        const Bytes piece = Piece(source, done, std::min<std::uint64_t>(buffer.size(), total - done));
        crc = static_cast<std::uint32_t>(crc32(crc, piece.data, static_cast<uInt>(piece.size)));
        sink(piece.data, static_cast<std::size_t>(piece.size));
        done += piece.size;
    }
    return crc;
}

std::uint32_t ReadDeflated(const Source& source, std::uint64_t total, const Entry& e, std::span<std::uint8_t> buffer,
                           const ChunkSink& sink) {
    RawInflater z;
    std::uint64_t fed = 0, produced = 0;
    std::uint32_t crc = 0;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        // The next slice is fetched once zlib has used up the last: 2.5 GiB is asked for as 1, 1
        // and 0.5 GiB when each request is filled.
        if (z->avail_in == 0 && fed < total) {
            const Bytes piece = Piece(source, fed, std::min(kMaxSlice, total - fed));
            z->next_in = const_cast<Bytef*>(piece.data);
            z->avail_in = static_cast<uInt>(piece.size);
            fed += piece.size;
        }
        z->next_out = buffer.data();
        z->avail_out = static_cast<uInt>(buffer.size());
        status = inflate(z.get(), Z_NO_FLUSH);
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR)
            throw Error("the compressed data of \"" + e.name + "\" is damaged");
        const std::size_t n = buffer.size() - z->avail_out;
        // Z_BUF_ERROR alone means no progress was possible; it is final once no input is left to
        // feed.
        if (status == Z_BUF_ERROR && n == 0 && z->avail_in == 0 && fed == total)
            throw Error("the compressed data of \"" + e.name + "\" ends too early");
        produced += n;
        // Comes before the sink, so a chunk that takes the content over its declared size is not
        // handed out.
        CheckLength(e, produced);
        crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
        if (n) sink(buffer.data(), n);
    }
    if (produced != e.size) throw Error("\"" + e.name + "\" holds less data than its header says");
    // Input zlib did not take counts as trailing: 100 bytes fed with 4 left over gives 96, not
    // 100.
    if (fed - z->avail_in != total) throw Error("the compressed data of \"" + e.name + "\" is followed by unexpected bytes");
    return crc;
}

}  // namespace

void ReadEntry(Bytes compressed, const Entry& e, std::span<std::uint8_t> buffer, const ChunkSink& sink) {
    const Source whole = [&](std::uint64_t offset, std::uint64_t length) {
        // The readers ask for offsets below the total, so the subtraction cannot wrap.
        return Bytes{compressed.data + offset, std::min(length, compressed.size - offset)};
    };
    ReadEntry(whole, compressed.size, e, buffer, sink);
}

void ReadEntry(const Source& source, std::uint64_t total, const Entry& e, std::span<std::uint8_t> buffer, const ChunkSink& sink) {
    if (buffer.empty()) throw Error("no output buffer");
    const std::uint32_t crc =
        e.method == Method::Stored ? ReadStored(source, total, e, buffer, sink) : ReadDeflated(source, total, e, buffer, sink);
    if (crc != e.crc32) throw Error("\"" + e.name + "\" fails its CRC-32 check; the archive is damaged");
}

}  // namespace zip
