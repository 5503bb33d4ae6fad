// One bucket, or one key prefix inside it, seen as a file system, so that planning and transfer
// code serve the bucket and the local disk alike.
//
//   auto view = S3Filesystem::create(Bucket::get("my-backups"), {.compress = true}, "pc1/");
//   view->write_from_stream("/docs/a.txt", stream);          // the object "pc1/docs/a.txt"
//   for (const ItemPtr& item : view->lookup("/docs/")->items()) use(item);
//
// Paths and keys. The file at "/" + r is the object with key prefix + r; the folder at "/" + r
// ("r" ending in "/") is the key prefix prefix + r; the root is the prefix itself. Object storage
// has no folders: a folder exists because keys start with its prefix, and an empty folder exists
// only through its marker, an empty object whose key is exactly the folder's prefix. Every
// folder except the root should have one; listing a folder that lacks it writes it, best effort:
// when the store refuses the write (read-only credentials, buckets written by other tools), the
// listing goes on and the refusal is logged once per bucket.
//
// Keys are opaque text to the store, paths are not: a key whose name below the folder is empty
// (from "//"), "." or "..", or holds a NUL byte can't be a path without changing meaning or
// breaking the path rules. Listings leave such keys out, and keys holding a line feed too (it
// would forge lines wherever names are listed one per line); each one left out is named in a
// warning on "vesk.aws.s3fs" ("Left out of the listing of /docs/: 'docs/a\nb', whose name holds
// a line feed", control characters escaped). So nothing taken from a bucket (a restore) can name
// a place outside the folder it is copied into, whatever keys the bucket holds, and nothing is
// left out silently. Paths handed in are refused by normpath() when they break the same rules.
//
// Every upload goes through the stored-object codecs (encode_stream with the view's options) and
// the storage retry policy; the object carries exactly the codec's metadata and the attribute
// entries of the file being read, where its stream knows them (file_attributes.h). Downloads are
// decoded as they arrive (download_object_progress, s3fs_download.h), and a downloaded file's
// stream tells the attributes its object recorded. The view keeps no listing
// cache: every items() lists anew, and callers put the caching layer on top.
//
// Ownership and threads: the file system is held by shared_ptr and holds no mutable state; its
// items refer to it without owning it (fs/base.h). Transfer workers and the GUI thread share one
// view and, through the caching layer, the same item objects: an item's object record is guarded
// by the item's own lock, and each call works on its own copy of it. Streams belong to one thread.
// Requests read credentials and settings from the calling thread's context (s3/actions.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/fs/base.h"
#include "vesk/log/log.h"
#include "vesk/tempf/mem_file.h"

namespace vesk::aws::s3fs {

class S3File;
class S3Folder;

// The "vesk.aws.s3fs" logger: keys left out of listings (warning) and written folder markers
// (info).
const log::Logger& s3fs_log();

// Whether `name` can be one path segment: not empty, not "." or "..", without "/" or NUL.
bool usable_name(std::string_view name);

class S3Filesystem : public fs::FilesystemBase {
 public:
  // `prefix` is empty (the whole bucket) or ends with "/" (ValueError otherwise).
  static std::shared_ptr<S3Filesystem> create(s3::Bucket& bucket, CodecOptions codec_options,
                                              std::string prefix = "");
  // Use create(); public for make_shared.
  S3Filesystem(s3::Bucket& bucket, CodecOptions codec_options, std::string prefix = "");

  s3::Bucket& bucket() const { return bucket_; }
  const CodecOptions& codec_options() const { return codec_options_; }
  const std::string& prefix() const { return prefix_; }

  // A fresh root folder (its marker is never looked for).
  fs::ItemPtr root() override;
  // The path unchanged; ValueError "Invalid path: %r" unless it starts with "/" and its segments
  // are usable names (a folder path's trailing "/" aside).
  std::string normpath(const std::string& path) const override;

  // "/" followed by the key without the view's prefix. The key must start with the prefix.
  std::string key_to_path(const std::string& key) const;
  // The key of the file at `path` (a normalised file path).
  std::string path_to_key(const std::string& path) const;
  // The file for a listed or made object record; the folder for a key prefix ending in "/".
  // ValueError "Unusable key for a path: %r" for a key outside the view's prefix or one whose
  // path would break the path rules (see the top of this file).
  std::shared_ptr<S3File> file_from_object(s3::Object object);
  std::shared_ptr<S3Folder> folder_from_prefix(const std::string& prefix);

  // Encodes the stream (readable, at its start) and uploads it as the file at `path`, replacing
  // what was there. While it runs, the upload's total and per-block byte counts reach the
  // "file_copy.init" and "file_copy" report channels. ValueError for a folder path.
  void write_from_stream(const std::string& path, iterstreams::Stream& stream) override;
  // The same for a key; answers the stored (encoded) size when the body could tell it. A body
  // whose size is known beforehand (from `file` or by seeking) and at least the multipart
  // threshold (MultipartSettings) goes in parts (multipart_upload.h); `file` is the local
  // file's identity that lets an interrupted upload go on, by default the stream's own
  // (Stream::file_identity()). Anything else goes as one request.
  std::optional<std::int64_t> upload(const std::string& key, iterstreams::Stream& stream,
                                     std::optional<iterstreams::FileIdentity> file = {});

  // {"write-from-stream"}.
  const caps::Capabilities& caps() const override;
  // "<S3Filesystem('bucket', 'prefix')>".
  std::string repr() const override;

 private:
  // The relative path of `key` below the prefix, or nullopt when it can't be one.
  std::optional<std::string> relative_path(const std::string& key, bool folder) const;

