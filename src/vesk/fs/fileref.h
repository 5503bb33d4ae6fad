// File references: a path in one file system, whether or not anything exists there.
//
// Two references are equal when they name the same file system and their folder forms
// (`path_as_dir`) are equal: /a/b and /a/b/ are the same place. Names are compared exactly, with
// case: the local disk and the bucket's keys are both case-sensitive, so /A/b and /a/b are two
// places (taken for one, a folder creation or a copy of one would be lost). Ordering is by file
// system, then by the folder form. A reference owns a share of its file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vesk/fs/base.h"

namespace vesk::fs {

enum class Relation { kDisjoint, kContains, kContained, kIdentical };
// "DISJOINT", "CONTAINS", "CONTAINED", "IDENTICAL".
const char* relation_name(Relation relation);

class FileRef {
 public:
  // `path` passes through the file system's normpath; ValueError "Path should start with %s,
  // got %s" when it is not under the root.
  FileRef(FsPtr fs, const std::string& path);

  const FsPtr& fs() const { return fs_; }
  const std::string& path() const { return path_; }
  const std::string& path_as_dir() const { return path_as_dir_; }

  std::vector<std::string> path_segments() const;
  // /a/b and /a/b/ both give "b"; the root gives "".
  std::string basename() const;
  bool could_be_file() const;
  // The parent reference; nullopt for the root.
  std::optional<FileRef> upref() const;
  // `relpath` must not start with the separator (ValueError carrying it).
  FileRef join(const std::string& relpath) const;
  FileRef join(const std::vector<std::string>& segments) const;
  // The part of the path after `base`'s folder form; ValueError "This fileref (%r) is not
  // contained in %r" unless base.compare(*this) is kContains.
  std::string relative(const FileRef& base) const;
  std::vector<std::string> relative_segments(const FileRef& base) const;
  Relation compare(const FileRef& other, bool contains_self = true) const;

  bool exists() const;
  ItemPtr target() const;
  // Makes the folder and any missing ancestors, top-down through each parent's create_folder.
  ItemPtr mkdir(bool check_exists = false) const;

  // IOError "Cannot open folder for reading" / "File does not exist: %r".
  StreamPtr open_read(const OpenOptions& options = {}) const;
  // ValueError "Can't open folder for writing as a file: %r"; a missing file is created through
  // its parent folder's open_create (the parent must exist).
  StreamPtr open_write(const OpenOptions& options = {}) const;
  StreamPtr open_append(const OpenOptions& options = {}) const;

  // "FileRef(<fs>, '/path')"
  std::string repr() const;

  bool operator==(const FileRef& other) const;
  bool operator<(const FileRef& other) const;
  size_t hash() const;

 private:
  FsPtr fs_;
  std::string path_;
  std::string path_as_dir_;
};

// References from a file system (with an absolute path), an item (optionally joined with a
// relative path) or another reference (optionally joined).
FileRef fileref(const FsPtr& fs, const std::string& path);
FileRef fileref(const ItemBase& item, const std::string& relpath = {});
FileRef fileref(const FileRef& base, const std::string& relpath = {});

}  // namespace vesk::fs

template <>
struct std::hash<vesk::fs::FileRef> {
  size_t operator()(const vesk::fs::FileRef& ref) const { return ref.hash(); }
};
