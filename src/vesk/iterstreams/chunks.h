// Chunk sequences: bodies travel through the program as lazy sequences of byte strings. A stage
// (compression, encryption, decoding) is a ChunkSource that pulls from the one below it; nothing
// is read before the consumer asks for the next chunk. Byte strings are std::string.
//
// A ChunkSource is used by one thread at a time. Dropping it before its end abandons it: a
// source releases what it holds in its destructor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::iterstreams {

using Bytes = std::string;

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk, or nullopt at the end. Chunks may be empty; only nullopt ends the sequence.
  // After the end, further calls keep answering nullopt.
  virtual std::optional<Bytes> next() = 0;
};

using Chunks = std::unique_ptr<ChunkSource>;

// A sequence whose chunks come from `next`.
Chunks make_chunks(std::function<std::optional<Bytes>()> next);
// A sequence of the given chunks.
Chunks chunks_of(std::vector<Bytes> chunks);
// Every chunk of the sequence, concatenated.
Bytes join(ChunkSource& chunks);
inline Bytes join(const Chunks& chunks) { return join(*chunks); }

}  // namespace vesk::iterstreams
