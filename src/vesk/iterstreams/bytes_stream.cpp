/*
 * Keeps a byte string and a position that reads, writes and seeks share. The position may lie
 * beyond the end, so reads and writes each handle that case. Every operation on the data except
 * contents() first checks that the stream is open.
 */
#include "vesk/iterstreams/bytes_stream.h"

#include <algorithm>
#include <cstring>

#include "vesk/errors.h"

namespace vesk::iterstreams {

BytesStream::BytesStream(Bytes data) : data_(std::move(data)) {}

const caps::Capabilities& BytesStream::caps() const {
  static const caps::Capabilities kCaps{"seek", "read", "write"};
  return kCaps;
}

void BytesStream::check_open() const {
  if (closed()) throw ValueError("I/O operation on closed file");
}

size_t BytesStream::read_into(char* buf, size_t size) {
  check_open();
  // Also keeps the subtraction below from wrapping around when the position is past the end.
  if (pos_ >= data_.size()) return 0;
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void BytesStream::write(std::string_view data) {
  check_open();
  // An empty write past the end must not fill the gap.
  if (data.empty()) return;
  // Writing "xy" at position 5 of "abc" grows the buffer to 7: bytes 3 and 4 become zero, 5 and 6
  // are replaced.
  if (data_.size() < pos_ + data.size()) data_.resize(pos_ + data.size(), '\0');
  data_.replace(pos_, data.size(), data);
  pos_ += data.size();
}

std::int64_t BytesStream::seek(std::int64_t offset, Whence whence) {
  check_open();
  std::int64_t base = whence == Whence::kSet   ? 0
                      : whence == Whence::kCur ? static_cast<std::int64_t>(pos_)
                                               : static_cast<std::int64_t>(data_.size());
  std::int64_t target = base + offset;
  // Checked before pos_ changes, so a failed seek leaves the position alone.
  if (target < 0) throw ValueError("negative seek position");
  pos_ = static_cast<size_t>(target);
  return target;
}

std::int64_t BytesStream::tell() {
  check_open();
  return static_cast<std::int64_t>(pos_);
}

void BytesStream::truncate(std::optional<std::int64_t> size) {
  check_open();
  std::int64_t cut = size ? *size : static_cast<std::int64_t>(pos_);
  if (cut < 0) throw ValueError("negative size value");
  // Only shrinks; a larger size leaves the buffer as it is.
  if (static_cast<size_t>(cut) < data_.size()) data_.resize(static_cast<size_t>(cut));
}

void BytesStream::close() {
  Stream::close();
  Bytes().swap(data_);  // give the memory back at once
}

}  // namespace vesk::iterstreams
