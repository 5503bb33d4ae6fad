// The bit-level structure of a bzip2 stream, as far as cutting streams into blocks and joining
// blocks into streams needs it. libbz2 does all the actual coding.
//
// A stream is the header "BZh" plus a level digit ('1'..'9', the block size in 100 kB), then its
// blocks, then the 48-bit end-of-stream magic, the 32-bit stream CRC and 0..7 zero bits to the
// next byte. Each block starts with the 48-bit block magic followed by the block's 32-bit CRC;
// blocks are not byte-aligned and carry no length, so a block ends where the next magic starts.
// The stream CRC folds the block CRCs in order: crc = rotl(crc, 1) ^ block_crc.
// All bit positions count from the most significant bit of the first byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/iterstreams/chunks.h"

namespace vesk::aws::s3fs::bz2bits {

using iterstreams::Bytes;

inline constexpr uint64_t kBlockMagic = 0x314159265359;
inline constexpr uint64_t kEndMagic = 0x177245385090;
inline constexpr uint64_t kHeaderBits = 32;
inline constexpr uint64_t kMagicBits = 48;
// End magic and stream CRC; the padding comes on top.
inline constexpr uint64_t kTrailerBits = kMagicBits + 32;

inline uint32_t combine_crc(uint32_t stream_crc, uint32_t block_crc) {
  return ((stream_crc << 1) | (stream_crc >> 31)) ^ block_crc;
}

// Up to 57 bits of `data` from bit `pos`, as an unsigned number; bits past the end read as 0.
uint64_t read_bits(std::string_view data, uint64_t pos, unsigned count);

// Appends bits to a byte string, most significant bit first.
class BitWriter {
 public:
  // Up to 32 bits: the low `count` bits of `value`.
  void put(uint64_t value, unsigned count);
  // `count` bits of `data` from bit `pos`.
  void put_bits(std::string_view data, uint64_t pos, uint64_t count);
  // The whole bytes written so far, taken out of the writer (the pending bits stay).
  Bytes take_bytes();
  // Pads the pending bits with zeros to a whole byte.
  void pad();
  size_t pending_bits() const { return pending_; }

 private:
  Bytes out_;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;  // bits of acc_ not yet in out_ (< 8 between calls)
};

struct Magic {
  uint64_t pos;  // bit position of its first bit
  bool end;      // the end-of-stream magic, else a block magic
};

// Finds every block and end magic that starts at a bit position from `from` on and lies wholly
// inside `data`, in order. Answers the first position not looked at yet, to pass as the next
// `from` once more data is appended. Magics may overlap the previous call's data.
uint64_t find_magics(std::string_view data, uint64_t from, std::vector<Magic>& found);

// Where the end-of-stream magic of a complete stream starts, found from its end: the magic, then
// `crc`, then 0..7 zero bits. False when the stream doesn't end that way.
bool find_trailer(std::string_view stream, uint32_t crc, uint64_t& magic_pos);

}  // namespace vesk::aws::s3fs::bz2bits
