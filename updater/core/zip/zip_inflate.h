// The inflate loop: an entry's content from its compressed bytes, handed out in chunks.
#pragma once

#include "updater/core/zip/zip_archive.h"

#include <functional>
#include <span>

namespace zip {

// Receives each chunk of uncompressed content, in order; at most the buffer's size at a
// time. It may throw to stop the extraction.
using ChunkSink = std::function<void(const std::uint8_t* data, std::size_t length)>;

// Inflates (or copies, for a stored entry) `compressed` into `buffer`, handing each
// filled buffer to `sink`. The content's length and CRC-32 are checked against the
// entry; a difference, a damaged Deflate stream or more output than the entry declares
// throws Error, so a sink must treat what it got as provisional until this returns.
void ReadEntry(Bytes compressed, const Entry& entry, std::span<std::uint8_t> buffer, const ChunkSink& sink);

// The same over compressed bytes handed out piece by piece, so that a caller can map a
// large archive a window at a time: `source(offset, length)` returns between 1 and
// `length` bytes starting at `offset` of the entry's compressed data. A piece is used up
// before the next is asked for.
using Source = std::function<Bytes(std::uint64_t offset, std::uint64_t length)>;
void ReadEntry(const Source& source, std::uint64_t compressedSize, const Entry& entry, std::span<std::uint8_t> buffer,
               const ChunkSink& sink);

}  // namespace zip
