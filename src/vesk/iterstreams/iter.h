// Turning streams into chunk sequences and back.
//
// Ownership: read_iter() either shares ownership of the stream (shared_ptr overload; the
// sequence keeps the stream alive until the sequence ends or is destroyed) or borrows it
// (reference overload; the caller keeps the stream alive for as long as the sequence is used).
// write_iter() borrows its stream and consumes its chunks.
//
// Like every ChunkSource, the sequences made here are used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "vesk/iterstreams/chunks.h"
#include "vesk/iterstreams/stream.h"
#include "vesk/tempf/mem_file.h"

namespace vesk::iterstreams {

inline constexpr size_t kDefaultBlockSize = 16384;

// The stream's content from its current position, in reads of `block_size` bytes (the last
// chunk may be shorter), ending at the first empty read. Nothing is read before the consumer
// asks. With `close`, the stream is closed when the sequence ends, and also when the sequence
// is destroyed before its end (errors of that late close are swallowed: a destructor can't
// report them). A block size of 0 raises ValueError.
Chunks read_iter(std::shared_ptr<Stream> stream, size_t block_size = kDefaultBlockSize,
                 bool close = false);
Chunks read_iter(Stream& stream, size_t block_size = kDefaultBlockSize, bool close = false);

// Writes every chunk to the stream. With `close`, closes the stream afterwards, also when
// reading a chunk or writing failed (the first error is the one raised).
void write_iter(Stream& stream, Chunks chunks, bool close = true);

// Writes every chunk into a new spooled temporary stream (tempf::mem_file) and rewinds it.
// write_iter_temp() answers a read_iter over it that owns the stream and closes it at its end;
// write_iter_temp_stream() answers the stream itself, positioned at 0.
Chunks write_iter_temp(Chunks chunks);
std::unique_ptr<tempf::MemFile> write_iter_temp_stream(Chunks chunks);

// The same chunks; once the last chunk has been handed out (when the consumer asks for the next
// one and gets the end), calls `callback`, exactly once. A consumer that stops early never
// triggers it. An exception from the callback reaches that next() call.
Chunks iter_cb_finished(Chunks chunks, std::function<void()> callback);

}  // namespace vesk::iterstreams
