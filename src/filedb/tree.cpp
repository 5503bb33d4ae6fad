// The tree objects of the file database: folders, files, loading, creating, changing, deleting.
#include <map>
#include <mutex>

#include "filedb/api2.h"
#include "filedb/db_thread.h"
#include "filedb/sqlite.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/threads/deferred.h"

namespace filedb {

namespace {

vesk::ValueError subitem_exists(const std::string& name) {
  return vesk::ValueError(vesk::format("Subitem already exists: %s", name));
}

}  // namespace

// ---- DbItem ----

DbItem::DbItem(FileDb& db, std::string name, std::optional<std::int64_t> dbid, PendingOp op)
    : db_(&db), name_(std::move(name)), dbid_(dbid), pending_op_(op) {}

std::optional<std::int64_t> DbItem::dbid() const {
  std::lock_guard guard(db_->lock_);
  return dbid_;
}

PendingOp DbItem::pending_op() const {
  std::lock_guard guard(db_->lock_);
  return pending_op_;
}

std::string DbItem::repr() const {
  return vesk::format("%s(%r)", class_name(), path());
}
std::string DbItem::str() const {
  return vesk::format("%s(%s)", class_name(), path());
}

// ---- DbFolder ----

DbFolder::DbFolder(FileDb& db, std::shared_ptr<DbFolder> parent, std::string name,
                   std::optional<std::int64_t> dbid, PendingOp op)
    : DbItem(db, std::move(name), dbid, op),
      parent_(std::move(parent)),
      loaded_(op != PendingOp::kLoad) {}

std::string DbFolder::path() const {
  return parent_->path() + name() + "/";
}

DbFolderPtr DbFolder::parent() const {
  return db_->handle(parent_);
}

void DbFolder::load() {
  if (loaded_.load(std::memory_order_acquire)) return;
  db_->call([this] { load_on_db_thread(); });
}

void DbFolder::load_soon() {
  if (loaded_.load(std::memory_order_acquire)) return;
  // Both held weakly: the request may run after the last handle is gone, even after the tree
  // was taken apart (a FileDb destroyed on its own thread runs what was queued before).
  std::weak_ptr<FileDb> weak_db = db_->weak_from_this();
  std::weak_ptr<DbFolder> weak = std::static_pointer_cast<DbFolder>(shared_from_this());
  try {
    db_->thread_->submit(vesk::threads::make_deferred_call([weak_db, weak] {
      std::shared_ptr<FileDb> db = weak_db.lock();
      std::shared_ptr<DbFolder> folder = weak.lock();
      // An error is left for the listing that needs the folder: it loads again and meets it.
      if (db && folder) folder->load_on_db_thread();
    }));
  } catch (const vesk::RuntimeError&) {
    // The database is shutting down: a listing will say so.
  }
}

void DbFolder::load_on_db_thread() {
  if (loaded_.load(std::memory_order_acquire)) return;  // another caller's request loaded it
  std::optional<std::int64_t> id;
  {
    std::lock_guard guard(db_->lock_);
    id = dbid_;
  }
  sqlite::Connection& conn = db_->connection();
  auto self = std::static_pointer_cast<DbFolder>(shared_from_this());
  Index index;
  sqlite::ReadSnapshot snapshot(conn);
  for (FolderRow& row : select_folders(conn, id)) {
    std::string name = row.name;
    index.emplace(std::move(name), std::make_shared<DbFolder>(*db_, self, std::move(row.name),
                                                              row.id, PendingOp::kLoad));
  }
  // The root has no row, so no file can name it as its folder.
  if (id) {
    std::map<std::int64_t, FileStatRow> stats;
    if (!db_->stat_cache_failed_.load()) {
      try {
        for (FileStatRow& row : select_file_stats(conn, *id)) {
          const std::int64_t file_id = row.file_id;
          stats.emplace(file_id, std::move(row));
        }
      } catch (const vesk::IOError&) {
        db_->stat_cache_failed();
      }
    }
    for (FileRow& row : select_files(conn, *id)) {
      std::string name = row.name;
      std::optional<FileStat> stat;
      auto cached = stats.find(row.id);
      // A cache row counts only for the file row it was written for (see database.h).
      if (cached != stats.end() && cached->second.file.folder_id == *id &&
          cached->second.file.name == row.name && cached->second.file.size == row.size &&
          cached->second.file.legacy_hash == row.legacy_hash &&
          cached->second.stat.digest.size() == kDigestSize) {
        stat = std::move(cached->second.stat);
      }
      // A file row named like a folder row of the same folder can't be shown next to it.
      index.emplace(std::move(name),
                    std::make_shared<DbFile>(*db_, self, std::move(row.name), row.id, row.size,
                                             std::move(row.legacy_hash), PendingOp::kNone,
                                             std::move(stat), cached != stats.end()));
    }
  }
  std::lock_guard guard(db_->lock_);
  if (pending_op_ == PendingOp::kLoad) pending_op_ = PendingOp::kNone;
  {
    std::unique_lock write(index_mutex_);
    index_ = std::move(index);
  }
  loaded_.store(true, std::memory_order_release);
}

std::shared_ptr<DbItem> DbFolder::find_entry(const std::string& name) const {
  std::shared_lock read(index_mutex_);
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

std::vector<DbItemPtr> DbFolder::items() {
  load();
  std::vector<std::shared_ptr<DbItem>> entries;
  {
    std::shared_lock read(index_mutex_);
    entries.reserve(index_.size());
    for (const auto& [name, item] : index_) entries.push_back(item);
  }
  std::vector<DbItemPtr> out;
  out.reserve(entries.size());
  for (auto& item : entries) out.push_back(db_->handle(std::move(item)));
  return out;
}

DbItemPtr DbFolder::find(const std::string& name) {
  load();
  return db_->handle(find_entry(name));
}

DbItemPtr DbFolder::child(const std::string& name) {
  DbItemPtr item = find(name);
  if (!item) throw vesk::NotFoundError(name);
  return item;
}

void DbFolder::add_child_locked(const std::shared_ptr<DbItem>& child) {
  std::unique_lock write(index_mutex_);
  index_.emplace(child->name(), child);
}

void DbFolder::erase_child_locked(const DbItem& child) {
  std::unique_lock write(index_mutex_);
  auto it = index_.find(child.name());
  if (it != index_.end() && it->second.get() == &child) index_.erase(it);
}

DbFolder::Index DbFolder::take_index_locked() {
  std::unique_lock write(index_mutex_);
  return std::exchange(index_, {});
}

DbFolderPtr DbFolder::mkdir(const std::string& name, bool check) {
  load();
  std::shared_ptr<DbFolder> made;
  {
    std::lock_guard guard(db_->lock_);
    if (std::shared_ptr<DbItem> existing = find_entry(name)) {
      if (check && existing->is_folder())
        return db_->handle(std::static_pointer_cast<DbFolder>(existing));
      throw subitem_exists(name);
    }
    auto self = std::static_pointer_cast<DbFolder>(shared_from_this());
    made = std::make_shared<DbFolder>(*db_, self, name, std::nullopt, PendingOp::kInsert);
    db_->mark_dirty_locked(*made, PendingOp::kInsert);
    add_child_locked(made);
  }
  return db_->handle(std::move(made));
}

DbFilePtr DbFolder::create_file(const std::string& name) {
  load();
  std::shared_ptr<DbFile> made;
  {
    std::lock_guard guard(db_->lock_);
    if (find_entry(name)) throw subitem_exists(name);
    auto self = std::static_pointer_cast<DbFolder>(shared_from_this());
    made = std::make_shared<DbFile>(*db_, self, name, std::nullopt, -1, std::nullopt,
                                    PendingOp::kInsert);
    db_->mark_dirty_locked(*made, PendingOp::kInsert);
    add_child_locked(made);
  }
  return db_->handle(std::move(made));
}

void DbFolder::remove() {
  for (const DbItemPtr& item : items()) item->remove();
  std::lock_guard guard(db_->lock_);
  if (removed_) return;
  removed_ = true;
  // A child added by another thread while the children were deleted goes with the folder: with
  // no folder row it is never written.
  take_index_locked();
  parent_->erase_child_locked(*this);
  if (pending_op_ == PendingOp::kInsert) {
    pending_op_ = PendingOp::kNone;  // no row was ever written
  } else {
    db_->mark_dirty_locked(*this, PendingOp::kDelete);
  }
}

// ---- DbRoot ----

DbRoot::DbRoot(FileDb& db) : DbFolder(db, nullptr, "", std::nullopt, PendingOp::kLoad) {}

void DbRoot::remove() {
  throw vesk::NotImplementedError("The root of the file database can't be deleted");
}

// ---- DbFile ----

DbFile::DbFile(FileDb& db, std::shared_ptr<DbFolder> folder, std::string name,
               std::optional<std::int64_t> dbid, std::int64_t size,
               std::optional<std::string> leg_hash, PendingOp op, std::optional<FileStat> stat,
               bool stat_row)
    : DbItem(db, std::move(name), dbid, op),
      folder_(std::move(folder)),
      size_(size),
      leg_hash_(std::move(leg_hash)),
      stat_(std::move(stat)),
      stat_row_(stat_row) {}

std::string DbFile::path() const {
  return folder_->path() + name();
}

DbFolderPtr DbFile::folder() const {
  return db_->handle(folder_);
}

std::int64_t DbFile::size() const {
  std::lock_guard guard(db_->lock_);
  return size_;
}

std::optional<std::string> DbFile::leg_hash() const {
  std::lock_guard guard(db_->lock_);
  return leg_hash_;
}

void DbFile::change(std::int64_t size, std::optional<std::string> leg_hash,
                    std::optional<FileStat> stat) {
  if (stat && stat->identity.size != size) stat.reset();
  std::lock_guard guard(db_->lock_);
  // A pending insert stays one and writes the new values.
  if (pending_op_ == PendingOp::kNone) db_->mark_dirty_locked(*this, PendingOp::kUpdate);
  size_ = size;
  leg_hash_ = std::move(leg_hash);
  // The row repeats the content facts (database.h): it is written again whenever they change.
  if (stat || stat_row_) stat_dirty_ = true;
  stat_ = std::move(stat);
}

std::optional<FileStat> DbFile::stat() const {
  std::lock_guard guard(db_->lock_);
  return stat_;
}

void DbFile::set_stat(FileStat stat) {
  std::lock_guard guard(db_->lock_);
  if (removed_ || stat.identity.size != size_ || stat_ == stat) return;
  stat_ = std::move(stat);
  stat_dirty_ = true;
  // Queued with the operation it has: a file with none writes only the cache row.
  db_->mark_dirty_locked(*this, pending_op_);
}

void DbFile::remove() {
  std::lock_guard guard(db_->lock_);
  if (removed_) return;
  removed_ = true;
  folder_->erase_child_locked(*this);
  if (pending_op_ == PendingOp::kInsert) {
    pending_op_ = PendingOp::kNone;  // no row was ever written
  } else {
    db_->mark_dirty_locked(*this, PendingOp::kDelete);
  }
}

}  // namespace filedb
