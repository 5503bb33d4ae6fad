/*
 * Supplies the default behaviour that stores inherit and override piece by piece. A path lookup
 * starts at root() and asks each folder's child() for the next segment, and child() scans items(),
 * so a store that provides root() and items() already has working lookups and containment tests.
 * Operations without a generic form end in NotImplementedError. Items keep only a weak reference
 * to their file system and lock it for each use.
 */
#include "vesk/fs/base.h"

#include <locale.h>

#include <clocale>
#include <cwctype>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/fileref.h"
#include "vesk/immortal.h"
#include "vesk/utf8.h"

namespace vesk::fs {

namespace {

// A locale with Unicode case mappings, independent of the process's current locale.
struct CaseLocale {
  // newlocale() gives null where this locale isn't available; lower() then changes ASCII letters
  // only.
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
};

char32_t lower(char32_t cp) {
  locale_t loc = immortal<CaseLocale>().loc;
  if (loc) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  return cp < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(cp))) : cp;
}

}  // namespace

// Maps one code point to one code point: "ÄB" (C3 84 42) becomes "äb" (C3 A4 62).
std::string fold_case(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // most names are ASCII: no need for the locale
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    const std::optional<Utf8Sequence> sequence = decode_utf8(text, i);
    if (!sequence) {  // not UTF-8: keep the byte as it is
      out += text[i++];
      continue;
    }
    append_utf8(out, lower(sequence->code_point));
    i += sequence->length;
  }
  return out;
}

// ---- FilesystemBase ----

std::vector<std::string> FilesystemBase::split_path(const std::string& path, bool endsep) const {
  const std::string norm = normpath(path);
  const std::string root = path_to_root();
  const std::string separator = sep();
  if (norm.compare(0, root.size(), root) != 0) {
    throw ValueError(format("Path should start with %s", root));
  }
  std::vector<std::string> segments;
  // With root "/", "/a/b/" leaves "a/b/": the loop takes a, then b, and the empty rest becomes the
  // end marker. "/a/b" returns at b, without a marker.
  std::string tail = norm.substr(root.size());
  for (;;) {
    if (tail.empty()) {
      if (endsep) segments.emplace_back();
      return segments;
    }
    size_t pos = tail.find(separator);
    if (pos == std::string::npos) {
      segments.push_back(tail);
      return segments;
    }
    // A separator at the front means an empty segment: "/a//b" leaves "/b" once a is taken.
    if (pos == 0) throw ValueError(format("Invalid path: %s", path));
    segments.push_back(tail.substr(0, pos));
    tail = tail.substr(pos + separator.size());
  }
}

ItemPtr FilesystemBase::lookup_typed(std::string path) {
  if (path.empty() || !path.starts_with(path_to_root())) path = path_to_root() + path;
  try {
    return lookup(path);
  } catch (const NotFoundError&) {
    // The path already names a folder, so there is no second form to try.
    if (path.ends_with(sep())) throw;
  }
  // Outside the handler, so a failure here reaches the caller as its own error, naming the folder
  // form.
  return lookup(path + sep());
}

ItemPtr FilesystemBase::lookup(const std::string& path) {
  ItemPtr current = root();
  // The end marker gives "/a.txt/" one more round, in which the file is refused; for a folder that
  // round changes nothing.
  for (const std::string& segment : split_path(path, true)) {
    if (current->is_file()) {
      throw NotFoundError(
          format("File found at parent folder path: %r (%r)", current->path(), path));
    }
    if (!segment.empty()) current = current->child(segment);
  }
  return current;
}

bool FilesystemBase::contains(const std::string& path) {
  try {
    lookup(path);
    return true;
  } catch (const IOError&) {  // NotFoundError derives from IOError
    return false;
  }
}

// Needs a file system already held by a shared_ptr; otherwise shared_from_this() throws
// std::bad_weak_ptr.
FileRef FilesystemBase::ref(const std::string& path) {
  return FileRef(shared_from_this(), path);
}

void FilesystemBase::write_from_stream(const std::string&, iterstreams::Stream&) {
  throw NotImplementedError(format("Not implemented for %r", repr()));
}

