// A Stream over an open platform::File, the stream form of every file the program opens at run
// time (temporary files among them).
//
// Capabilities follow the file, fixed at construction: "seek" when the descriptor is above 2
// (standard input, output and error are treated as pipes that can't be rewound, whatever they
// point at), "read" and "write" by the mode the file was opened with. Reading a write-only file
// or writing a read-only one raises IOError; any operation after close() raises ValueError.
//
// The stream owns the file: destroying it closes the descriptor. Writes go straight to the file
// (no buffering), so flush() has nothing to do. Not safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::iterstreams {

class FileStream : public Stream {
 public:
  // `readable` and `writable` are the file's open mode; `name` is used in error texts.
  FileStream(std::unique_ptr<platform::File> file, bool readable, bool writable,
             std::string name = {});

  // Opens `path` through Env::get() with `options` and wraps the file.
  static std::unique_ptr<FileStream> open(const std::string& path,
                                          const platform::OpenOptions& options);

  const caps::Capabilities& caps() const override { return caps_; }

  void write(std::string_view data) override;
  std::int64_t seek(std::int64_t offset, Whence whence = Whence::kSet) override;
  std::int64_t tell() override;
  // Cuts the file at `size` (default: the current position); the position does not move.
  void truncate(std::optional<std::int64_t> size = std::nullopt) override;
  void close() override;
  bool closed() const override;

  // For a file open for reading only: `name` with the size and modification time of the open
  // file.
  std::optional<FileIdentity> file_identity() override;
  // For a file open for reading only: the modification time and permission bits of the open file.
  std::optional<FileAttributes> file_attributes() override;

  const std::string& name() const { return name_; }
  int fd() const { return file_->fd(); }
  // The system's record of the open file (platform::File::info()); nullopt when the file has none.
  // IOError when the system can't give it, ValueError after close().
  std::optional<platform::FileInfo> file_info();

 protected:
  platform::File& file() { return *file_; }

 protected:
  size_t read_into(char* buf, size_t size) override;

 private:
  void check_open() const;

  std::unique_ptr<platform::File> file_;
  bool readable_;
  bool writable_;
  std::string name_;
  caps::Capabilities caps_;
};

}  // namespace vesk::iterstreams
