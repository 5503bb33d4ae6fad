/*
 * Reads whole files and puts new content under a name in one step. Both writers first fill a
 * temporary file beside the destination, then give it the final name by rename or by hard link,
 * and flush the folder last. The temporary file's destructor cleans up on each early exit.
 */
#include "appstate/files.h"

#include <cerrno>
#include <memory>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/tempf/temp_file.h"

namespace appstate {

namespace {

// "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A temporary file next to `path` holding `data`, flushed to the disk and closed.
class TempFile {
 public:
  TempFile(const std::string& path, std::string_view data, int mode) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is taken as the name.
    const size_t slash = path.rfind('/');
    vesk::tempf::CreatedFile created =
        vesk::tempf::create_exclusive(parent_of(path), path.substr(slash + 1) + ".tmp-", "", mode);
    // Stored before the first write, so that discard() knows the name. The handler below is needed
    // because a destructor doesn't run for an object whose constructor throws.
    path_ = std::move(created.path);
    try {
      created.file->write(data);
      created.file->sync();
      created.file->close();
    } catch (...) {
      discard();
      throw;
    }
  }
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The file now lives on under another name: nothing to remove.
  void release() { path_.clear(); }
  // Also called by the destructor, so vesk errors are swallowed. Clearing the path makes a second
  // call do nothing.
  void discard() noexcept {
    if (path_.empty()) return;
    try {
      platform::Env::get().unlink(path_);
    } catch (const vesk::Error&) {
    }
    path_.clear();
  }

 private:
  std::string path_;
};

}  // namespace

std::string read_file(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Env::get().open(path, {});
  std::string data;
  char buf[16384];
  while (size_t n = file->read(buf, sizeof buf)) data.append(buf, n);
  return data;
}

void sync_parent_folder(const std::string& path) {
  std::unique_ptr<platform::File> folder = platform::Env::get().open(parent_of(path), {});
  try {
    folder->sync();
  } catch (const vesk::IOError& e) {
    // Some file systems can't flush a folder; the data itself is on the disk already.
    if (e.code() != EINVAL) throw;
  }
}

void replace_file(const std::string& path, std::string_view data, int mode) {
  TempFile temp(path, data, mode);
  platform::Env::get().rename(temp.path(), path);
  temp.release();
  sync_parent_folder(path);
}

bool create_file_exclusively(const std::string& path, std::string_view data, int mode) {
  TempFile temp(path, data, mode);
  try {
    // A rename would replace an existing file, while a link fails with EEXIST.
    platform::Env::get().link(temp.path(), path);
  } catch (const vesk::IOError& e) {
    if (e.code() == EEXIST) return false;
    throw;
  }
  // The data now has two names; dropping this one leaves it under `path`.
  temp.discard();
  sync_parent_folder(path);
  return true;
}

}  // namespace appstate
