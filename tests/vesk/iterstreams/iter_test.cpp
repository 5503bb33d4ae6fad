/*
 * Tests the adapters between streams and pull-based chunk sequences: reading a stream in blocks,
 * writing chunks to a stream or a temporary one, and running a callback once a sequence is
 * finished. Nothing happens until a consumer calls next(), and an empty optional marks the end.
 * Much of the checking concerns ownership and timing, namely when a stream is closed or released
 * if the consumer reads to the end, stops early or meets an error.
 */
#include "vesk/iterstreams/iter.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "support/fake_env.h"
#include "vesk/tempf/temp_file.h"

namespace vesk::iterstreams {
namespace {

// Drains the source. The loop stops at an empty optional and not at an empty chunk, so a stray
// chunk of length 0 would show up as a 0 in the result.
std::vector<size_t> chunk_sizes(ChunkSource& chunks) {
  std::vector<size_t> sizes;
  while (auto chunk = chunks.next()) sizes.push_back(chunk->size());
  return sizes;
}

// Counts reads, to show what a sequence pulls and when.
class CountingStream : public BytesStream {
 public:
  using BytesStream::BytesStream;
  Bytes read(std::int64_t size = -1) override {
    ++reads;
    return BytesStream::read(size);
  }
  int reads = 0;
};

// Chunks "a", "b", … then an error, to show what happens when the source fails.
Chunks failing_after(int good) {
  int produced = 0;
  // The lambda holds its own copy of the counter, so the sequence keeps its state after this
  // function returns. With good = 2 it yields "a" and "b", and the third call throws.
  return make_chunks([produced, good]() mutable -> std::optional<Bytes> {
    if (produced == good) throw IOError("source broke");
    return Bytes(1, static_cast<char>('a' + produced++));
  });
}

// Blocks are full except possibly the last: 40000 bytes give 16384 + 16384 + 7232. When the
// remainder divides evenly, as with 6 bytes by 3, no empty chunk follows.
TEST(ReadIter, ReadsBlocksFromTheCurrentPosition) {
  struct Case {
    size_t size, skip, block;
    std::vector<size_t> expected;
  };
  const Case cases[] = {
      {10, 0, 3, {3, 3, 3, 1}},
      {10, 0, 10, {10}},
      {10, 4, 3, {3, 3}},
      {0, 0, 5, {}},
      {40000, 0, kDefaultBlockSize, {16384, 16384, 7232}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes from " << c.skip << " by " << c.block);
    BytesStream stream(Bytes(c.size, 'x'));
    stream.seek(static_cast<std::int64_t>(c.skip));
    auto chunks = read_iter(stream, c.block);
    EXPECT_EQ(chunk_sizes(*chunks), c.expected);
    EXPECT_FALSE(chunks->next()) << "the end repeats";
  }
  BytesStream stream("abc");
  // A zero block size is refused by the call itself, before next() is ever used.
  EXPECT_THROW(read_iter(stream, 0), ValueError);
}

TEST(ReadIter, ReadsOnlyWhenAsked) {
  CountingStream stream(Bytes(10, 'x'));
  auto chunks = read_iter(stream, 4);
  EXPECT_EQ(stream.reads, 0);
  chunks->next();
  EXPECT_EQ(stream.reads, 1);
}

TEST(ReadIter, ClosesTheStreamOnlyWhenAskedTo) {
  struct Case {
    bool close;
    int chunks_taken;  // -1: to the end
    bool closed;
  };
  const Case cases[] = {
      {false, -1, false}, {false, 1, false}, {true, -1, true}, {true, 1, true}, {true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "close=" << c.close << " taken=" << c.chunks_taken);
    // The test keeps its own reference, so it can still ask whether the stream is closed after the
    // sequence is gone.
    auto stream = std::make_shared<BytesStream>("abcdef");
    {
      auto chunks = read_iter(stream, 2, c.close);
      if (c.chunks_taken < 0) {
        join(chunks);
        EXPECT_EQ(stream->closed(), c.closed) << "at the end, before the sequence is dropped";
      } else {
        for (int i = 0; i < c.chunks_taken; ++i) chunks->next();
      }
    }
    // By now the sequence has been destroyed. With close set, that alone must close the stream,
    // even when no chunk was ever taken.
    EXPECT_EQ(stream->closed(), c.closed);
  }
}

TEST(ReadIter, SharedStreamLivesAsLongAsTheSequence) {
  std::weak_ptr<Stream> watch;
  Chunks chunks;
  {
    auto stream = std::make_shared<BytesStream>("payload");
    watch = stream;
    chunks = read_iter(stream);
  }
  // The local pointer is gone, so the sequence is what keeps the stream alive.
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(join(chunks), "payload");
  // The variable chunks still exists here: reaching the end drops the stream, without waiting for
  // the sequence to be destroyed.
  EXPECT_TRUE(watch.expired()) << "released at the end";
}

TEST(WriteIter, WritesEveryChunkAndClosesByDefault) {
  BytesStream closed_after;
  write_iter(closed_after, chunks_of({"ab", "", "cd"}));
  EXPECT_TRUE(closed_after.closed());

  BytesStream kept_open;
  // The empty chunk in the middle must not be taken for the end, or "cd" would be lost.
  write_iter(kept_open, chunks_of({"ab", "", "cd"}), false);
  EXPECT_FALSE(kept_open.closed());
  EXPECT_EQ(kept_open.contents(), "abcd");
}

TEST(WriteIter, ClosesAlsoWhenTheSourceFails) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close);
    CountingStream stream;
    EXPECT_THROW(write_iter(stream, failing_after(2), close), IOError);
    EXPECT_EQ(stream.closed(), close);
    if (!close) {
      // Chunks written before the failure stay in the stream; nothing is rolled back.
      EXPECT_EQ(stream.contents(), "ab");
    }
  }
}

