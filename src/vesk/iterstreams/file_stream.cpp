/*
 * Passes stream operations on to an open platform file, after checking that it is open and that
 * its mode allows them. The file itself tells whether it is closed, so no second flag can disagree
 * with it. The identity and attribute queries answer nullopt on a closed file instead of raising.
 */
#include "vesk/iterstreams/file_stream.h"

#include "vesk/errors.h"

namespace vesk::iterstreams {

namespace {
// Descriptors 0-2 are the standard streams; they are usually terminals or pipes.
constexpr int kLastStandardFd = 2;
}  // namespace

FileStream::FileStream(std::unique_ptr<platform::File> file, bool readable, bool writable,
                       std::string name)
    : file_(std::move(file)), readable_(readable), writable_(writable), name_(std::move(name)) {
  // Must precede the fd() call below, which dereferences the file.
  if (!file_) throw ValueError("FileStream needs an open file");
  caps_.set("seek", file_->fd() > kLastStandardFd);
  caps_.set("read", readable_);
  caps_.set("write", writable_);
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path,
                                             const platform::OpenOptions& options) {
  auto file = platform::Env::get().open(path, options);
  return std::make_unique<FileStream>(std::move(file), options.read, options.write, path);
}

void FileStream::check_open() const {
  if (file_->closed()) throw ValueError("I/O operation on closed file");
}

size_t FileStream::read_into(char* buf, size_t size) {
  // Tested before the mode, so a closed file raises ValueError whatever it was opened for.
  check_open();
  if (!readable_) throw IOError("File not open for reading");
  return file_->read(buf, size);
}

void FileStream::write(std::string_view data) {
  check_open();
  if (!writable_) throw IOError("File not open for writing");
  file_->write(data);
}

std::int64_t FileStream::seek(std::int64_t offset, Whence whence) {
  check_open();
  return file_->seek(offset, whence);
}

std::int64_t FileStream::tell() {
  check_open();
  return file_->tell();
}

std::optional<platform::FileInfo> FileStream::file_info() {
  check_open();
  return file_->info();
}

void FileStream::truncate(std::optional<std::int64_t> size) {
  check_open();
  if (!writable_) throw IOError("File not open for writing");
  // The current position comes from the file, since the stream keeps none of its own.
  file_->truncate(size ? *size : file_->tell());
}

void FileStream::close() {
  Stream::close();
  file_->close();
}

std::optional<FileIdentity> FileStream::file_identity() {
  // Through a writable stream the size and modification time could change after they were
  // reported. Without a name there is nothing to identify the file by.
  if (!readable_ || writable_ || name_.empty() || closed()) return std::nullopt;
  std::optional<platform::FileInfo> info = file_->info();
  if (!info || !info->is_file) return std::nullopt;
  return FileIdentity{name_, info->size, info->mtime_ns};
}

std::optional<FileAttributes> FileStream::file_attributes() {
  if (!readable_ || writable_ || closed()) return std::nullopt;
  std::optional<platform::FileInfo> info = file_->info();
  if (!info || !info->is_file) return std::nullopt;
  // The mask drops the file type from the mode: 0100644 becomes 0644. Set-user-ID, set-group-ID
  // and sticky bits are kept.
  return FileAttributes{info->mtime_ns, info->mode & 07777};
}

bool FileStream::closed() const {
  return file_->closed();
}

}  // namespace vesk::iterstreams
