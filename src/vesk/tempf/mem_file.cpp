/*
 * Forwards stream operations to one backing store, a memory buffer at first and a temporary file
 * once a write reaches the limit. Only write checks for the change, and callers keep using the
 * same object across it.
 */
#include "vesk/tempf/mem_file.h"

#include <cstring>

#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/tempf/temp_file.h"

namespace vesk::tempf {

using iterstreams::Bytes;
using iterstreams::BytesStream;

MemFile::MemFile(std::int64_t mem_limit)
    : mem_limit_(mem_limit), store_(std::make_unique<BytesStream>()) {}

const caps::Capabilities& MemFile::caps() const {
  static const caps::Capabilities kCaps{"seek", "read", "write"};
  return kCaps;
}

Bytes MemFile::read(std::int64_t size) {
  return store_->read(size);
}
Bytes MemFile::readline(std::int64_t limit) {
  return store_->readline(limit);
}

size_t MemFile::read_into(char* buf, size_t size) {
  Bytes chunk = store_->read(static_cast<std::int64_t>(size));
  std::memcpy(buf, chunk.data(), chunk.size());
  return chunk.size();
}

void MemFile::write(std::string_view data) {
  if (!on_disk_) {
    std::int64_t position = store_->tell();
    // With a limit of 10 and position 6, 3 bytes stay in memory (9) and 4 bytes spill (10).
    if (position + static_cast<std::int64_t>(data.size()) >= mem_limit_) spill(position);
  }
  store_->write(data);
}

void MemFile::spill(std::int64_t position) {
  auto file = temp_file();
  // The cast holds because write calls this only while on_disk_ is false.
  file->write(static_cast<const BytesStream&>(*store_).contents());
  // Copying left the file at its end, but the pending write belongs at the old position, which may
  // lie before it.
  file->seek(position);
  // Only now replace the buffer: a failure above leaves the stream as it was.
  store_ = std::move(file);
  on_disk_ = true;
}

std::int64_t MemFile::seek(std::int64_t offset, iterstreams::Whence whence) {
  return store_->seek(offset, whence);
}

std::int64_t MemFile::tell() {
  return store_->tell();
}

void MemFile::truncate(std::optional<std::int64_t> size) {
  store_->truncate(size);
}

void MemFile::flush() {
  store_->flush();
}

void MemFile::close() {
  Stream::close();
  store_->close();
}

bool MemFile::closed() const {
  return store_->closed();
}

std::unique_ptr<MemFile> mem_file(std::int64_t mem_limit, std::string_view data) {
  auto stream = std::make_unique<MemFile>(mem_limit);
  // Without data nothing is written, so even a limit of 0 starts in memory.
  if (!data.empty()) {
    stream->write(data);
    stream->seek(0);
  }
  return stream;
}

}  // namespace vesk::tempf
