// The file-system model shared by every store the backup engine reads or writes: the local disk,
// the bucket, the file database seen as a tree, the virtual source and target trees of a job, and
// middleware layers that wrap another file system (hashing, listing cache).
//
// Paths are UTF-8 text. Every path starts with the file system's `path_to_root()`, followed by
// non-empty segments joined by `sep()`; a folder's path ends with the separator, a file's does not.
// Callers rely on that to tell folder references from file references without asking the store.
//
// Ownership: file systems are held by shared_ptr. Items refer to their file system without
// owning it: keep the file system alive while you use its items (fs() raises RuntimeError once
// it is gone). Items compare equal when they have the same file system, kind and path.
//
// An operation a store doesn't provide raises NotImplementedError "Not implemented for %r".
// Lookup failures are NotFoundError, store failures IOError: containment tests turn exactly those
// two into false. None of these classes lock; see each implementation for thread use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk/caps/caps.h"
#include "vesk/dirty/progress_sink.h"
#include "vesk/iterstreams/stream.h"
#include "vesk/tz/datetime.h"

namespace vesk::fs {

class FilesystemBase;
class ItemBase;
class FileRef;
using FsPtr = std::shared_ptr<FilesystemBase>;
using ItemPtr = std::shared_ptr<ItemBase>;
using StreamPtr = std::unique_ptr<iterstreams::Stream>;

// Progress of one file transfer, given by the caller of open_read: `done` bytes of `total`.
using dirty::ProgressSink;

// Options of the open operations; stores ignore what they don't support.
struct OpenOptions {
  ProgressSink* progress = nullptr;
};

class FilesystemBase : public caps::HasCapabilities,
                       public std::enable_shared_from_this<FilesystemBase> {
 public:
  virtual ~FilesystemBase() = default;

  virtual std::string path_to_root() const { return "/"; }
  virtual std::string sep() const { return "/"; }
  // The normalisation applied when a reference is made; none by default.
  virtual std::string normpath(const std::string& path) const { return path; }
  // The root folder.
  virtual ItemPtr root() = 0;

  // The item at `path`; NotFoundError when nothing is there (or a file is met mid-path).
  virtual ItemPtr lookup(const std::string& path);
  // lookup(), except that a store with symbolic links follows one in the last segment too. For a
  // place the user names himself, such as a backup rule's source folder, which is often a link
  // (a linked ~/Documents); walks below it keep the store's own rule for links.
  virtual ItemPtr lookup_followed(const std::string& path) { return lookup(path); }
  // The item a user typed the path of: "/" is put in front when missing, and a path without a
  // final separator names a file or, failing that, a folder. NotFoundError when neither exists.
  ItemPtr lookup_typed(std::string path);
  // Whether lookup succeeds; NotFoundError and IOError during the lookup count as "no". A store
  // may answer directly and let failures other than a missing path propagate (the local disk
  // does: permission denied is not "no").
  virtual bool contains(const std::string& path);
  // The segments of `path`; with `endsep`, an empty segment stands for the end marker of a
  // folder path ("/a/b/" gives a, b, ""). ValueError outside the root or for empty segments.
  std::vector<std::string> split_path(const std::string& path, bool endsep = false) const;
  FileRef ref(const std::string& path);

  // Stores the whole stream as the file at `path`, creating or replacing it. Present when the
  // capability "write-from-stream" is set.
  virtual void write_from_stream(const std::string& path, iterstreams::Stream& stream);

  const caps::Capabilities& caps() const override;
  // "<ClassName>" or what the implementation says; used in error texts.
  virtual std::string repr() const;

 protected:
  FilesystemBase() = default;
};

class ItemBase : public caps::HasCapabilities, public std::enable_shared_from_this<ItemBase> {
 public:
  virtual ~ItemBase() = default;

  // The owning file system; RuntimeError when it no longer exists.
  FsPtr fs() const;
  virtual const std::string& path() const { return path_; }
  virtual bool is_folder() const = 0;
  bool is_file() const { return !is_folder(); }

  // Files: size in bytes; both: time of last change. NotImplementedError unless provided.
  virtual std::int64_t size();
  virtual tz::DateTime modified();

  // The root's basename is the root path; otherwise the last segment.
  std::string basename() const;
  std::vector<std::string> path_segments() const;
  // The folder holding this item (null for the root), found by a lookup through the file system.
  virtual ItemPtr parent();
  FileRef ref() const;

  // Files.
  virtual StreamPtr open_read(const OpenOptions& options = {});
  virtual StreamPtr open_write(const OpenOptions& options = {});
  virtual StreamPtr open_append(const OpenOptions& options = {});

  // Folders. items(): the direct children in no defined order. child(): the child whose basename
  // equals `name` (exactly: the stores are case-sensitive, and a.txt must never stand for A.txt);
  // NotFoundError carrying the name otherwise.
  virtual std::vector<ItemPtr> items();
  virtual ItemPtr child(const std::string& name);
  bool has_child(const std::string& name);
  virtual StreamPtr open_create(const std::string& name, const OpenOptions& options = {});
  virtual ItemPtr create_folder(const std::string& name);
  // Removes the folder itself, which must be empty.
  virtual void delete_empty();
  // Re-reads cached state; nothing in the base.
  virtual void refresh() {}

  // Files: removes the file. Folders: removes every child (through their own remove()), then
  // the folder itself through delete_empty().
  virtual void remove();

  const caps::Capabilities& caps() const override;
  // "<ClassName('fs repr', '/path')>"
  virtual std::string repr() const;

  bool operator==(const ItemBase& other) const;
  bool operator<(const ItemBase& other) const;

 protected:
  ItemBase(const FsPtr& fs, std::string path);
  // For items whose path comes from elsewhere (proxies override path()).
  explicit ItemBase(const FsPtr& fs);
  [[noreturn]] void not_implemented() const;
  // The class name used in text forms.
  virtual const char* class_name() const { return "ItemBase"; }

 private:
  std::weak_ptr<FilesystemBase> fs_;
  const FilesystemBase* fs_id_;
  std::string path_;
};

class FileBase : public ItemBase {
 public:
  bool is_folder() const final { return false; }

 protected:
  using ItemBase::ItemBase;
  const char* class_name() const override { return "FileBase"; }
};

class FolderBase : public ItemBase {
 public:
  bool is_folder() const final { return true; }

 protected:
  using ItemBase::ItemBase;
  const char* class_name() const override { return "FolderBase"; }
};

// Lower-cases letters, non-ASCII ones too (for what compares ignoring case: job names, name
// masks). Bytes that are not part of valid UTF-8 are kept as they are.
std::string fold_case(const std::string& text);

}  // namespace vesk::fs
