// bzip2 with the blocks coded in parallel on a WorkPool; the bytes are the same single bzip2
// stream as ever, which any bzip2 decoder reads (one stream, not a concatenation of streams).
//
// bz2_pool_iter() cuts the input into pieces of kBz2PieceSize bytes, compresses each piece as a
// stream of its own (libbz2, level 9) on the pool and joins the pieces' blocks bit by bit into one
// stream with one header, one end-of-stream marker and the combined stream CRC. The output depends
// on the input alone, never on the chunking, the pool size or the timing.
//
// unbz2_pool_iter() finds the block boundaries of one stream by their magic numbers, decodes the
// blocks in parallel, each wrapped into a one-block stream for libbz2, and checks the stream CRC
// at the end. Its errors are those of unbz2_iter() (bz2.h), raised while the sequence is consumed:
// "Invalid data stream" (damaged data, a wrong stream CRC, a block larger than any valid one),
// "Compressed data ended before the end-of-stream marker was reached" and "Data found after the
// end of the compressed stream". The output of blocks decoded before a damaged one is handed on
// first, as a streaming decoder would.
//
// Both stages pull their input on the consumer's thread inside next() and keep at most two pieces
// (or blocks) per pool worker in flight, so memory stays bounded whatever the body's size. A body
// that fits one piece or block is coded on the consumer's thread without involving the pool.
// Nothing is read before the first next(); after an error or the end the sequence answers
// nullopt; output chunks are at most kCodecPiece bytes. A sequence may be abandoned at any time:
// jobs still running own what they work on, and their results are dropped.
#pragma once

#include <cstddef>
#include <memory>

#include "vesk/aws/s3fs/stream_codec.h"
#include "vesk/threads/work_pool.h"

namespace vesk::aws::s3fs {

// libbz2 closes a level-9 block once it holds 899981 bytes (100000 * 9 - 19) after its first
// run-length coding, which turns each run of 4..255 equal bytes into the 4 bytes and a count:
// at worst 5 bytes for 4 of input. 4 * (899981 / 5) = 719984 bytes thus make at most 899980
// bytes, so every piece becomes exactly one block, whatever its content.
inline constexpr size_t kBz2PieceSize = 719984;

Chunks bz2_pool_iter(Chunks chunks, threads::WorkPool& pool = threads::WorkPool::shared());
Chunks unbz2_pool_iter(Chunks chunks, threads::WorkPool& pool = threads::WorkPool::shared());

class Bz2Splitter;
namespace detail {
// unbz2_pool_iter() with the splitter that finds the candidate blocks (tests plant false magics).
Chunks unbz2_pool_iter(Chunks chunks, threads::WorkPool& pool,
                       std::unique_ptr<Bz2Splitter> splitter);
}  // namespace detail

}  // namespace vesk::aws::s3fs
