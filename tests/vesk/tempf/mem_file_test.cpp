/*
 * Runs streams that start in memory and move to an unnamed temporary file once a write reaches a
 * size limit. The fixture points the temporary directory at a scratch folder and counts the files
 * opened through a fake environment, so each spill shows up as one more open. Tests compare
 * content, position and store with what the same operations should give, including after a spill
 * that failed.
 */
#include "vesk/tempf/mem_file.h"

#include <gtest/gtest.h>

#include <variant>

#include "vesk/errors.h"
#include "support/fake_env.h"
#include "vesk/tempf/temp_file.h"

namespace vesk::tempf {
namespace {

using iterstreams::Bytes;
using testing_support::FakeEnv;
using testing_support::ScratchDir;

// `size` bytes whose values depend on their offset, so that misplaced copies show.
Bytes pattern(size_t size, size_t offset = 0) {
  Bytes out(size, '\0');
  // 7 and 251 share no factor, so the values repeat only every 251 bytes and a block shifted by
  // less than that differs. Offset 36 gives 252 % 251 = 1.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((offset + i) * 7 % 251);
  return out;
}

class MemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_temp_dir_cache();
    // Must be set before the search on the next line, because the directory found there is cached.
    env_.vars["TMPDIR"] = dir_.path();
    temp_dir();  // search now, so that opens counted below are spills only
    baseline_opens_ = env_.opened().size();
  }
  // Without this the cached path of this test's scratch folder would carry over into later tests.
  void TearDown() override { reset_temp_dir_cache(); }

  size_t spills() const { return env_.opened().size() - baseline_opens_; }

  ScratchDir dir_;
  FakeEnv env_;
  // Declared after env_, which it refers to: members are destroyed in reverse order, so it ends
  // while env_ still exists.
  platform::ScopedEnv scoped_{env_};
  size_t baseline_opens_ = 0;
};

struct Write {
  size_t size;
};
struct Seek {
  std::int64_t position;
};
using Op = std::variant<Write, Seek>;

struct SpillCase {
  const char* name;
  std::vector<Op> ops;
  bool on_disk;
};

TEST_F(MemFileTest, SpillIsDecidedByPositionAtTheLimit) {
  constexpr size_t kLimit = 262144;
  // What counts is where a write ends, not how much was written in total: the stream spills when
  // position + size reaches 262144. Seeking to 1 and writing 262142 bytes ends at 262143 and stays
  // in memory, while 100000 + 100000 + 62144 ends exactly at the limit and spills.
  const SpillCase cases[] = {
      {"one byte below the limit", {Write{kLimit - 1}}, false},
      {"one more byte afterwards", {Write{kLimit - 1}, Write{1}}, true},
      {"the limit at once", {Write{kLimit}}, true},
      {"rewritten from the start", {Write{kLimit - 1}, Seek{0}, Write{1000}}, false},
      {"rewritten up to the last byte", {Write{kLimit - 1}, Seek{1}, Write{kLimit - 2}}, false},
      {"rewritten across the limit", {Write{kLimit - 1}, Seek{kLimit - 10}, Write{10}}, true},
      {"written past the end below the limit", {Write{100}, Seek{kLimit - 2}, Write{1}}, false},
      {"written past the end at the limit", {Write{100}, Seek{kLimit - 1}, Write{1}}, true},
      {"many small writes", {Write{100000}, Write{100000}, Write{62143}}, false},
      {"many small writes crossing", {Write{100000}, Write{100000}, Write{62144}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t spills_before = spills();
    auto stream = mem_file();
    Bytes model;
    size_t position = 0;
    for (const Op& op : c.ops) {
      if (auto* seek = std::get_if<Seek>(&op)) {
        position = static_cast<size_t>(seek->position);
        stream->seek(seek->position);
        continue;
      }
      Bytes data = pattern(std::get<Write>(op).size, position);
      stream->write(data);
      // A seek past the end leaves a gap, which the model fills with zero bytes just as the stream
      // must. In the cases that write 100 bytes and then seek, the gap starts at 100.
      if (model.size() < position + data.size()) model.resize(position + data.size(), '\0');
      model.replace(position, data.size(), data);
      position += data.size();
    }
    EXPECT_EQ(stream->on_disk(), c.on_disk);
    EXPECT_EQ(spills() - spills_before, c.on_disk ? 1u : 0u);
    EXPECT_EQ(stream->tell(), static_cast<std::int64_t>(position));
    stream->seek(0);
    // Compared as a bool so that a failure prints the message, not up to 256 KiB of content.
    EXPECT_EQ(stream->read() == model, true) << "content differs from what was written";
  }
  EXPECT_TRUE(dir_.list().empty()) << "temporary files must have no name";
}

TEST_F(MemFileTest, InitialDataIsWrittenAndRewound) {
  auto small = mem_file(kDefaultMemLimit, "hello");
  EXPECT_FALSE(small->on_disk());
  EXPECT_EQ(small->tell(), 0);
  EXPECT_EQ(small->read(), "hello");

  const Bytes big = pattern(300000);
  auto large = mem_file(kDefaultMemLimit, big);
  EXPECT_TRUE(large->on_disk());
  EXPECT_EQ(large->tell(), 0);
  EXPECT_TRUE(large->read() == big);
}

TEST_F(MemFileTest, OperationsActOnWhicheverStoreIsCurrent) {
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "on disk" : "in memory");
    auto stream = mem_file(10);
    stream->write("one\ntwo\n");
    // The first 8 bytes stay under the limit of 10; these 6 more end at 14 and force the spill.
    // Two bytes before the end is therefore 12 on disk and 6 in memory.
    if (spill) stream->write("three\n");
    ASSERT_EQ(stream->on_disk(), spill);
    stream->seek(0);
    EXPECT_EQ(stream->readline(), "one\n");
    EXPECT_EQ(stream->read(2), "tw");
    EXPECT_EQ(stream->seek(-2, iterstreams::Whence::kEnd), spill ? 12 : 6);
    stream->seek(3);
    // With no size given, the cut is made at the current position, 3, which leaves "one".
    stream->truncate();
    EXPECT_EQ(stream->tell(), 3);
    stream->seek(0);
    EXPECT_EQ(stream->read(), "one");
    stream->flush();
    stream->close();
    EXPECT_TRUE(stream->closed());
    EXPECT_THROW(stream->read(), ValueError);
    EXPECT_THROW(stream->write("x"), ValueError);
  }
}

TEST_F(MemFileTest, FailedSpillLeavesTheStreamInMemory) {
  auto stream = mem_file(16);
  stream->write("0123456789");
  // The next write would end at 20, past the limit of 16, so it needs a file, and the open is
  // refused.
  env_.refused = {{dir_.path(), ENOSPC}};
  EXPECT_THROW(stream->write("abcdefghij"), IOError);
  EXPECT_FALSE(stream->on_disk());
  // The position has not moved, so the same write can be repeated below without losing or doubling
  // bytes.
  EXPECT_EQ(stream->tell(), 10);

  env_.refused.clear();
  stream->write("abcdefghij");
  EXPECT_TRUE(stream->on_disk());
  stream->seek(0);
  EXPECT_EQ(stream->read(), "0123456789abcdefghij");
}

TEST_F(MemFileTest, DeclaresSeekReadWrite) {
  auto stream = mem_file();
  for (const char* feature : {"seek", "read", "write"}) {
    SCOPED_TRACE(feature);
    EXPECT_TRUE(stream->caps().has(feature));
  }
}

}  // namespace
}  // namespace vesk::tempf
