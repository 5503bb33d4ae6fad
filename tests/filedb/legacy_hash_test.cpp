/*
 * Checks the size and SHA-1 digest that get_stream_size_and_hash gives for a stream. The digest
 * covers up to 16000 bytes from the start and up to 16000 from the middle, which overlap in short
 * content. Expected digests are taken over samples cut out by hand, for streams that answer in
 * full and in small pieces.
 */
#include "filedb/legacy_hash.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vesk/crypto/hash.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace filedb {
namespace {

using vesk::iterstreams::Bytes;
using vesk::iterstreams::BytesStream;

// Answers at most 7 bytes per read, as a slow stream may.
class TrickleStream : public BytesStream {
 public:
  using BytesStream::BytesStream;
  // Even a request for everything (a negative size) gets 7 bytes, so the hashing must keep reading
  // until a sample is full.
  Bytes read(std::int64_t size = -1) override {
    return BytesStream::read(size < 0 ? 7 : std::min<std::int64_t>(size, 7));
  }
};

Bytes pattern(size_t size) {
  Bytes out(size, '\0');
  // The i / 251 term shifts the pattern as it goes on, so a sample taken at a wrong offset gives
  // other bytes.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

TEST(LegacyHashTest, HashesTheStartAndTheMiddle) {
  const Bytes big = pattern(50000);
  const Bytes just_over = pattern(32001);
  struct Case {
    const char* name;
    Bytes content;
    Bytes hashed;  // what the digest is taken of
  };
  // For 32001 bytes the middle is 16000, so the second sample ends at 31999 and the last byte is
  // not hashed.
  const Case cases[] = {
      {"empty content hashes nothing", "", ""},
      {"10 bytes: the second sample starts at 5", "0123456789",
       "0123456789"
       "56789"},
      {"odd size rounds the middle down", "abcdefghijk",
       "abcdefghijk"
       "fghijk"},
      {"exactly one sample", pattern(16000), pattern(16000) + pattern(16000).substr(8000)},
      {"just over two samples", just_over,
       just_over.substr(0, 16000) + just_over.substr(16000, 16000)},
      {"large content: two samples of 16000", big, big.substr(0, 16000) + big.substr(25000, 16000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool trickle : {false, true}) {
      std::unique_ptr<BytesStream> stream = trickle ? std::make_unique<TrickleStream>(c.content)
                                                    : std::make_unique<BytesStream>(c.content);
      stream->seek(3, vesk::iterstreams::Whence::kEnd);  // wherever it stands, hashing starts at 0
      auto [size, digest] = get_stream_size_and_hash(*stream);
      EXPECT_EQ(size, static_cast<std::int64_t>(c.content.size()));
      EXPECT_EQ(vesk::crypto::to_hex(digest), vesk::crypto::to_hex(vesk::crypto::sha1(c.hashed)));
      EXPECT_EQ(digest.size(), 20u);
    }
  }
}

TEST(LegacyHashTest, AChangeOutsideBothSamplesGoesUnnoticed) {
  Bytes content = pattern(100000);
  const auto before = get_stream_size_and_hash(*std::make_unique<BytesStream>(content));
  // The second sample covers 50000 to 65999.
  content[20000] ^= 1;  // between the samples
  EXPECT_EQ(get_stream_size_and_hash(*std::make_unique<BytesStream>(content)), before);
  content[60000] ^= 1;  // inside the second one
  EXPECT_NE(get_stream_size_and_hash(*std::make_unique<BytesStream>(content)), before);
}

}  // namespace
}  // namespace filedb
