#include "vesk/aws/s3fs/bz2_pool.h"

#include <gtest/gtest.h>


#include "codec_test_support.h"
#include "vesk/aws/s3fs/bz2.h"
#include "vesk/errors.h"

namespace vesk::aws::s3fs {
namespace {

using namespace codec_testing;
using iterstreams::chunks_of;
using iterstreams::join;

// The worst case of bzip2's first run-length coding: every run is 4 equal bytes, which become 5.
Bytes runs_of_four(size_t size) {
  Bytes out;
  for (char c = 'a'; out.size() < size; c = c == 'z' ? 'a' : char(c + 1)) out.append(4, c);
  out.resize(size);
  return out;
}

Bytes mixed(size_t size) {
  Bytes out;
  for (unsigned i = 0; out.size() < size; ++i) {
    out += i % 3 == 0 ? text(300000) : i % 3 == 1 ? noise(200000, i) : Bytes(250000, '\0');
  }
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> inputs() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"small text", text(1000)},
      {"exactly one piece", noise(kBz2PieceSize)},
      {"one piece and a byte", text(kBz2PieceSize + 1)},
      {"worst-case runs", runs_of_four(3 * kBz2PieceSize)},
      {"mixed", mixed(3000000)},
  };
}

// The output depends on the input alone: neither the pool's size nor the chunking matter, and
// it is a valid bzip2 stream of the input. Bodies of one piece come out exactly as the
// single-thread compressor writes them.
TEST(Bz2PoolTest, TheStreamDependsOnTheInputAlone) {
  threads::WorkPool one(1);
  threads::WorkPool three(3);
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes reference = join(bz2_pool_iter(chunks_of({input.data}), one));
    EXPECT_EQ(join(bz2_pool_iter(chunks_split(input.data, {16384}), three)), reference);
    EXPECT_EQ(join(bz2_pool_iter(chunks_split(input.data, {1, 0, 100000}), three)), reference);
    EXPECT_EQ(join(unbz2_iter(chunks_of({reference}), Threading::kInline)), input.data);
    if (input.data.size() <= kBz2PieceSize) {
      EXPECT_EQ(reference, join(bz2_iter(chunks_of({input.data}), Threading::kInline)));
    }
  }
}

TEST(Bz2PoolTest, OutputComesInBoundedPieces) {
  Chunks compressed = bz2_pool_iter(chunks_of({noise(2000000)}));
  size_t total = 0;
  while (auto chunk = compressed->next()) {
    EXPECT_LE(chunk->size(), kCodecPiece);
    total += chunk->size();
  }
  EXPECT_GT(total, 1000000u);  // the noise compresses a little
}

// Memory stays flat: before the first output the stage has read at most its window of pieces,
// two per worker, and the piece after them.
TEST(Bz2PoolTest, ReadAheadIsBounded) {
  threads::WorkPool pool(2);
  const size_t chunk = 16384;
  std::vector<Bytes> input(2000, text(chunk));  // 32 MB
  auto pulls = std::make_shared<std::atomic<int>>(0);
  Chunks compressed = bz2_pool_iter(counted(std::move(input), pulls), pool);
  EXPECT_EQ(pulls->load(), 0);
  ASSERT_TRUE(compressed->next());
  EXPECT_LE(static_cast<size_t>(pulls->load()) * chunk, 5 * kBz2PieceSize + chunk);
  compressed.reset();  // abandoned with jobs in flight
}

TEST(Bz2PoolTest, ErrorsOfTheInputReachTheConsumer) {
  Chunks compressed = bz2_pool_iter(failing_after({noise(3 * kBz2PieceSize)}));
  EXPECT_THROW(join(compressed), IOError);
  EXPECT_FALSE(compressed->next().has_value());
}

}  // namespace
}  // namespace vesk::aws::s3fs
