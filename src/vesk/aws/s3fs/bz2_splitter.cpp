/*
 * Buffers a bzip2 stream and finds candidate block boundaries in it as absolute bit positions.
 * feed() adds bytes, next_magic() searches them, and the segments between magics go to wrap() or
 * merge(). Buffer reads subtract 8 * base_, so release() must stay behind every bit still to be
 * read or searched.
 */
#include "vesk/aws/s3fs/bz2_splitter.h"

#include "vesk/errors.h"

namespace vesk::aws::s3fs {

using namespace bz2bits;

void Bz2Splitter::feed(std::string_view data) {
  // Looks only at stream bytes 0 to 3, also when they arrive over several calls: with fed_ at 2,
  // data[0] is compared with 'h'. A misfit throws before anything is appended.
  for (size_t i = 0; fed_ + i < 4 && i < data.size(); ++i) {
    const uint64_t at = fed_ + i;
    const char c = data[i];
    const bool fits = at < 3 ? c == "BZh"[at] : c >= '1' && c <= '9';
    if (!fits) throw IOError("Invalid data stream");
    if (at == 3) level_ = c;
  }
  buffer_.append(data);
  fed_ += data.size();
}

std::optional<Magic> Bz2Splitter::next_magic() {
  if (found_.empty() && end_bit() >= scan_from_ + kMagicBits) {
    std::vector<Magic> found;
    // Positions in the buffer are relative to its first byte.
    const uint64_t offset = 8 * base_;
    const uint64_t next = find_magics(buffered(), scan_from_ - offset, found);
    scan_from_ = next + offset;
    for (Magic& magic : found) found_.push_back({magic.pos + offset, magic.end});
  }
  if (found_.empty()) return std::nullopt;
  Magic magic = found_.front();
  found_.pop_front();
  return magic;
}

uint64_t Bz2Splitter::bits(uint64_t pos, unsigned count) const {
  return read_bits(buffered(), pos - 8 * base_, count);
}

iterstreams::Bytes Bz2Splitter::wrap(const Bz2Segment& segment) const {
  BitWriter writer;
  writer.put_bits("BZh", 0, 24);
  writer.put(static_cast<uint8_t>(level_), 8);
  writer.put_bits(buffered(), segment.start - 8 * base_, segment.end - segment.start);
  writer.put(kEndMagic, kMagicBits);
  // bzip2 folds block CRCs into a total that starts at zero, so with a single block the stream CRC
  // equals the block's.
  writer.put(block_crc(segment.start), 32);
  writer.pad();
  return writer.take_bytes();
}

Bz2Segment Bz2Splitter::merge(const Bz2Segment& first, const Bz2Segment& next) {
  return {first.start, next.end, next.last};
}

uint64_t Bz2Splitter::bytes_after(uint64_t pos) const {
  // Bit 33 lies in byte 4 and gives 5 here, so 10 bytes fed leave 5.
  const uint64_t byte = (pos + 7) / 8;
  return fed_ > byte ? fed_ - byte : 0;
}

void Bz2Splitter::release(uint64_t pos) {
  const uint64_t byte = pos / 8;
  // Dropping costs a move of what stays, so it waits until the dead part is worth it.
  if (byte <= base_ || (byte - base_) * 2 < buffer_.size()) return;
  buffer_.erase(0, byte - base_);
  base_ = byte;
}

}  // namespace vesk::aws::s3fs
