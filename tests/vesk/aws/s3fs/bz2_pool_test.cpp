#include "vesk/aws/s3fs/bz2_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "codec_test_support.h"
#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/bz2_splitter.h"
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

// Several bodies decoded at once share the pool's slots. While others hold all of them, a body is
// still decoded right, on its consumer's thread; every slot is given back once the bodies are
// done. Encoding beside them, which queues on the pool instead, is not disturbed.
TEST(Bz2PoolTest, BodiesCodeWhileOthersHoldThePool) {
  threads::WorkPool pool(2);
  const Bytes data = mixed(4 * kBz2PieceSize);
  const Bytes stream = join(bz2_iter(chunks_of({data}), Threading::kInline));
  {
    std::vector<threads::WorkPool::Slot> taken;
    while (auto slot = pool.try_slot()) taken.push_back(std::move(*slot));
    EXPECT_EQ(join(bz2_pool_iter(chunks_of({data}), pool)), join(bz2_pool_iter(chunks_of({data}))));
    EXPECT_EQ(join(unbz2_pool_iter(chunks_of({stream}), pool)), data);
  }
  // Two bodies each way, consumed in turns, so that each holds slots the other could use.
  Chunks up[] = {bz2_pool_iter(chunks_of({data}), pool), bz2_pool_iter(chunks_of({data}), pool)};
  Chunks down[] = {unbz2_pool_iter(chunks_of({stream}), pool),
                   unbz2_pool_iter(chunks_of({stream}), pool)};
  Bytes coded[2], decoded[2];
  for (bool more = true; more;) {
    more = false;
    for (int i = 0; i < 2; ++i) {
      if (auto chunk = up[i]->next()) coded[i] += *chunk, more = true;
      if (auto chunk = down[i]->next()) decoded[i] += *chunk, more = true;
      EXPECT_LE(pool.slots_held(), 2 * pool.size());
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(join(unbz2_iter(chunks_of({coded[i]}), Threading::kInline)), data);
    EXPECT_EQ(decoded[i], data);
  }
  EXPECT_EQ(pool.slots_held(), 0u);
  EXPECT_EQ(pool.turns_held(), 0u);
}

TEST(Unbz2PoolTest, DecodesStreamsOfEitherCompressorWithAnyPool) {
  threads::WorkPool one(1);
  threads::WorkPool three(3);
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes streams[] = {join(bz2_pool_iter(chunks_of({input.data}), three)),
                             join(bz2_iter(chunks_of({input.data}), Threading::kInline))};
    for (const Bytes& stream : streams) {
      EXPECT_EQ(join(unbz2_pool_iter(chunks_of({stream}), one)), input.data);
      EXPECT_EQ(join(unbz2_pool_iter(chunks_split(stream, {4096, 0, 1, 70000}), three)),
                input.data);
    }
  }
}

// Reports a false magic halfway between each of the first real ones: block magics and an end
// magic, which real data yields too rarely to wait for.
class PlantingSplitter : public Bz2Splitter {
 public:
  explicit PlantingSplitter(int count) : count_(count) {}

  std::optional<bz2bits::Magic> next_magic() override {
    if (held_) return std::exchange(held_, std::nullopt);
    std::optional<bz2bits::Magic> real = Bz2Splitter::next_magic();
    if (!real) return real;
    std::optional<bz2bits::Magic> previous = std::exchange(last_, real);
    if (!previous || planted_ == count_) return real;
    held_ = real;
    ++planted_;
    return bz2bits::Magic{(previous->pos + real->pos) / 2, planted_ % 2 == 0};
  }

  int planted() const { return planted_; }

 private:
  const int count_;
  int planted_ = 0;
  std::optional<bz2bits::Magic> last_;
  std::optional<bz2bits::Magic> held_;
};

TEST(Unbz2PoolTest, FalseMagicsInsideBlocksAreJoinedOver) {
  threads::WorkPool pool(2);
  const Bytes inputs[] = {text(1000), mixed(3000000)};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    const Bytes compressed = join(bz2_pool_iter(chunks_of({input}), pool));
    auto splitter = std::make_unique<PlantingSplitter>(3);
    PlantingSplitter& planting = *splitter;
    Chunks decoded =
        detail::unbz2_pool_iter(chunks_split(compressed, {50000}), pool, std::move(splitter));
    EXPECT_TRUE(join(decoded) == input);
    EXPECT_EQ(planting.planted(), input.size() > kBz2PieceSize ? 3 : 1);
  }
}

// Blocks of long runs expand up to 51-fold; their output is still handed out in bounded pieces.
TEST(Unbz2PoolTest, HighlyExpandingBlocksComeOutInBoundedPieces) {
  const Bytes input = Bytes(50 << 20, '\0') + text(100000) + Bytes(10 << 20, 'a');
  const Bytes compressed = join(bz2_iter(chunks_of({input}), Threading::kInline));
  Chunks decoded = unbz2_pool_iter(chunks_of({compressed}));
  Bytes out;
  while (auto chunk = decoded->next()) {
    ASSERT_LE(chunk->size(), kCodecPiece);
    out += *chunk;
  }
  EXPECT_TRUE(out == input);
}

