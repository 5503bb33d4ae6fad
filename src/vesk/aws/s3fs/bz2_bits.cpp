#include "vesk/aws/s3fs/bz2_bits.h"

#include <algorithm>
#include <array>

namespace vesk::aws::s3fs::bz2bits {

namespace {

// For each byte value, the bit offsets s (0..7) at which a magic starting at bit 8*k + s has
// exactly that value as byte k + 1, its first whole byte: bits 0..7 for the block magic, 8..15
// for the end magic. One look-up per byte leaves only a few positions to compare in full.
std::array<uint16_t, 256> make_second_byte_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned s = 0; s < 8; ++s) {
    table[(kBlockMagic >> (32 + s)) & 0xff] |= uint16_t(1u << s);
    table[(kEndMagic >> (32 + s)) & 0xff] |= uint16_t(1u << (8 + s));
  }
  return table;
}

const std::array<uint16_t, 256> kSecondByte = make_second_byte_table();

}  // namespace

uint64_t read_bits(std::string_view data, uint64_t pos, unsigned count) {
  if (count == 0) return 0;
  const uint64_t first = pos / 8;
  uint64_t window = 0;
  for (uint64_t i = 0; i < 8; ++i) {
    const uint64_t at = first + i;
    window = (window << 8) | (at < data.size() ? static_cast<uint8_t>(data[at]) : 0u);
  }
  return (window << (pos % 8)) >> (64 - count);
}

void BitWriter::put(uint64_t value, unsigned count) {
  if (count == 0) return;
  acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1));
  pending_ += count;
  while (pending_ >= 8) {
    pending_ -= 8;
    out_.push_back(static_cast<char>(acc_ >> pending_));
  }
}

void BitWriter::put_bits(std::string_view data, uint64_t pos, uint64_t count) {
  out_.reserve(out_.size() + count / 8 + 8);
  if (pending_ == 0 && pos % 8 == 0) {
    out_.append(data.substr(pos / 8, count / 8));
    pos += count / 8 * 8;
    count %= 8;
  }
  // Byte by byte: each whole byte of the source, shifted into place, completes one output byte
  // and leaves the same number of bits pending.
  const unsigned shift = pos % 8;
  const auto* src = reinterpret_cast<const uint8_t*>(data.data()) + pos / 8;
  for (uint64_t n = count / 8; n > 0; --n, ++src) {
    const unsigned byte =
        shift == 0 ? src[0] : ((src[0] << shift) | (src[1] >> (8 - shift))) & 0xff;
    acc_ = (acc_ << 8) | byte;
    out_.push_back(static_cast<char>(acc_ >> pending_));
  }
  pos += count / 8 * 8;
  put(read_bits(data, pos, static_cast<unsigned>(count % 8)), static_cast<unsigned>(count % 8));
}

Bytes BitWriter::take_bytes() {
  Bytes out;
  out.swap(out_);
  return out;
}

void BitWriter::pad() {
  if (pending_ > 0) put(0, 8 - pending_);
}

uint64_t find_magics(std::string_view data, uint64_t from, std::vector<Magic>& found) {
  const uint64_t bits = uint64_t{8} * data.size();
  if (bits < kMagicBits) return from;
  const uint64_t last = bits - kMagicBits;  // the last position a whole magic fits at
  for (uint64_t k = from / 8; k <= last / 8; ++k) {
    const unsigned shifts = kSecondByte[static_cast<uint8_t>(data[k + 1])];
    if (shifts == 0) continue;
    for (unsigned s = 0; s < 8; ++s) {
      const bool block = shifts & (1u << s);
      const bool end = shifts & (1u << (8 + s));
      if (!block && !end) continue;
      const uint64_t pos = 8 * k + s;
      if (pos < from || pos > last) continue;
      const uint64_t value = read_bits(data, pos, kMagicBits);
      if (value == kBlockMagic || value == kEndMagic) found.push_back({pos, value == kEndMagic});
    }
  }
  return std::max(from, last + 1);
}

bool find_trailer(std::string_view stream, uint32_t crc, uint64_t& magic_pos) {
  const uint64_t bits = uint64_t{8} * stream.size();
  for (unsigned pad = 0; pad < 8; ++pad) {
    if (bits < kHeaderBits + kTrailerBits + pad) break;
    const uint64_t pos = bits - pad - kTrailerBits;
    if (read_bits(stream, pos, kMagicBits) == kEndMagic &&
        read_bits(stream, pos + kMagicBits, 32) == crc &&
        read_bits(stream, pos + kTrailerBits, pad) == 0) {
      magic_pos = pos;
      return true;
    }
  }
  return false;
}

}  // namespace vesk::aws::s3fs::bz2bits
