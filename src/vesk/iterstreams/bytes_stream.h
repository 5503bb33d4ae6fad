// A Stream over a byte buffer in memory, with the semantics of a file: reading past the end
// returns what is left, seeking past the end is allowed, and a write there fills the gap with
// zero bytes. Capabilities "seek", "read" and "write".
//
// Not safe for concurrent use.
#pragma once

#include <string>

#include "vesk/iterstreams/stream.h"

namespace vesk::iterstreams {

class BytesStream : public Stream {
 public:
  // A stream holding `data`, positioned at 0.
  explicit BytesStream(Bytes data = {});

  const caps::Capabilities& caps() const override;

  void write(std::string_view data) override;
  // Negative resulting positions raise ValueError.
  std::int64_t seek(std::int64_t offset, Whence whence = Whence::kSet) override;
  std::int64_t tell() override;
  // Cuts the buffer at `size` (default: the current position); the position does not move.
  void truncate(std::optional<std::int64_t> size = std::nullopt) override;
  void close() override;

  // The whole buffer, whatever the position.
  const Bytes& contents() const { return data_; }

 protected:
  size_t read_into(char* buf, size_t size) override;

 private:
  void check_open() const;

  Bytes data_;
  size_t pos_ = 0;
};

}  // namespace vesk::iterstreams
