/*
 * Computes paths within one file system and runs file operations on the places they name. The
 * constructor settles two forms of the path, the normalised one and a folder form ending with the
 * separator: comparing, ordering and hashing use the folder form, lookups the normalised one.
 * Existence is not remembered, so exists(), target() and the open calls ask the file system each
 * time.
 */
#include "vesk/fs/fileref.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::fs {

const char* relation_name(Relation relation) {
  switch (relation) {
    case Relation::kDisjoint:
      return "DISJOINT";
    case Relation::kContains:
      return "CONTAINS";
    case Relation::kContained:
      return "CONTAINED";
    case Relation::kIdentical:
      return "IDENTICAL";
  }
  return "?";
}

FileRef::FileRef(FsPtr fs, const std::string& path) : fs_(std::move(fs)) {
  if (!fs_) throw ValueError("Bad base for fileref: None");
  path_ = fs_->normpath(path);
  const std::string root = fs_->path_to_root();
  if (path_.compare(0, root.size(), root) != 0) {
    throw ValueError(format("Path should start with %s, got %s", root, path_));
  }
  const std::string sep = fs_->sep();
  path_as_dir_ = path_;
  // The size test comes first because the subtraction would wrap around for a path shorter than
  // the separator. "/a/b" becomes "/a/b/", while "/" stays as it is.
  if (path_as_dir_.size() < sep.size() ||
      path_as_dir_.compare(path_as_dir_.size() - sep.size(), sep.size(), sep) != 0) {
    path_as_dir_ += sep;
  }
}

std::vector<std::string> FileRef::path_segments() const {
  return fs_->split_path(path_);
}

std::string FileRef::basename() const {
  const std::string sep = fs_->sep();
  std::string trimmed = path_;
  if (trimmed.size() >= sep.size() &&
      trimmed.compare(trimmed.size() - sep.size(), sep.size(), sep) == 0) {
    trimmed.resize(trimmed.size() - sep.size());
  }
  size_t pos = trimmed.rfind(sep);
  return pos == std::string::npos ? trimmed : trimmed.substr(pos + sep.size());
}

bool FileRef::could_be_file() const {
  return path_ != path_as_dir_;
}

std::optional<FileRef> FileRef::upref() const {
  const std::string root = fs_->path_to_root();
  if (path_ == root || path_as_dir_ == root) return std::nullopt;
  const std::string sep = fs_->sep();
  // The last separator that is not the final character.
  std::string body = path_as_dir_.substr(0, path_as_dir_.size() - sep.size());
  // For "/a/b" the separator is found at 2 and the cut gives "/a/"; for "/a" it gives "/". A cut
  // that would fall inside the root prefix gives the root instead.
  size_t pos = body.rfind(sep);
  if (pos == std::string::npos || pos + sep.size() < root.size()) return FileRef(fs_, root);
  return FileRef(fs_, body.substr(0, pos + sep.size()));
}

FileRef FileRef::join(const std::string& relpath) const {
  const std::string sep = fs_->sep();
  // A leading separator would double up behind the folder form. An empty relpath passes and yields
  // the folder form itself.
  if (relpath.compare(0, sep.size(), sep) == 0) throw ValueError(relpath);
  return FileRef(fs_, path_as_dir_ + relpath);
}

FileRef FileRef::join(const std::vector<std::string>& segments) const {
  std::string joined;
  for (const auto& segment : segments) {
    if (!joined.empty()) joined += fs_->sep();
    joined += segment;
  }
  return join(joined);
}

std::string FileRef::relative(const FileRef& base) const {
  if (base.compare(*this) != Relation::kContains) {
    throw ValueError(format("This fileref (%s) is not contained in %s", repr(), base.repr()));
  }
  // A reference equal to its base passes the check above, yet "/a" is shorter than "/a/" and
  // substr(3) would throw, hence the size test. "/a/b/c" relative to "/a" gives "b/c".
  return path_.size() > base.path_as_dir_.size() ? path_.substr(base.path_as_dir_.size())
                                                 : std::string();
}

