// bzip2 as chunk-sequence stages (libbz2).
//
// bz2_iter() compresses a whole body into ONE bzip2 stream at block size level 9, so any bzip2
// tool can read it back. unbz2_iter() decodes exactly one bzip2 stream and is strict about it:
// damaged data, a stream that ends before its end-of-stream marker (a truncated download) and
// non-empty data after the marker each raise IOError from the sequence while it is consumed, so
// a restore never hands on a silently shortened body. Texts:
//   "Invalid data stream", "Compressed data ended before the end-of-stream marker was reached",
//   "Data found after the end of the compressed stream".
// Empty chunks are allowed anywhere. See stream_codec.h for the threading modes; the default
// runs the codec on a worker thread.
#pragma once

#include <memory>

#include "vesk/aws/s3fs/stream_codec.h"

namespace vesk::aws::s3fs {

inline constexpr int kBz2Level = 9;

std::unique_ptr<StreamCodec> make_bz2_compressor(int level = kBz2Level);
std::unique_ptr<StreamCodec> make_bz2_decompressor();

Chunks bz2_iter(Chunks chunks, Threading threading = Threading::kWorker);
Chunks unbz2_iter(Chunks chunks, Threading threading = Threading::kWorker);

}  // namespace vesk::aws::s3fs
