// Streaming byte transformations (compressors and decompressors) as chunk-sequence stages.
//
// A StreamCodec holds the state of one stream; codec_iter() drives it over a chunk sequence.
// Every call of the codec produces at most kCodecPiece bytes, so a stage holds a bounded amount
// of memory however much its data expands.
//
// Two ways to run a stage (Threading):
//  - kInline: the codec runs inside next() on the consumer's thread; each input chunk's output
//    is handed on as it comes (an empty chunk when the codec buffered everything).
//  - kWorker: the codec runs on a worker thread owned by the stage, so compression overlaps the
//    work of the stages around it (reading, encryption, spooling). The input is still pulled by
//    the consumer's thread inside next(): upstream stages (files, sockets, context-dependent
//    code) never change threads; the worker only ever sees bytes. The stage reads ahead up to
//    kCodecReadAhead bytes of input (enough to feed a compressor's next 900 kB block while it
//    sorts the current one) and buffers at most kCodecQueue output pieces. Output chunks are
//    never empty and have no relation to the input chunks. Destroying the stage stops and joins
//    its worker, also when the sequence is abandoned before its end.
//
// Either way nothing is read before the first next(), and an error of the codec (damaged data,
// a truncated stream) is raised from the next() that reaches it. After an error or the end, the
// sequence answers nullopt. A stage is used by one consumer thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "vesk/iterstreams/chunks.h"

namespace vesk::aws::s3fs {

using iterstreams::Bytes;
using iterstreams::Chunks;

inline constexpr size_t kCodecPiece = 65536;
inline constexpr size_t kCodecQueue = 4;
inline constexpr size_t kCodecReadAhead = size_t{1} << 20;

class StreamCodec {
 public:
  virtual ~StreamCodec() = default;
  // Consumes a prefix of `input` (advancing the view past it) and answers at most `limit` (> 0)
  // output bytes. Without `last`, a call with non-empty input consumes input or produces output.
  // With `last`, `input` is the end of the stream and the codec also flushes; it answers an empty
  // string only once all of its output is out, and raises when its stream is incomplete.
  virtual Bytes process(std::string_view& input, bool last, size_t limit) = 0;
};

enum class Threading { kInline, kWorker };

Chunks codec_iter(Chunks input, std::unique_ptr<StreamCodec> codec, Threading threading);

}  // namespace vesk::aws::s3fs
