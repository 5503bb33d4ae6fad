/*
 * Pairs each stored item with its database record and carries changes made through the layer to
 * both. An upload samples the stream, sends it to the inner file system and ends in record(),
 * which walks or makes the folder records along the path. Listings and lookups end in
 * wrap_child(), which finds or makes the record of a stored item. Both paths use record_of_kind()
 * to clear away a record of the wrong kind, and share the middleware's counters.
 */
#include "filedb/hashing_mw.h"

#include <set>

#include "filedb/legacy_hash.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/fileref.h"
#include "vesk/immortal.h"
#include "vesk/iterstreams/iter.h"
#include "vesk/log/log.h"

namespace filedb {

namespace {

constexpr size_t kCopyBlockSize = 16384;

struct HashingLog {
  vesk::log::Logger log{"filedb.hashing_mw"};
};

const vesk::log::Logger& hashing_log() {
  return vesk::immortal<HashingLog>().log;
}

// The record named `name` in `records` of the wanted kind, or null. A record of the other kind
// stands for an item that the store no longer has under that name: it is removed.
DbItemPtr record_of_kind(DbFolder& records, const std::string& folder_path, const std::string& name,
                         bool want_folder, std::atomic<std::int64_t>& removed) {
  DbItemPtr record = records.find(name);
  if (record && record->is_folder() != want_folder) {
    hashing_log().info("Removing filedb record for non-existing item: %s%s", folder_path, name);
    record->remove();
    // record() comes through here too, so removals during an upload count in reconciled() as well.
    removed.fetch_add(1);
    // With null the caller makes a record of the right kind under the name just freed.
    record = nullptr;
  }
  return record;
}

}  // namespace

// ---- HashingMiddleware ----

std::shared_ptr<HashingMiddleware> HashingMiddleware::create(vesk::fs::FsPtr fs,
                                                             DbFolderPtr filedb) {
  return std::make_shared<HashingMiddleware>(std::move(fs), std::move(filedb));
}

HashingMiddleware::HashingMiddleware(vesk::fs::FsPtr fs, DbFolderPtr filedb)
    : ProxyFilesystemBase(std::move(fs)), filedb_(std::move(filedb)) {
  if (!filedb_) throw vesk::ValueError("The hashing layer needs a file database folder");
  // The base is named explicitly because a plain caps() would return caps_, the very set being
  // filled here.
  for (const auto& [feature, value] : ProxyFilesystemBase::caps()) {
    if (feature != "write-from-stream") caps_.set(feature, value);
  }
  // Set whatever the inner file system offers, since upload() can fall back on open_write().
  caps_.set("write-from-stream", true);
}

vesk::fs::ItemPtr HashingMiddleware::root() {
  return std::make_shared<HashingItem>(shared_from_this(), inner()->root(), filedb_);
}

void HashingMiddleware::write_from_stream(const std::string& path,
                                          vesk::iterstreams::Stream& stream) {
  vesk::fs::FileRef ref = fileref(shared_from_this(), path);
  // A folder path would leave nothing (the root) or a folder's name to record as a file.
  if (!ref.could_be_file()) {
    throw vesk::ValueError(vesk::format("Can't open folder for writing as a file: %r", path));
  }
  // Taken before the content is read: a change made while it is read moves the file's times.
  // A stream that can't seek (standard input) stands for no file a later run lists.
  std::optional<FileStat> seen = stream.caps().has("seek") ? stat_of_stream(stream) : std::nullopt;
  // Owns the temporary store when there is one, and must live as long as `source`, which points
  // either to it or to the caller's stream.
  std::unique_ptr<vesk::iterstreams::Stream> copy;
  vesk::iterstreams::Stream* source = &stream;
  if (!stream.caps().has("seek")) {
    copy = vesk::iterstreams::write_iter_temp_stream(
        vesk::iterstreams::read_iter(stream, vesk::iterstreams::kDefaultBlockSize, true));
    source = copy.get();
  }
  auto [size, hash] = get_stream_size_and_hash(*source);
  // The upload must start at the first byte, and a DigestingStream built at any other position is
  // spoiled from the start.
  source->seek(0);
  if (!seen) {
    upload(ref.path(), *source);
    return record(ref.path_segments(), size, hash, std::nullopt);
  }
  DigestingStream digesting(*source);
  upload(ref.path(), digesting);
  // The digest must cover exactly the size that was sampled. If that was 100 bytes and the upload
  // read 120, there is no digest: the file is still recorded, but without a stat.
  if (std::optional<std::string> digest = digesting.digest(size)) {
    seen->digest = std::move(*digest);
  } else {
    seen.reset();
  }
  record(ref.path_segments(), size, hash, std::move(seen));
}

void HashingMiddleware::upload(const std::string& path, vesk::iterstreams::Stream& stream) {
  if (inner()->caps().has("write-from-stream")) {
    inner()->write_from_stream(path, stream);
    return;
  }
  vesk::fs::StreamPtr out = fileref(inner(), path).open_write();
  for (;;) {
    vesk::iterstreams::Bytes block = stream.read(static_cast<std::int64_t>(kCopyBlockSize));
    if (block.empty()) break;
    out->write(block);
  }
  // Closed before the caller goes on to record(), so an error raised here leaves the records
  // untouched.
  out->close();
  // For a DigestingStream this closes the stream beneath it; digest() still answers afterwards
  // because it uses only its own state.
  stream.close();
}

void HashingMiddleware::record_file(const std::string& path, std::int64_t size,
                                    const std::string& hash, std::optional<FileStat> stat) {
  vesk::fs::FileRef ref = fileref(shared_from_this(), path);
  if (!ref.could_be_file()) throw vesk::ValueError(vesk::format("Not a file path: %r", path));
  record(ref.path_segments(), size, hash, std::move(stat));
}

void HashingMiddleware::record(const std::vector<std::string>& segments, std::int64_t size,
                               const std::string& hash, std::optional<FileStat> stat) {
  DbFolderPtr folder = filedb_;
  std::string folder_path = path_to_root();
  // All segments but the last are folders: for "a", "b", "c.txt" the loop handles "a" and "b".
  // Writing i + 1 on the left avoids the wrap-around that size() - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    DbItemPtr existing = record_of_kind(*folder, folder_path, segments[i], true, removed_);
    folder =
        existing ? std::static_pointer_cast<DbFolder>(existing) : folder->mkdir(segments[i], true);
    folder_path += segments[i] + sep();
  }
  // back() needs at least one segment; both callers check could_be_file() first.
  const std::string& name = segments.back();
  DbItemPtr existing = record_of_kind(*folder, folder_path, name, false, removed_);
  DbFilePtr file =
      existing ? std::static_pointer_cast<DbFile>(existing) : folder->create_file(name);
  file->change(size, hash, std::move(stat));
}

