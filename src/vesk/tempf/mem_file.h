// The spooled temporary stream that holds upload and download bodies: it stays in memory while
// it is small and moves to an anonymous temporary file (temp_file()) once a write reaches the
// memory limit.
//
// The decision is made on every write while the stream is still in memory, by position, not by
// total size: a write of n bytes at position p stays in memory when p + n < mem_limit;
// otherwise the whole buffer is copied into a new temporary file, the file is positioned where
// the buffer was, and the write and every later operation go to the file. A stream never moves
// back to memory. When creating or filling the file fails, the error reaches the write that
// caused it and the stream stays in memory, unchanged.
//
// Capabilities "seek", "read" and "write". Closing or destroying the stream frees the memory or
// closes (and thereby removes) the temporary file. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "vesk/iterstreams/stream.h"

namespace vesk::tempf {

inline constexpr std::int64_t kDefaultMemLimit = 262144;  // 256 KiB

class MemFile : public iterstreams::Stream {
 public:
  explicit MemFile(std::int64_t mem_limit = kDefaultMemLimit);

  const caps::Capabilities& caps() const override;

  iterstreams::Bytes read(std::int64_t size = -1) override;
  iterstreams::Bytes readline(std::int64_t limit = -1) override;
  void write(std::string_view data) override;
  std::int64_t seek(std::int64_t offset,
                    iterstreams::Whence whence = iterstreams::Whence::kSet) override;
  std::int64_t tell() override;
  void truncate(std::optional<std::int64_t> size = std::nullopt) override;
  void flush() override;
  void close() override;
  bool closed() const override;

  // A spooled copy of a file can carry that file's attributes.
  std::optional<iterstreams::FileAttributes> file_attributes() override { return attributes_; }
  void set_file_attributes(std::optional<iterstreams::FileAttributes> attributes) {
    attributes_ = attributes;
  }

  // Whether the data lives in a temporary file.
  bool on_disk() const { return on_disk_; }
  std::int64_t mem_limit() const { return mem_limit_; }

 protected:
  size_t read_into(char* buf, size_t size) override;

 private:
  void spill(std::int64_t position);

  std::int64_t mem_limit_;
  bool on_disk_ = false;
  std::unique_ptr<iterstreams::Stream> store_;  // a BytesStream, later the temporary file
  std::optional<iterstreams::FileAttributes> attributes_;
};

// A new spooled stream; with `data`, the data is written and the stream rewound to 0 (data of
// mem_limit bytes or more goes to a temporary file at once).
std::unique_ptr<MemFile> mem_file(std::int64_t mem_limit = kDefaultMemLimit,
                                  std::string_view data = {});

}  // namespace vesk::tempf
