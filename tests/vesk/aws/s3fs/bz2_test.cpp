/*
 * Checks that bz2_iter and unbz2_iter give the same bytes however their input is cut, raise on
 * damaged bodies and keep what they hold bounded. The tests run twice, with the codec inline and
 * on a worker. The stages are lazy: pulling with next() or join drives them, so errors surface
 * there and not where the stage is created.
 */
#include "vesk/aws/s3fs/bz2.h"

#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "vesk/errors.h"

namespace vesk::aws::s3fs {
namespace {

using namespace codec_testing;
using iterstreams::chunks_of;
using iterstreams::join;

// Stays inline in the worker runs too, so the worker's output is compared with bytes that the
// worker didn't make.
Bytes compress(const Bytes& data) {
  return join(bz2_iter(chunks_of({data}), Threading::kInline));
}

class Bz2Test : public ::testing::TestWithParam<Threading> {
 protected:
  Threading mode() const { return GetParam(); }
};

// The lambda supplies the last part of the test name, as in
// Modes/Bz2Test.ReadAheadIsBounded/Worker, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Modes, Bz2Test, ::testing::Values(Threading::kInline, Threading::kWorker),
                         [](const auto& info) {
                           return info.param == Threading::kInline ? "Inline" : "Worker";
                         });

TEST_P(Bz2Test, ChunkBoundariesChangeNeitherTheStreamNorTheResult) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<size_t> sizes;
  };
  // The sizes are cycled: {0, 1, 0, 7000} gives an empty chunk, one byte, an empty chunk, 7000
  // bytes, and then starts over.
  const Case cases[] = {
      {"one chunk", text(200000), {}},
      {"single bytes", text(3000), {1}},
      {"empty chunks between", noise(50000), {0, 1, 0, 7000}},
      {"uneven", text(120000) + noise(30000), {16384, 3, 40000, 1}},
      {"beyond one 900k block", Bytes(2500000, '\0') + text(300000), {65536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reference = compress(c.data);
    const Bytes compressed = join(bz2_iter(chunks_split(c.data, c.sizes), mode()));
    EXPECT_EQ(compressed, reference);  // one stream, whatever the input chunks
    // The same sizes now cut the compressed stream, so with {1} even its header reaches the
    // decoder byte by byte.
    EXPECT_EQ(join(unbz2_iter(chunks_split(compressed, c.sizes), mode())), c.data);
  }
}

TEST_P(Bz2Test, EmptyInputIsTheFourteenByteStream) {
  // Without a block there is just the 4-byte header, the 6-byte end marker and the 4-byte
  // checksum: 4 + 6 + 4 = 14.
  const Bytes compressed = join(bz2_iter(chunks_of({}), mode()));
  EXPECT_EQ(compressed.size(), 14u);
  EXPECT_EQ(compressed.substr(0, 4), "BZh9");
  EXPECT_EQ(join(unbz2_iter(chunks_of({compressed}), mode())), "");
  // Empty chunks behind the end marker don't count as trailing data.
  EXPECT_EQ(join(unbz2_iter(chunks_of({"", compressed, "", ""}), mode())), "");
}

// A restore must never hand on a shortened or altered body as if it were whole: each of these
// raises while the sequence is consumed (creating the stage succeeds).
TEST_P(Bz2Test, DamagedBodiesRaiseWhileConsumed) {
  const Bytes good = compress(text(300000));
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  const char* kTruncated = "Compressed data ended before the end-of-stream marker was reached";
  const char* kTrailing = "Data found after the end of the compressed stream";
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    const char* error;
  };
  // Trailing data is tried both as a chunk of its own and in the chunk that holds the end marker:
  // the decoder must look at what is left of its current chunk and also pull once more.
  const Case cases[] = {
      {"empty body", {}, kTruncated},
      {"cut in half", {good.substr(0, good.size() / 2)}, kTruncated},
      {"last byte missing", {good.substr(0, good.size() - 1)}, kTruncated},
      {"garbage after the end", {good, "x"}, kTrailing},
      {"garbage in the last chunk", {good + "\n"}, kTrailing},
      {"a second stream", {good, compress("more")}, kTrailing},
      {"a flipped bit", {flipped}, "Invalid data stream"},
      {"not bzip2 at all", {"PK\x03\x04 not a bzip2 stream"}, "Invalid data stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunks decoded = unbz2_iter(chunks_of(c.chunks), mode());
    EXPECT_EQ(read_error(decoded), c.error);
    EXPECT_FALSE(decoded->next().has_value());  // ended by the error
  }
}

TEST_P(Bz2Test, NothingIsReadBeforeTheFirstNext) {
  auto pulls = std::make_shared<std::atomic<int>>(0);
  Chunks compressed = bz2_iter(counted({text(1000)}, pulls), mode());
  auto decompressed = unbz2_iter(std::move(compressed), mode());
  EXPECT_EQ(pulls->load(), 0);
  EXPECT_EQ(join(decompressed), text(1000));
  // Not an exact count, because the pull that finds the source at its end is counted as well.
  EXPECT_GT(pulls->load(), 0);
}

// Reading ahead is bounded: the first compressed piece needs one 900 kB block of input, and the
// worker form may queue at most kCodecReadAhead more.
TEST_P(Bz2Test, ReadAheadIsBounded) {
  const size_t chunk = 16384;
  std::vector<Bytes> input(2000, text(chunk));  // 32 MB
  auto pulls = std::make_shared<std::atomic<int>>(0);
  Chunks compressed = bz2_iter(counted(std::move(input), pulls), mode());
  std::optional<Bytes> first;
  while (!first || first->empty()) first = compressed->next();
  // 55 chunks of 16384 are 901120 bytes, so filling a block already overshoots 900000; the two
  // extra chunks leave room for that.
  EXPECT_LE(static_cast<size_t>(pulls->load()) * chunk, 900000 + kCodecReadAhead + 2 * chunk);
}

// A body that expands enormously is still handed out in bounded pieces.
TEST_P(Bz2Test, OutputComesInBoundedPieces) {
  const size_t size = 20 << 20;
  const Bytes compressed = compress(Bytes(size, '\0'));
  // The whole body arrives as one small chunk, so the pieces can't owe their size to the input's
  // chunks.
  ASSERT_LT(compressed.size(), 100000u);
  Chunks decoded = unbz2_iter(chunks_of({compressed}), mode());
  size_t total = 0;
  size_t largest = 0;
  while (auto chunk = decoded->next()) {
    total += chunk->size();
    largest = std::max(largest, chunk->size());
    ASSERT_EQ(chunk->find_first_not_of('\0'), Bytes::npos);
  }
  EXPECT_EQ(total, size);
  EXPECT_LE(largest, kCodecPiece);
}

TEST_P(Bz2Test, ErrorsOfTheInputReachTheConsumer) {
  // Noise doesn't compress, so 5000 bytes are only the beginning of the stream and the decoder has
  // to pull again, which makes the source throw.
  const Bytes compressed = compress(noise(100000));
  Chunks decoded = unbz2_iter(failing_after({compressed.substr(0, 5000)}), mode());
  EXPECT_THROW(join(decoded), IOError);
  EXPECT_FALSE(decoded->next().has_value());
}

TEST_P(Bz2Test, AbandoningTheSequenceReleasesIt) {
  const Bytes compressed = compress(text(3000000));
  // 0 drops a sequence that was never read; 1 and 3 drop one that has already given output.
  for (int taken : {0, 1, 3}) {
    SCOPED_TRACE(taken);
    Chunks decoded = unbz2_iter(chunks_split(compressed, {1000}), mode());
    for (int i = 0; i < taken; ++i) ASSERT_TRUE(decoded->next());
    decoded.reset();  // must neither hang nor leak (the worker is stopped and joined)
  }
}

}  // namespace
}  // namespace vesk::aws::s3fs