// ---- HashingItem ----

HashingItem::HashingItem(const vesk::fs::FsPtr& fs, vesk::fs::ItemPtr item, DbItemPtr dbitem)
    : ProxyItemBase(fs, std::move(item)), dbitem_(std::move(dbitem)) {
  if (!dbitem_) throw vesk::ValueError("A hashing item needs its record");
}

std::shared_ptr<HashingMiddleware> HashingItem::middleware() const {
  // The unchecked cast holds because items are created with the middleware itself or with the fs()
  // of another HashingItem.
  return std::static_pointer_cast<HashingMiddleware>(fs());
}

DbFolderPtr HashingItem::db_folder() const {
  // Listing, lookup, create_folder() and delete_empty() call this first, so on a file record they
  // stop before the inner item is touched.
  if (!dbitem_->is_folder()) not_implemented();
  return std::static_pointer_cast<DbFolder>(dbitem_);
}

vesk::fs::ItemPtr HashingItem::wrap_child(vesk::fs::ItemPtr child, DbFolder& records) {
  // Copied out now, as `child` is moved into the new item at the end.
  const std::string name = child->basename();
  std::shared_ptr<HashingMiddleware> layer = middleware();
  // The store decides the kind. If it holds a folder "x" and the record "x" is a file, that record
  // is removed and a folder record made below, adding one to each counter.
  DbItemPtr record = record_of_kind(records, path(), name, child->is_folder(), layer->removed_);
  if (!record) {
    hashing_log().info("Creating missing filedb entry for %s", child->path());
    layer->added_.fetch_add(1);
    if (child->is_folder()) {
      record = records.mkdir(name, true);  // with check: another lister may have made it just now
    } else {
      record = records.create_file(name);
    }
  }
  return std::make_shared<HashingItem>(fs(), std::move(child), std::move(record));
}

vesk::fs::ItemPtr HashingItem::parent() {
  vesk::fs::ItemPtr up = inner()->parent();
  // At the inner root there is no parent, so the record's parent is not asked for either.
  if (!up) return nullptr;
  DbFolderPtr record = dbitem_->is_folder() ? std::static_pointer_cast<DbFolder>(dbitem_)->parent()
                                            : std::static_pointer_cast<DbFile>(dbitem_)->folder();
  return std::make_shared<HashingItem>(fs(), std::move(up), std::move(record));
}

std::vector<vesk::fs::ItemPtr> HashingItem::items() {
  DbFolderPtr records = db_folder();
  std::vector<vesk::fs::ItemPtr> listing = inner()->items();
  std::set<std::string> names;
  for (const vesk::fs::ItemPtr& item : listing) names.insert(item->basename());
  for (const DbItemPtr& record : records->items()) {
    // Only names are compared here. A record with a matching name but the wrong kind passes, and
    // wrap_child() replaces it.
    if (names.count(record->name())) continue;
    hashing_log().info("Removing filedb record for non-existing item: %s%s", path(),
                       record->name());
    record->remove();
    middleware()->removed_.fetch_add(1);
  }
  std::vector<vesk::fs::ItemPtr> out;
  out.reserve(listing.size());
  for (vesk::fs::ItemPtr& item : listing) out.push_back(wrap_child(std::move(item), *records));
  return out;
}

vesk::fs::ItemPtr HashingItem::child(const std::string& name) {
  DbFolderPtr records = db_folder();
  return wrap_child(inner()->child(name), *records);
}

vesk::fs::ItemPtr HashingItem::create_folder(const std::string& name) {
  DbFolderPtr records = db_folder();
  // The store goes first: if it fails, no record is left for a folder that was never made.
  vesk::fs::ItemPtr made = inner()->create_folder(name);
  return std::make_shared<HashingItem>(fs(), std::move(made), records->mkdir(name));
}

vesk::fs::StreamPtr HashingItem::open_write(const vesk::fs::OpenOptions&) {
  not_implemented();
}

vesk::fs::StreamPtr HashingItem::open_append(const vesk::fs::OpenOptions&) {
  not_implemented();
}

void HashingItem::remove() {
  if (is_folder())
    return ProxyItemBase::remove();  // children through this layer, then delete_empty
  // If the store can't remove the file, the exception leaves the record in place for a file that
  // may still exist.
  inner()->remove();
  dbitem_->remove();
}

void HashingItem::delete_empty() {
  DbFolderPtr records = db_folder();
  // An error from the store ends the call here, with the folder's record kept.
  inner()->delete_empty();
  if (!records->items().empty()) throw vesk::RuntimeError("filedb folder not empty");
  records->remove();
}

}  // namespace filedb