TEST(WriteIter, ClosesAlsoWhenWritingFails) {
  class FullStream : public BytesStream {
   public:
    void write(std::string_view) override { throw IOError("disk full", 28); }
  } stream;
  // The close flag is left at its default, so the stream must be closed although its own write
  // threw.
  EXPECT_THROW(write_iter(stream, chunks_of({"x"})), IOError);
  EXPECT_TRUE(stream.closed());
}

class WriteIterTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chosen temporary folder is cached, so the cache is cleared before TMPDIR points at the
    // scratch folder, and again in TearDown so that later tests do not use a folder that has been
    // removed.
    tempf::reset_temp_dir_cache();
    env_.vars["TMPDIR"] = dir_.path();
  }
  void TearDown() override { tempf::reset_temp_dir_cache(); }

  testing_support::ScratchDir dir_;
  testing_support::FakeEnv env_;
  // Comes after env_ because it refers to it and has to be destroyed first.
  platform::ScopedEnv scoped_{env_};
};

TEST_F(WriteIterTemp, SpoolsAndRewinds) {
  const Bytes big(300000, 'b');
  for (const Bytes& body : {Bytes("small body"), big}) {
    SCOPED_TRACE(body.size());
    // Splitting the body checks that spooling joins several chunks, and that the total size
    // decides whether the data goes to disk.
    auto stream = write_iter_temp_stream(chunks_of({body.substr(0, 7), body.substr(7)}));
    EXPECT_EQ(stream->on_disk(), body.size() >= tempf::kDefaultMemLimit);
    EXPECT_EQ(stream->tell(), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
    EXPECT_TRUE(stream->read() == body);

    auto chunks = write_iter_temp(chunks_of({body}));
    EXPECT_TRUE(join(chunks) == body);
  }
}

TEST(IterCbFinished, CallsBackOnceAfterTheLastChunk) {
  int calls = 0;
  auto chunks = iter_cb_finished(chunks_of({"a", "b"}), [&calls] { ++calls; });
  EXPECT_EQ(chunks->next(), "a");
  EXPECT_EQ(chunks->next(), "b");
  EXPECT_EQ(calls, 0) << "the consumer has not asked past the last chunk yet";
  // This call finds the end and triggers the callback; the repeated call below must not trigger it
  // again.
  EXPECT_FALSE(chunks->next());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(chunks->next());
  EXPECT_EQ(calls, 1);

  auto empty = iter_cb_finished(chunks_of({}), [&calls] { ++calls; });
  EXPECT_FALSE(empty->next());
  // The counter is shared with the first sequence, so 2 means one more call: an empty sequence
  // also counts as finished.
  EXPECT_EQ(calls, 2);
}

TEST(IterCbFinished, EarlyStopOrFailureNeverCallsBack) {
  int calls = 0;
  {
    auto chunks = iter_cb_finished(chunks_of({"a", "b"}), [&calls] { ++calls; });
    chunks->next();
  }
  // The error replaces the end of the sequence, so the callback is skipped just as it is for a
  // consumer that stops early.
  auto failing = iter_cb_finished(failing_after(1), [&calls] { ++calls; });
  failing->next();
  EXPECT_THROW(failing->next(), IOError);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vesk::iterstreams
