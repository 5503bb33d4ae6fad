#include "vesk/aws/s3fs/bz2_splitter.h"

#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/errors.h"

namespace vesk::aws::s3fs {
namespace {

using namespace bz2bits;
using namespace codec_testing;
using iterstreams::chunks_of;
using iterstreams::join;

std::vector<Magic> all_magics(Bz2Splitter& splitter) {
  std::vector<Magic> found;
  while (auto magic = splitter.next_magic()) found.push_back(*magic);
  return found;
}

void feed_in_chunks(Bz2Splitter& splitter, const Bytes& data, size_t size) {
  for (size_t pos = 0; pos < data.size(); pos += size) splitter.feed(data.substr(pos, size));
}

// A header and 4000 bits without a magic, with magics planted at chosen bit positions: every
// one is found, at every bit offset, in order, however the bytes arrive.
TEST(Bz2SplitterTest, FindsMagicsAtAnyBitOffsetAcrossChunks) {
  const std::vector<Magic> planted = {{32, false},  {1001, false}, {1050, false},
                                      {2003, true}, {2051, false}, {3950, true}};
  BitWriter writer;
  writer.put_bits("BZh9", 0, 32);
  uint64_t pos = 32;
  for (const Magic& magic : planted) {
    for (; pos < magic.pos; ++pos) writer.put(pos % 3 == 0, 1);  // 100100...: never a magic
    writer.put(magic.end ? kEndMagic : kBlockMagic, kMagicBits);
    pos += kMagicBits;
  }
  writer.put(0, 10);
  writer.pad();
  const Bytes stream = writer.take_bytes();
  for (size_t chunk : {size_t{1}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    Bz2Splitter splitter;
    std::vector<Magic> found;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      splitter.feed(stream.substr(at, chunk));
      for (const Magic& magic : all_magics(splitter)) found.push_back(magic);
    }
    ASSERT_EQ(found.size(), planted.size());
    for (size_t i = 0; i < planted.size(); ++i) {
      EXPECT_EQ(found[i].pos, planted[i].pos);
      EXPECT_EQ(found[i].end, planted[i].end);
    }
  }
}

// A false magic inside a block splits it into two candidates, neither of them a block; joined,
// they wrap into the same one-block stream as the block itself.
TEST(Bz2SplitterTest, CandidatesJoinedAcrossAFalseMagicGiveTheBlockBack) {
  const Bytes input = text(100000);
  const Bytes stream = join(bz2_pool_iter(chunks_of({input})));
  Bz2Splitter real;
  real.feed(stream);
  const std::vector<Magic> magics = all_magics(real);
  ASSERT_EQ(magics.size(), 2u);
  const Bz2Segment block{magics[0].pos, magics[1].pos, true};
  EXPECT_EQ(real.wrap(block), stream);  // a one-block stream wraps into itself

  // The same bits with a magic written over a stretch inside the block.
  const uint64_t at = (block.start + block.end) / 2 + 3;
  BitWriter writer;
  writer.put_bits(stream, 0, at);
  writer.put(kBlockMagic, kMagicBits);
  writer.put_bits(stream, at + kMagicBits, 8 * stream.size() - at - kMagicBits);
  const Bytes planted = writer.take_bytes();
  Bz2Splitter splitter;
  feed_in_chunks(splitter, planted, 1000);
  const std::vector<Magic> found = all_magics(splitter);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].pos, at);
  const Bz2Segment first{found[0].pos, found[1].pos, false};
  const Bz2Segment second{found[1].pos, found[2].pos, true};
  EXPECT_THROW(join(unbz2_iter(chunks_of({splitter.wrap(first)}), Threading::kInline)), IOError);
  const Bz2Segment joined = Bz2Splitter::merge(first, second);
  EXPECT_EQ(joined.start, block.start);
  EXPECT_EQ(joined.end, block.end);
  EXPECT_TRUE(joined.last);
  EXPECT_EQ(splitter.wrap(joined), planted);
}

TEST(Bz2SplitterTest, RefusesWhatIsNoBzip2Header) {
  for (const char* bad : {"PK", "bZh9", "BZh0", "BZhA", "BZ2"}) {
    SCOPED_TRACE(bad);
    Bz2Splitter splitter;
    EXPECT_THROW(feed_in_chunks(splitter, bad, 1), IOError);
  }
  Bz2Splitter splitter;
  splitter.feed("BZ");
  EXPECT_FALSE(splitter.has_header());
  splitter.feed("h7");
  EXPECT_TRUE(splitter.has_header());
  EXPECT_EQ(splitter.level(), '7');
}

}  // namespace
}  // namespace vesk::aws::s3fs