const caps::Capabilities& FilesystemBase::caps() const {
  static const caps::Capabilities kNone;
  return kNone;
}

std::string FilesystemBase::repr() const {
  return "<FilesystemBase>";
}

// ---- ItemBase ----

ItemBase::ItemBase(const FsPtr& fs, std::string path)
    : fs_(fs), fs_id_(fs.get()), path_(std::move(path)) {}

ItemBase::ItemBase(const FsPtr& fs) : fs_(fs), fs_id_(fs.get()) {}

// The returned pointer keeps the file system alive for as long as the caller holds it.
FsPtr ItemBase::fs() const {
  FsPtr fs = fs_.lock();
  if (!fs) throw RuntimeError(format("The file system of %s no longer exists", path()));
  return fs;
}

void ItemBase::not_implemented() const {
  throw NotImplementedError(format("Not implemented for %r", repr()));
}

std::int64_t ItemBase::size() {
  not_implemented();
}
tz::DateTime ItemBase::modified() {
  not_implemented();
}

std::string ItemBase::basename() const {
  FsPtr owner = fs();
  if (path() == owner->path_to_root()) return path();
  return fileref(*this).basename();
}

std::vector<std::string> ItemBase::path_segments() const {
  return fs()->split_path(path());
}

ItemPtr ItemBase::parent() {
  FsPtr owner = fs();
  auto up = fileref(*this).upref();
  if (!up) return nullptr;
  return owner->lookup(up->path());
}

FileRef ItemBase::ref() const {
  return fileref(*this);
}

StreamPtr ItemBase::open_read(const OpenOptions&) {
  not_implemented();
}
StreamPtr ItemBase::open_write(const OpenOptions&) {
  not_implemented();
}
StreamPtr ItemBase::open_append(const OpenOptions&) {
  not_implemented();
}
std::vector<ItemPtr> ItemBase::items() {
  not_implemented();
}

// Lists the whole folder on each call, so the default lookup costs one listing per level;
// PosixFolder overrides this with a direct lookup.
ItemPtr ItemBase::child(const std::string& name) {
  if (is_file()) not_implemented();
  for (const ItemPtr& item : items()) {
    if (item->basename() == name) return item;
  }
  throw NotFoundError(name);
}

// Only NotFoundError means "no": a failing listing, or asking a file, throws.
bool ItemBase::has_child(const std::string& name) {
  try {
    child(name);
    return true;
  } catch (const NotFoundError&) {
    return false;
  }
}

StreamPtr ItemBase::open_create(const std::string&, const OpenOptions&) {
  not_implemented();
}
ItemPtr ItemBase::create_folder(const std::string&) {
  not_implemented();
}
void ItemBase::delete_empty() {
  not_implemented();
}

void ItemBase::remove() {
  if (is_file()) not_implemented();
  // Children go first because delete_empty() needs an empty folder. An exception stops the loop,
  // and what was removed by then stays removed.
  for (const ItemPtr& item : items()) item->remove();
  delete_empty();
}

const caps::Capabilities& ItemBase::caps() const {
  static const caps::Capabilities kNone;
  return kNone;
}

std::string ItemBase::repr() const {
  // Locks directly instead of calling fs(), which would throw: error texts must still work once
  // the file system is gone.
  FsPtr owner = fs_.lock();
  return format("<%s(%s, %r)>", class_name(), owner ? owner->repr() : std::string("None"), path());
}

// The stored address is compared, never dereferenced, so this needs no living file system.
bool ItemBase::operator==(const ItemBase& other) const {
  return fs_id_ == other.fs_id_ && is_file() == other.is_file() && path() == other.path();
}

// Orders by file system, then folders before files, then path: "/z/" comes before "/a.txt".
// std::less gives unrelated pointers a total order, which plain < doesn't guarantee.
bool ItemBase::operator<(const ItemBase& other) const {
  if (fs_id_ != other.fs_id_) return std::less<const FilesystemBase*>()(fs_id_, other.fs_id_);
  if (is_file() != other.is_file()) return !is_file();
  return path() < other.path();
}

}  // namespace vesk::fs
