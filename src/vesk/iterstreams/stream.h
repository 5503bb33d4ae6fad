// The stream interface: a byte stream that may read, write and seek, and says which of these it
// can do through its capability set ("read", "write", "seek"). Operations a stream can't do
// raise IOError ("... not supported"). A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "vesk/caps/caps.h"
#include "vesk/iterstreams/chunks.h"

namespace vesk::iterstreams {

using platform::Whence;

// What tells whether a local file is still the one an earlier read saw, without reading it: its
// path, its size and its modification time to the nanosecond.
struct FileIdentity {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What a restore gives back besides the bytes: the file's modification time and permission bits
// (the lower 12 bits of the mode), each where known.
struct FileAttributes {
  std::optional<std::int64_t> mtime_ns;
  std::optional<unsigned> mode;

  bool operator==(const FileAttributes&) const = default;
};

class Stream : public caps::HasCapabilities {
 public:
  // The attributes of the file whose bytes this stream reads, where it knows them (a local file
  // open for reading, a downloaded copy of a stored file that recorded them); none otherwise.
  virtual std::optional<FileAttributes> file_attributes() { return std::nullopt; }
  // Asks a stream writing a file to give the file these attributes once its content is complete.
  // Streams that can't keep them ignore the request.
  virtual void keep_attributes(const FileAttributes& /*attributes*/) {}

  // The identity of the local file this stream reads, as it is now; none for anything else
  // (memory, temporary files, pipes, files open for writing).
  virtual std::optional<FileIdentity> file_identity() { return std::nullopt; }

  // Up to `size` bytes from the current position; a negative size reads to the end.
  // An empty result means the end of the stream.
  virtual Bytes read(std::int64_t size = -1);
  // Bytes up to and including the next line feed (or `limit` bytes, or the end).
  virtual Bytes readline(std::int64_t limit = -1);
  virtual void write(std::string_view data);
  // The new position.
  virtual std::int64_t seek(std::int64_t offset, Whence whence = Whence::kSet);
  virtual std::int64_t tell();
  // Cuts the stream at `size` (default: the current position).
  virtual void truncate(std::optional<std::int64_t> size = std::nullopt);
  virtual void flush() {}
  // Idempotent; later operations fail.
  virtual void close() { closed_ = true; }
  virtual bool closed() const { return closed_; }

 protected:
  // Reads up to `size` bytes (size > 0) into the buffer; 0 at the end. Streams that implement
  // this get read() and readline() for free.
  virtual size_t read_into(char* buf, size_t size);

 private:
  bool closed_ = false;
};

}  // namespace vesk::iterstreams
