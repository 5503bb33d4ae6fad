#include "vesk/fs/replacing_file.h"

#include <cerrno>

#include "vesk/errors.h"

namespace vesk::fs {

namespace {

constexpr int kNameAttempts = 8;

// ".brenvik-<16 hex digits>.part" in the folder of `path`: short enough for any name's folder,
// hidden from a casual listing, and never a name a backup would restore.
std::string temp_name(const std::string& path) {
  unsigned char random[8];
  platform::Env::get().random_bytes(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".brenvik-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return path.substr(0, path.rfind('/') + 1) + name + ".part";
}

}  // namespace

std::unique_ptr<ReplacingFileStream> ReplacingFileStream::open(const std::string& path, int mode) {
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.exclusive = true;
  options.no_follow = true;
  options.mode = mode;
  for (int attempt = 1;; ++attempt) {
    std::string temp = temp_name(path);
    try {
      auto file = platform::Env::get().open(temp, options);
      return std::make_unique<ReplacingFileStream>(std::move(file), std::move(temp), path);
    } catch (const IOError& e) {
      if (e.code() != EEXIST || attempt == kNameAttempts) throw;
    }
  }
}

ReplacingFileStream::ReplacingFileStream(std::unique_ptr<platform::File> file,
                                         std::string temp_path, std::string path)
    : FileStream(std::move(file), false, true, path),
      temp_path_(std::move(temp_path)),
      path_(std::move(path)) {
  caps_ = FileStream::caps();
  caps_.set(kReplaceOnClose, true);
}

ReplacingFileStream::~ReplacingFileStream() {
  discard();
}

void ReplacingFileStream::discard() noexcept {
  if (done_) return;
  done_ = true;
  try {
    FileStream::close();
  } catch (...) {
    // The content is thrown away; only the name matters.
  }
  try {
    platform::Env::get().unlink(temp_path_);
  } catch (...) {
    // Nothing more can be done about a temporary file that can't be removed.
  }
}

void ReplacingFileStream::close() {
  if (done_) return;
  try {
    FileStream::close();
    platform::Env::get().rename(temp_path_, path_);
    done_ = true;
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace vesk::fs