// Each damage raises the error a streaming decoder raises, while the sequence is consumed.
TEST(Unbz2PoolTest, DamagedStreamsRaiseWhileConsumed) {
  threads::WorkPool pool(2);
  const Bytes good = join(bz2_pool_iter(chunks_of({mixed(3000000)}), pool));
  const Bytes one_block = join(bz2_pool_iter(chunks_of({text(1000)}), pool));
  auto flipped = [](Bytes data, size_t at) {
    data[at] ^= 0x10;
    return data;
  };
  const char* kInvalid = "Invalid data stream";
  const char* kTruncated = "Compressed data ended before the end-of-stream marker was reached";
  const char* kTrailing = "Data found after the end of the compressed stream";
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    const char* error;
  };
  const Case cases[] = {
      {"empty body", {}, kTruncated},
      {"header only", {"BZh9"}, kTruncated},
      {"cut in half", {good.substr(0, good.size() / 2)}, kTruncated},
      {"last byte missing", {good.substr(0, good.size() - 1)}, kTruncated},
      {"small, last byte missing", {one_block.substr(0, one_block.size() - 1)}, kTruncated},
      {"garbage after the end", {good, "x"}, kTrailing},
      {"garbage in the last chunk", {good + "\n"}, kTrailing},
      {"a second stream", {one_block, one_block}, kTrailing},
      {"a flipped bit in a block", {flipped(good, good.size() / 2)}, kInvalid},
      {"a flipped bit in the first block's CRC", {flipped(good, 12)}, kInvalid},
      {"a flipped bit in the stream CRC", {flipped(good, good.size() - 2)}, kInvalid},
      {"small, wrong stream CRC", {flipped(one_block, one_block.size() - 2)}, kInvalid},
      {"not bzip2 at all", {"PK\x03\x04 not a bzip2 stream"}, kInvalid},
      {"level 0", {"BZh0"}, kInvalid},
      {"no block magic after the header", {"BZh9" + noise(1000)}, kInvalid},
      // Damage, not a stream cut short: no valid block at level 1 is that long.
      {"a block longer than any valid one",
       split("BZh1\x31\x41\x59\x26\x53\x59" + noise(400000), {16384}), kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunks decoded = unbz2_pool_iter(chunks_of(c.chunks), pool);
    EXPECT_EQ(read_error(decoded), c.error);
    EXPECT_FALSE(decoded->next().has_value());  // ended by the error
  }
}

// Only a bounded number of blocks is read ahead, however long the stream.
TEST(Unbz2PoolTest, ReadAheadIsBounded) {
  threads::WorkPool pool(2);
  const Bytes compressed = join(bz2_pool_iter(chunks_of({noise(20 * kBz2PieceSize)}), pool));
  const size_t chunk = 16384;
  auto pulls = std::make_shared<std::atomic<int>>(0);
  Chunks decoded = unbz2_pool_iter(counted(split(compressed, {chunk}), pulls), pool);
  EXPECT_EQ(pulls->load(), 0);
  ASSERT_TRUE(decoded->next());
  // Four blocks in flight and the start of the next one.
  EXPECT_LE(static_cast<size_t>(pulls->load()) * chunk, 6 * (kBz2PieceSize + 10000));
  decoded.reset();  // abandoned with jobs in flight
}

TEST(Unbz2PoolTest, ASmallBodyNeedsNoWorker) {
  threads::WorkPool pool(1, 1);
  std::promise<void> gate;
  auto blocker = pool.submit([opened = gate.get_future().share()] { opened.wait(); });
  auto filler = pool.submit([] {});  // the one waiting place is taken too
  const Bytes compressed = join(bz2_pool_iter(chunks_of({text(1000)}), pool));
  auto decoded = std::async(std::launch::async, [&] {
    return join(unbz2_pool_iter(chunks_split(compressed, {100}), pool));
  });
  const bool finished = decoded.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gate.set_value();
  ASSERT_TRUE(finished);
  EXPECT_EQ(decoded.get(), text(1000));
}

TEST(Unbz2PoolTest, ErrorsOfTheInputReachTheConsumer) {
  const Bytes compressed = join(bz2_pool_iter(chunks_of({noise(3 * kBz2PieceSize)})));
  Chunks decoded = unbz2_pool_iter(failing_after({compressed.substr(0, compressed.size() / 2)}));
  EXPECT_THROW(join(decoded), IOError);
  EXPECT_FALSE(decoded->next().has_value());
}

}  // namespace
}  // namespace vesk::aws::s3fs
