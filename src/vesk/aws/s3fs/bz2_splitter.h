// Cuts one bzip2 stream, arriving in pieces, into its blocks without decoding them, so that the
// blocks can be decoded apart.
//
// Blocks carry no length: a block ends where the next block magic or the end-of-stream magic
// starts. The splitter finds those magics by their bit pattern, which can also occur by chance
// inside compressed data. So a Segment, the bits from one magic to the next, is only a candidate
// block: the decoder tries it, and when it is not a valid block (the false magic cut it short) it
// joins it with the following segment, merge(), and tries again. A false magic is always inside
// a real block, so joining candidates in order always reaches the real boundary.
//
// The splitter keeps the stream's bytes from the oldest segment still needed (release()) to the
// last byte fed. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk/aws/s3fs/bz2_bits.h"

namespace vesk::aws::s3fs {

struct Bz2Segment {
  uint64_t start = 0;  // bit position of its block magic
  uint64_t end = 0;    // bit position of the magic after it
  bool last = false;   // the magic at `end` is an end-of-stream magic
};

class Bz2Splitter {
 public:
  Bz2Splitter() = default;
  virtual ~Bz2Splitter() = default;
  Bz2Splitter(const Bz2Splitter&) = delete;
  Bz2Splitter& operator=(const Bz2Splitter&) = delete;

  // Appends the next bytes of the stream. IOError "Invalid data stream" as soon as the bytes
  // can't be the start of a bzip2 stream (not "BZh" and a digit from 1 to 9).
  void feed(std::string_view data);

  bool has_header() const { return fed_ >= 4; }
  // The level digit of the header ('1'..'9'); needs has_header().
  char level() const { return level_; }
  // Bits fed so far.
  uint64_t end_bit() const { return 8 * fed_; }

  // The next candidate magic after the header, in stream order: at bit 32 when the stream has one
  // there, then each one found later; nullopt until more bytes are fed. Virtual so that tests can
  // add false magics, which real data yields too rarely to wait for.
  virtual std::optional<bz2bits::Magic> next_magic();

  // `count` (<= 57) bits from `pos`; they must have been fed and not released.
  uint64_t bits(uint64_t pos, unsigned count) const;
  // The CRC that follows the block magic at `start`.
  uint32_t block_crc(uint64_t start) const { return static_cast<uint32_t>(bits(start + 48, 32)); }
  // The segment's bits as a stream of one block for libbz2: this stream's header, the bits, the
  // end-of-stream magic, the block's CRC as the stream CRC and the padding.
  iterstreams::Bytes wrap(const Bz2Segment& segment) const;
  // `first` extended by `next`, the segment after it.
  static Bz2Segment merge(const Bz2Segment& first, const Bz2Segment& next);

  // Bytes fed after bit `pos` (rounded up to a whole byte).
  uint64_t bytes_after(uint64_t pos) const;
  // Forgets the bytes before bit `pos`: nothing before it is asked for again.
  void release(uint64_t pos);

 private:
  std::string_view buffered() const { return {buffer_.data(), buffer_.size()}; }

  iterstreams::Bytes buffer_;  // the stream from byte base_ on
  uint64_t base_ = 0;
  uint64_t fed_ = 0;  // bytes fed in all
  char level_ = 0;
  uint64_t scan_from_ = bz2bits::kHeaderBits;  // first bit position not searched yet
  std::deque<bz2bits::Magic> found_;
};

}  // namespace vesk::aws::s3fs
