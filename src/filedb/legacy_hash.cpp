#include "filedb/legacy_hash.h"

#include "vesk/crypto/hash.h"

namespace filedb {

namespace {

// Feeds up to `count` bytes from the current position; a stream may answer a read with fewer
// bytes than asked before its end.
void feed(vesk::iterstreams::Stream& stream, vesk::crypto::Hasher& hasher, std::int64_t count) {
  while (count > 0) {
    vesk::iterstreams::Bytes block = stream.read(count);
    if (block.empty()) return;
    hasher.update(block);
    count -= static_cast<std::int64_t>(block.size());
  }
}

}  // namespace

std::pair<std::int64_t, std::string> get_stream_size_and_hash(vesk::iterstreams::Stream& stream) {
  vesk::crypto::Hasher hasher(vesk::crypto::HashAlgorithm::kSha1);
  stream.seek(0);
  feed(stream, hasher, kLegacySampleSize);
  const std::int64_t size = stream.seek(0, vesk::iterstreams::Whence::kEnd);
  stream.seek(size / 2);
  feed(stream, hasher, kLegacySampleSize);
  return {size, hasher.digest()};
}

}  // namespace filedb