  s3::Bucket& bucket_;
  const CodecOptions codec_options_;
  const std::string prefix_;
  std::once_flag stale_uploads_dropped_;  // before the view's first upload
};

class S3Folder : public fs::FolderBase {
 public:
  // `path` starts and ends with "/" (ValueError otherwise); `marker` is the folder's marker
  // record when known.
  S3Folder(const std::shared_ptr<S3Filesystem>& fs, const std::string& path,
           std::optional<s3::Object> marker = {});

  // The view's prefix followed by the path without its leading "/".
  const std::string& prefix() const { return prefix_; }
  // The marker record, once a listing saw it (or wrote it) or the folder was made here.
  std::optional<s3::Object> object() const;

  // Lists the folder through a delimiter listing: folders first, then files, each in listing
  // order; tries to write a missing marker (not at the root): reading never fails for want of a
  // marker, also with credentials that may only read. Reports "Listing folder: %s" on "status".
  std::vector<fs::ItemPtr> items() override;
  // The child named exactly `name` (keys are case-sensitive); NotFoundError otherwise.
  fs::ItemPtr child(const std::string& name) override;
  // A write stream for the new file `name`; nothing is sent before the stream is closed.
  // ValueError "Invalid file name: %r" for a name that is not a usable segment.
  fs::StreamPtr open_create(const std::string& name, const fs::OpenOptions& options = {}) override;
  // Writes the new folder's marker; reports "Creating folder: %s" on "status".
  fs::ItemPtr create_folder(const std::string& name) override;
  // Deletes the folder's marker. Not only a known one: a folder reached through its parent's
  // listing has not seen its marker yet, and leaving the marker would leave the folder in place
  // while reporting success. Deleting a key that is not there succeeds. The root has no marker
  // and does nothing.
  void delete_empty() override;

 protected:
  const char* class_name() const override { return "S3Folder"; }

 private:
  bool is_root() const { return path() == "/"; }
  std::shared_ptr<S3Filesystem> view() const;
  void set_object(s3::Object object);
  // Writes the marker that a listing found missing, as far as the store lets it: a refused
  // write (credentials that may only read, any storage or I/O error) leaves the marker unknown
  // and the listing goes on.
  void fix_marker();
  // Logs the refusal being handled: the first one per bucket and process at warning level, the
  // others at debug level.
  void marker_refused(const s3::Bucket& bucket) const;
  // Why a listed key (a common prefix when `folder`) can't be an item directly below this
  // folder, as a clause after "whose name"; none when it can.
  std::optional<std::string_view> why_left_out(std::string_view key, bool folder) const;
  // Says at warning level that the listing leaves `key` out, and why.
  void leave_out(const std::string& key, std::string_view why) const;

  const std::string prefix_;
  mutable std::mutex mutex_;
  std::optional<s3::Object> object_;
};

class S3File : public fs::FileBase {
 public:
  // The file at the object's path; see S3Filesystem::file_from_object.
  static std::shared_ptr<S3File> from_object(const std::shared_ptr<S3Filesystem>& fs,
                                             s3::Object object);
  // Use from_object(); public for make_shared. The object record is mandatory by its type.
  S3File(const std::shared_ptr<S3Filesystem>& fs, std::string path, s3::Object object);

  // A copy of the object record. It keeps no metadata: a download or HEAD tells it, and it serves
  // that request only.
  s3::Object object() const;

  // The stored (encoded) byte count, which is what transfer progress counts. Known from a
  // listing, a download, or this file's own write stream once closed. Otherwise (a record made
  // by hand) one HEAD request asks the store; NotFoundError when the object is not there (a
  // write stream not closed yet). The file database keeps content sizes; this is not one.
  // An object whose listing entry was faulty (s3::Object::fault) is refused here and by
  // open_read() with StoredObjectError naming its key and the fault.
  std::int64_t size() override;
  // The object's last-modified time from the listing, in UTC.
  tz::DateTime modified() override;
  // The decoded content, complete before this returns, in a rewound spooled stream. Progress
  // (when given) counts stored bytes; see download_object_progress, whose StoredObjectError for
  // malformed metadata fails this one file.
  fs::StreamPtr open_read(const fs::OpenOptions& options = {}) override;
  // An S3FileWriteStream: the new content is uploaded when the stream is closed.
  fs::StreamPtr open_write(const fs::OpenOptions& options = {}) override;
  // Deletes the object.
  void remove() override;

 protected:
  const char* class_name() const override { return "S3File"; }

 private:
  friend class S3FileWriteStream;

  // Records what an upload through this file's write stream stored.
  void uploaded(std::optional<std::int64_t> stored_size);
  std::shared_ptr<S3Filesystem> view() const;
  void set_object(s3::Object object);

  mutable std::mutex mutex_;
  s3::Object object_;
};

// The content of a file being written: collected in a spooled temporary stream and uploaded as a
// whole by close(). A stream destroyed without close() uploads nothing. Capabilities "write" only:
// it can be neither read nor repositioned. Not safe for concurrent use.
class S3FileWriteStream : public iterstreams::Stream {
 public:
  explicit S3FileWriteStream(std::shared_ptr<S3File> item);

  const std::shared_ptr<S3File>& item() const { return item_; }
  const caps::Capabilities& caps() const override;

  // Appends; IOError "write to a closed stream" after close().
  void write(std::string_view data) override;
  // Recorded with the content.
  void keep_attributes(const iterstreams::FileAttributes& attributes) override {
    if (tempf_) tempf_->set_file_attributes(attributes);
  }
  // Uploads the content as the item's file. Idempotent; the stream counts as closed also when
  // the upload failed (its error reaches this call, and the content is dropped).
  void close() override;
  bool closed() const override { return !tempf_; }

 private:
  std::shared_ptr<S3File> item_;
  std::unique_ptr<tempf::MemFile> tempf_;
};

}  // namespace vesk::aws::s3fs
