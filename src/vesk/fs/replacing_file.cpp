#include "vesk/fs/replacing_file.h"

#include "vesk/tempf/temp_file.h"

namespace vesk::fs {

std::unique_ptr<ReplacingFileStream> ReplacingFileStream::open(const std::string& path, int mode) {
  // ".brenvik-<random>.part" beside the file: hidden from a casual listing, short enough for any
  // folder, and never a name a backup would restore.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  tempf::CreatedFile created = tempf::create_exclusive(folder, ".brenvik-", ".part", mode);
  return std::make_unique<ReplacingFileStream>(std::move(created.file), std::move(created.path),
                                               path);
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
    if (attributes_) {
      // After the last write, which would move the time again.
      if (attributes_->mode) file().set_mode(*attributes_->mode & 0777);
      if (attributes_->mtime_ns) file().set_mtime(*attributes_->mtime_ns);
    }
    FileStream::close();
    platform::Env::get().rename(temp_path_, path_);
    done_ = true;
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace vesk::fs