std::vector<std::string> FileRef::relative_segments(const FileRef& base) const {
  std::string rest = relative(base);
  std::vector<std::string> out;
  const std::string sep = fs_->sep();
  size_t start = 0;
  for (;;) {
    size_t pos = rest.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(rest.substr(start));
      return out;
    }
    out.push_back(rest.substr(start, pos - start));
    start = pos + sep.size();
  }
}

Relation FileRef::compare(const FileRef& other, bool contains_self) const {
  if (fs_ != other.fs_) return Relation::kDisjoint;
  const std::string& self = path_as_dir_;
  const std::string& them = other.path_as_dir_;
  if (self == them) return contains_self ? Relation::kContains : Relation::kIdentical;
  // Both sides end with the separator, so a prefix match stops at a segment boundary: "/a/" is a
  // prefix of "/a/b/" but not of "/ab/". Equal forms are handled first because they are prefixes
  // of each other.
  if (them.compare(0, self.size(), self) == 0) return Relation::kContains;
  if (self.compare(0, them.size(), them) == 0) return Relation::kContained;
  return Relation::kDisjoint;
}

bool FileRef::exists() const {
  return fs_->contains(path_);
}

ItemPtr FileRef::target() const {
  return fs_->lookup(path_);
}

ItemPtr FileRef::mkdir(bool check_exists) const {
  if (check_exists && exists()) return target();
  auto up = upref();
  if (!up) return fs_->root();
  // Climbs until an ancestor exists or the root is reached, then creates folders on the way back:
  // with only /a present, /a/b/c creates b, then c. Ancestors are checked whatever the caller
  // passed for check_exists.
  ItemPtr parent = up->mkdir(true);
  return parent->create_folder(basename());
}

StreamPtr FileRef::open_read(const OpenOptions& options) const {
  if (!could_be_file()) throw IOError("Cannot open folder for reading");
  if (!exists()) throw IOError(format("File does not exist: %r", path_));
  return target()->open_read(options);
}

StreamPtr FileRef::open_write(const OpenOptions& options) const {
  if (!could_be_file())
    throw ValueError(format("Can't open folder for writing as a file: %r", path_));
  if (exists()) return target()->open_write(options);
  return upref()->target()->open_create(basename(), options);
}

StreamPtr FileRef::open_append(const OpenOptions& options) const {
  if (exists()) return target()->open_append(options);
  return open_write(options);
}

std::string FileRef::repr() const {
  return format("FileRef(%s, %r)", fs_->repr(), path_);
}

bool FileRef::operator==(const FileRef& other) const {
  return fs_ == other.fs_ && path_as_dir_ == other.path_as_dir_;
}

bool FileRef::operator<(const FileRef& other) const {
  // std::less orders unrelated pointers consistently, which the built-in < does not promise.
  if (fs_ != other.fs_) return std::less<FilesystemBase*>()(fs_.get(), other.fs_.get());
  return path_as_dir_ < other.path_as_dir_;
}

// Built from the same two parts as operator==, so /a/b and /a/b/ hash alike.
size_t FileRef::hash() const {
  return std::hash<std::string>()(path_as_dir_) ^ std::hash<const void*>()(fs_.get());
}

FileRef fileref(const FsPtr& fs, const std::string& path) {
  return FileRef(fs, path);
}

FileRef fileref(const ItemBase& item, const std::string& relpath) {
  FileRef ref(item.fs(), item.path());
  // join("") would turn "/a/b" into "/a/b/", for which could_be_file() is false, so an empty
  // relpath skips it.
  return relpath.empty() ? ref : ref.join(relpath);
}

FileRef fileref(const FileRef& base, const std::string& relpath) {
  return relpath.empty() ? base : base.join(relpath);
}

}  // namespace vesk::fs
