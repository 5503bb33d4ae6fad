// New content for a file on the disk that takes the file's place only once it is complete.
//
// The bytes go to a temporary file in the same folder (".brenvik-<random>.part"); close() renames
// it over the file, so whoever looks at the name sees either the old content or the whole new
// one, never a truncated mix. A stream destroyed without close() (a failed download, a cancel)
// removes the temporary file and leaves what stood under the name as it was. The stream reports
// the capability "replace-on-close" so that a copy that fails knows not to remove the target.
//
// Not safe for concurrent use; the temporary file belongs to the stream.
#pragma once

#include <memory>
#include <string>

#include "vesk/iterstreams/file_stream.h"

namespace vesk::fs {

inline constexpr const char* kReplaceOnClose = "replace-on-close";

class ReplacingFileStream : public iterstreams::FileStream {
 public:
  // Starts new content for `path` (a file path whose folder exists). `mode`: the permissions of
  // the new file before the umask (those of the file it replaces, or 0666 for a new one).
  // IOError when the temporary file can't be made.
  static std::unique_ptr<ReplacingFileStream> open(const std::string& path, int mode = 0666);

  ReplacingFileStream(std::unique_ptr<platform::File> file, std::string temp_path,
                      std::string path);
  // Without a successful close(): removes the temporary file.
  ~ReplacingFileStream() override;

  const caps::Capabilities& caps() const override { return caps_; }
  // Closes the temporary file and renames it over the target. On failure the temporary file is
  // removed, the target stays as it was and the IOError propagates. Idempotent.
  void close() override;
  // Given to the new file by close(), before the rename. Only the permission bits 0777 of a mode
  // are taken: set-user-ID, set-group-ID and sticky bits never come from elsewhere.
  void keep_attributes(const iterstreams::FileAttributes& attributes) override {
    attributes_ = attributes;
  }

  const std::string& temp_path() const { return temp_path_; }

 private:
  void discard() noexcept;

  std::string temp_path_;
  std::string path_;
  caps::Capabilities caps_;
  bool done_ = false;  // renamed, or discarded after a failed close
  std::optional<iterstreams::FileAttributes> attributes_;
};

}  // namespace vesk::fs
