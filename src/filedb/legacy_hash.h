// The legacy hash: the sampled content digest that tells whether a file of unchanged size has
// changed. SHA-1 over the first 16000 bytes of the content followed by the 16000 bytes from the
// middle (offset size / 2, rounded down); fewer where the content ends. The samples overlap for
// content shorter than 32000 bytes; empty content gives the SHA-1 of nothing. Hashing reads at
// most 32000 bytes whatever the size, so a change touching neither sample goes unnoticed: that is
// the price of checking large trees quickly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vesk/iterstreams/stream.h"

namespace filedb {

// Bytes per sample (decimal, as files hashed earlier were).
inline constexpr std::int64_t kLegacySampleSize = 16000;

// The size of a seekable stream and its 20-byte legacy hash. Leaves the stream positioned after
// the second sample; errors of the stream propagate.
std::pair<std::int64_t, std::string> get_stream_size_and_hash(vesk::iterstreams::Stream& stream);

}  // namespace filedb
