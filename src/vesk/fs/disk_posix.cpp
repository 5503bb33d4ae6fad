#include "vesk/fs/disk_posix.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vesk/format.h"
#include "vesk/fs/replacing_file.h"
#include "vesk/immortal.h"
#include "vesk/iterstreams/file_stream.h"
#include "vesk/log/log.h"
#include "vesk/tz/zones.h"

namespace vesk::fs {

namespace {

struct DiskLog {
  log::Logger log{"localfs"};
};

const log::Logger& disk_log() {
  return immortal<DiskLog>().log;
}

// The system's message for an errno value, without trailing white space.
std::string system_message(int code) {
  std::string text = std::strerror(code);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// What a name on the disk is, as far as this file system is concerned.
enum class Kind {
  kFile,         // a regular file (never a link)
  kFolder,       // a folder (never a link)
  kFileLink,     // a link to a regular file: shown by a lookup, left out of listings
  kFolderLink,   // a link to a folder: not followed
  kBrokenLink,   // a link without a readable target: dangling, looping or unreachable
  kSpecial,      // FIFO, socket, device
  kSpecialLink,  // a link to one of those
};

struct Entry {
  Kind kind;
  platform::FileInfo info;  // the target's for a link to a file
  int error = 0;            // why a link is broken
};

Kind kind_of(const platform::FileInfo& info) {
  return info.is_dir ? Kind::kFolder : info.is_file ? Kind::kFile : Kind::kSpecial;
}

// Examines `bare` (no trailing "/") without following a link in its last segment, then resolves
// such a link once. nullopt when nothing is there; a failure to read the name itself propagates.
std::optional<Entry> examine(const std::string& bare) {
  platform::Env& env = platform::Env::get();
  std::optional<platform::FileInfo> info = env.stat(bare, false);
  if (!info) return std::nullopt;
  if (!info->is_link) return Entry{kind_of(*info), *info};
  try {
    std::optional<platform::FileInfo> target = env.stat(bare, true);
    if (!target) return Entry{Kind::kBrokenLink, *info, ENOENT};
    const Kind kind = kind_of(*target);
    if (kind == Kind::kFolder) return Entry{Kind::kFolderLink, *target};
    if (kind == Kind::kFile) return Entry{Kind::kFileLink, *target};
    return Entry{Kind::kSpecialLink, *target};
  } catch (const IOError& e) {
    return Entry{Kind::kBrokenLink, *info, e.code()};
  }
}

// The item a listing shows for `entry` at `bare`; null for what it leaves out.
ItemPtr make_listed_item(const FsPtr& fs, const std::string& bare, const Entry& entry) {
  if (entry.kind == Kind::kFile) return std::make_shared<PosixFile>(fs, bare, entry.info);
  if (entry.kind == Kind::kFolder) return std::make_shared<PosixFolder>(fs, bare + "/", entry.info);
  return nullptr;
}

// The item a lookup shows for `entry` at `bare`: what a listing shows, and a link to a file as
// that file; null for the rest.
ItemPtr make_looked_up_item(const FsPtr& fs, const std::string& bare, const Entry& entry) {
  if (entry.kind == Kind::kFileLink) return std::make_shared<PosixFile>(fs, bare, entry.info, true);
  return make_listed_item(fs, bare, entry);
}

// Why a listing left out `entry` at `bare`.
LeftOut left_out_entry(const Entry& entry, const std::string& bare) {
  switch (entry.kind) {
    case Kind::kFileLink:
    case Kind::kFolderLink:
    case Kind::kSpecialLink:
      return {bare, LeftOut::Reason::kLink, "symbolic link, not followed"};
    case Kind::kBrokenLink:
      return {bare, LeftOut::Reason::kBrokenLink,
              format("dangling symbolic link (%s)", system_message(entry.error))};
    default:
      return {bare, LeftOut::Reason::kSpecial, "neither a file nor a folder"};
  }
}

// Why a lookup of `entry` at `path` finds nothing it shows.
std::string refusal(const Entry& entry, const std::string& path) {
  switch (entry.kind) {
    case Kind::kFolderLink:
      return format("Symbolic link to a folder, not followed: %s", path);
    case Kind::kBrokenLink:
      return format("%s: %s", system_message(entry.error), path);
    default:
      return format("Neither a file nor a folder: %s", path);
  }
}

std::string without_trailing_sep(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace

// ---- DiskError ----

DiskError::DiskError(int code, std::string path)
    : DiskError(code, system_message(code), std::move(path)) {}

DiskError::DiskError(int code, std::string umsg, std::string path)
    : IOError(format("%s (%s)", umsg, path), code),
      umsg_(std::move(umsg)),
      path_(std::move(path)) {}

const TypeInfo& DiskError::static_type() {
  static const TypeInfo info("DiskError", {&IOError::static_type()});
  return info;
}

// ---- PosixFilesystem ----

std::shared_ptr<PosixFilesystem> PosixFilesystem::create() {
  auto fs = std::make_shared<PosixFilesystem>();
  fs->root_ = std::make_shared<PosixFolder>(fs, "/");
  return fs;
}

const std::shared_ptr<PosixFilesystem>& localfs() {
  struct Holder {
    std::shared_ptr<PosixFilesystem> fs = PosixFilesystem::create();
  };
  return immortal<Holder>().fs;
}

std::string PosixFilesystem::normpath(const std::string& path) const {
  if (path.empty() || path[0] != '/')
    throw ValueError(format("Path should start with '/' (%r)", path));
  if (path.find('\0') != std::string::npos) throw ValueError(format("Invalid path: %r", path));
  std::vector<std::string> pieces;
  size_t start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    pieces.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (pieces.back().empty()) pieces.pop_back();  // the trailing separator of a folder path
  for (const std::string& piece : pieces) {
    if (piece.empty() || piece == "." || piece == "..") {
      throw ValueError(format("Invalid path segment: %r (%s)", piece, path));
    }
  }
  return path;
}

ItemPtr PosixFilesystem::root() {
  return root_;
}

ItemPtr PosixFilesystem::lookup(const std::string& path) {
  const std::string norm = normpath(path);
  if (norm == "/") return root();
  const std::string bare = without_trailing_sep(norm);
  std::optional<Entry> entry;
  try {
    entry = examine(bare);
  } catch (const IOError& e) {
    throw NotFoundError(format("%s: %s", system_message(e.code()), norm), e.code());
  }
  if (!entry) throw NotFoundError(format("%s: %s", system_message(ENOENT), norm), ENOENT);
  ItemPtr item = make_looked_up_item(shared_from_this(), bare, *entry);
  if (!item) throw NotFoundError(refusal(*entry, norm));
  if (item->is_file() && bare != norm)
    throw NotFoundError("It's a file, not a folder as the path suggests");
  return item;
}

ItemPtr PosixFilesystem::lookup_followed(const std::string& path) {
  const std::string norm = normpath(path);
  if (norm == "/") return root();
  const std::string bare = without_trailing_sep(norm);
  std::optional<platform::FileInfo> info;
  try {
    info = platform::Env::get().stat(bare, true);
  } catch (const IOError& e) {
    throw NotFoundError(format("%s: %s", system_message(e.code()), norm), e.code());
  }
  if (!info) throw NotFoundError(format("%s: %s", system_message(ENOENT), norm), ENOENT);
  const Kind kind = kind_of(*info);
  if (kind == Kind::kFolder)
    return std::make_shared<PosixFolder>(shared_from_this(), bare + "/", *info);
  if (kind == Kind::kFile && bare == norm) {
    return std::make_shared<PosixFile>(shared_from_this(), bare, *info, true);
  }
  return lookup(path);  // says why it can't be shown
}

bool PosixFilesystem::contains(const std::string& path) {
  const std::string norm = normpath(path);
  if (norm == "/") return true;
  const std::string bare = without_trailing_sep(norm);
  std::optional<Entry> entry = examine(bare);  // permission denied and the like propagate
  if (!entry) return false;
  if (entry->kind == Kind::kFolder) return true;
  return (entry->kind == Kind::kFile || entry->kind == Kind::kFileLink) && bare == norm;
}

// ---- PosixItemBase ----

PosixItemBase::PosixItemBase(const FsPtr& fs, std::string path,
                             std::optional<platform::FileInfo> info)
    : ItemBase(fs, std::move(path)), info_(std::move(info)) {
  if (info_) return;
  try {
    PosixItemBase::refresh();
  } catch (const IOError&) {
    // Unreadable for now: modified() and size() try again when asked.
  }
}

std::string PosixItemBase::bare_path() const {
  return without_trailing_sep(path());
}

void PosixItemBase::refresh() {
  std::optional<Entry> entry;
  try {
    entry = examine(bare_path());
  } catch (const IOError& e) {
    throw DiskError(e.code(), path());
  }
  if (!entry) throw DiskError(ENOENT, path());
  if (entry->kind == Kind::kBrokenLink) throw DiskError(entry->error, path());
  std::lock_guard lock(mutex_);
  info_ = entry->info;
}

platform::FileInfo PosixItemBase::info() {
  {
    std::lock_guard lock(mutex_);
    if (info_) return *info_;
  }
  refresh();
  std::lock_guard lock(mutex_);
  return *info_;
}

tz::DateTime PosixItemBase::modified() {
  // FileInfo carries whole seconds: the fraction is dropped, never rounded up.
  const tz::Instant instant{std::chrono::seconds(info().mtime)};
  return tz::DateTime::from_instant(instant, tz::local_tz());
}

// ---- PosixFile ----

PosixFile::PosixFile(const FsPtr& fs, std::string path, std::optional<platform::FileInfo> info,
                     bool through_link)
    : PosixItemBase(fs, std::move(path), std::move(info)), through_link_(through_link) {}

std::int64_t PosixFile::size() {
  return info().size;
}

StreamPtr PosixFile::open_read(const OpenOptions&) {
  platform::OpenOptions options;
  // A listed file that has become a link since is not followed (ELOOP).
  options.no_follow = !through_link_;
  return iterstreams::FileStream::open(path(), options);
}

StreamPtr PosixFile::open_write(const OpenOptions&) {
  // The new content keeps the permissions of the file it replaces.
  int mode = 0666;
  if (std::optional<platform::FileInfo> current = platform::Env::get().stat(path(), false)) {
    if (current->is_link) throw IOError(format("%s: %s", system_message(ELOOP), path()), ELOOP);
    mode = static_cast<int>(current->mode & 07777);
  }
  return ReplacingFileStream::open(path(), mode);
}

StreamPtr PosixFile::open_append(const OpenOptions&) {
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.append = true;
  options.no_follow = true;
  return iterstreams::FileStream::open(path(), options);
}

void PosixFile::remove() {
  platform::Env::get().unlink(path());
}

// ---- PosixFolder ----

PosixFolder::PosixFolder(const FsPtr& fs, std::string path, std::optional<platform::FileInfo> info)
    : PosixItemBase(fs, std::move(path), std::move(info)) {}

std::vector<ItemPtr> PosixFolder::items() {
  std::vector<std::string> names;
  try {
    names = platform::Env::get().list_dir(path());
  } catch (const IOError& e) {
    throw DiskError(e.code(), path());
  }
  FsPtr owner = fs();
  std::vector<ItemPtr> out;
  std::vector<LeftOut> left_out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    const std::string entry_path = path() + name;
    std::optional<Entry> entry;
    try {
      entry = examine(entry_path);
    } catch (const IOError& e) {
      throw DiskError(e.code(), entry_path);
    }
    if (!entry) {
      disk_log().debug("Gone while listing: %s", entry_path);
      continue;
    }
    if (ItemPtr item = make_listed_item(owner, entry_path, *entry)) {
      out.push_back(std::move(item));
    } else {
      left_out.push_back(left_out_entry(*entry, entry_path));
      disk_log().debug("Left out %s: %s", entry_path, left_out.back().why);
    }
  }
  std::lock_guard lock(left_out_mutex_);
  left_out_ = std::move(left_out);
  return out;
}

std::vector<LeftOut> PosixFolder::left_out() const {
  std::lock_guard lock(left_out_mutex_);
  return left_out_;
}

std::vector<LeftOut> left_out_of(const ItemBase& folder) {
  if (const auto* disk_folder = dynamic_cast<const PosixFolder*>(&folder)) {
    return disk_folder->left_out();
  }
  return {};
}

std::string PosixFolder::child_path(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw ValueError(format("Invalid file name: %r", name));
  }
  return path() + name;
}

ItemPtr PosixFolder::child(const std::string& name) {
  return fs()->lookup(child_path(name));
}

StreamPtr PosixFolder::open_create(const std::string& name, const OpenOptions&) {
  const std::string target = child_path(name);
  if (std::optional<platform::FileInfo> current = platform::Env::get().stat(target, false)) {
    if (current->is_link) throw IOError(format("%s: %s", system_message(ELOOP), target), ELOOP);
    if (current->is_dir) throw IOError(format("%s: %s", system_message(EISDIR), target), EISDIR);
  }
  return ReplacingFileStream::open(target);
}

ItemPtr PosixFolder::create_folder(const std::string& name) {
  const std::string target = child_path(name);
  platform::Env::get().mkdir(target);
  return std::make_shared<PosixFolder>(fs(), target + "/");
}

void PosixFolder::delete_empty() {
  if (is_root()) throw RuntimeError("Impossible to delete an entire drive");
  platform::Env::get().rmdir(bare_path());
}

void PosixFolder::remove() {
  if (is_root()) throw RuntimeError("Impossible to delete an entire drive");
  ItemBase::remove();
}

}  // namespace vesk::fs
