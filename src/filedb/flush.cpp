// Writing the dirty queue to the database, and undoing a flush that failed.
#include <unordered_set>

#include "filedb/api2.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"
#include "vesk/immortal.h"
#include "vesk/log/log.h"

namespace filedb {

namespace {

struct FileDbLog {
  vesk::log::Logger log{"filedb"};
};

const vesk::log::Logger& filedb_log() {
  return vesk::immortal<FileDbLog>().log;
}

}  // namespace

// What one flush did to the items, so that a failure can be undone.
struct FlushJournal {
  struct Before {
    std::shared_ptr<DbItem> item;
    std::optional<std::int64_t> dbid;  // the row id before this flush: the row that still exists
  };

  // Items in the order they were taken from the queue.
  std::vector<std::shared_ptr<DbItem>> taken;
  // Every item whose state the flush changed, once, with its state before.
  std::vector<Before> touched;
  std::unordered_set<const DbItem*> seen;

  void touch(DbItem& item) {
    if (seen.insert(&item).second) touched.push_back({item.shared_from_this(), item.dbid_});
  }
};

void FileDb::flush() noexcept {
  const size_t count = dirty_count();
  if (count == 0) return;
  filedb_log().debug("Saving %s",
                     vesk::humanize::humanize_count(static_cast<std::int64_t>(count), "item"));
  FlushJournal journal;
  try {
    sqlite::Transaction txn(connection());  // begun by the first statement that writes
    for (;;) {
      {
        std::lock_guard guard(lock_);
        if (dirty_.empty()) break;
        std::shared_ptr<DbItem> item = std::move(dirty_.front());
        dirty_.pop_front();
        journal.taken.push_back(item);
        filedb_log().debug("Dirty item: %s", item->str());
        save_item_locked(*item, txn, journal);
      }
      if (options_.after_item_saved) options_.after_item_saved();
    }
    txn.commit();
  } catch (...) {
    // The transaction is rolled back by now (it lived inside the try block).
    {
      std::lock_guard guard(lock_);
      undo_locked(journal);
    }
    vesk::excepthook::handle_uncaught(std::current_exception());
  }
}

void FileDb::save_item_locked(DbItem& item, sqlite::Transaction& txn, FlushJournal& journal) {
  if (item.is_folder()) {
    save_folder_locked(static_cast<DbFolder&>(item), txn, journal);
  } else {
    save_file_locked(static_cast<DbFile&>(item), txn, journal);
  }
}

void FileDb::save_folder_locked(DbFolder& folder, sqlite::Transaction& txn, FlushJournal& journal) {
  filedb_log().debug("Saving folder [%s] %s", pending_op_name(folder.pending_op_), folder.path());
  switch (folder.pending_op_) {
    case PendingOp::kNone:
    case PendingOp::kLoad:
      return;
    case PendingOp::kInsert: {
      DbFolder& parent = *folder.parent_;
      save_folder_locked(parent, txn, journal);
      journal.touch(folder);
      folder.pending_op_ = PendingOp::kNone;
      // A parent without a row was deleted: the folder went with it. Only the root has none.
      if (!parent.dbid_ && parent.parent_) return;
      txn.begin();
      // Another file database may have written the same folder since this one looked: adopt it.
      std::optional<std::int64_t> id = find_folder(connection(), parent.dbid_, folder.name());
      folder.dbid_ = id ? *id : insert_folder(connection(), parent.dbid_, folder.name());
      return;
    }
    case PendingOp::kDelete:
      journal.touch(folder);
      if (folder.dbid_) {
        txn.begin();
        delete_folder(connection(), *folder.dbid_);
      }
      folder.dbid_.reset();
      folder.pending_op_ = PendingOp::kNone;
      return;
    case PendingOp::kUpdate:
      break;
  }
  throw vesk::NotImplementedError(pending_op_name(folder.pending_op_));
}

void FileDb::save_file_locked(DbFile& file, sqlite::Transaction& txn, FlushJournal& journal) {
  filedb_log().debug("Saving file [%s] %s", pending_op_name(file.pending_op_), file.path());
  DbFolder& folder = *file.folder_;
  auto values = [&] { return FileValues{*folder.dbid_, file.name(), file.size_, file.leg_hash_}; };
  switch (file.pending_op_) {
    case PendingOp::kNone:
      if (!file.stat_dirty_) return;
      journal.touch(file);
      save_file_stat_locked(file, txn);
      return;
    case PendingOp::kInsert: {
      save_folder_locked(folder, txn, journal);
      journal.touch(file);
      file.pending_op_ = PendingOp::kNone;
      if (!folder.dbid_) return;  // the folder was deleted, and the file with it
      txn.begin();
      // A row of that name that this tree doesn't know (written by another file database) is
      // taken over rather than colliding with the unique constraint at every flush.
      std::optional<std::int64_t> id = find_file(connection(), *folder.dbid_, file.name());
      if (id) {
        update_file(connection(), *id, values());
        // The row may have a cache row of its own, written for other content facts.
        file.stat_row_ = true;
        file.stat_dirty_ = true;
      } else {
        id = insert_file(connection(), values());
      }
      file.dbid_ = id;
      save_file_stat_locked(file, txn);
      return;
    }
    case PendingOp::kUpdate:
      journal.touch(file);
      file.pending_op_ = PendingOp::kNone;
      if (!file.dbid_ || !folder.dbid_) return;  // never written: deleted with its folder
      txn.begin();
      update_file(connection(), *file.dbid_, values());
      save_file_stat_locked(file, txn);
      return;
    case PendingOp::kDelete:
      journal.touch(file);
      if (file.dbid_) {
        txn.begin();
        delete_file(connection(), *file.dbid_);
        if (file.stat_row_) {
          file.stat_dirty_ = true;
          file.stat_.reset();
          save_file_stat_locked(file, txn);
        }
      }
      file.dbid_.reset();
      file.pending_op_ = PendingOp::kNone;
      return;
    case PendingOp::kLoad:
      break;
  }
  throw vesk::NotImplementedError(pending_op_name(file.pending_op_));
}

void FileDb::save_file_stat_locked(DbFile& file, sqlite::Transaction& txn) {
  if (!file.stat_dirty_) return;
  file.stat_dirty_ = false;
  if (stat_cache_failed_.load() || !file.dbid_ || !file.folder_->dbid_) return;
  txn.begin();
  try {
    if (file.stat_) {
      const FileValues values{*file.folder_->dbid_, file.name(), file.size_, file.leg_hash_};
      replace_file_stat(connection(), {*file.dbid_, values, *file.stat_});
      file.stat_row_ = true;
    } else if (file.stat_row_) {
      delete_file_stat(connection(), *file.dbid_);
      file.stat_row_ = false;
    }
  } catch (const vesk::IOError&) {
    // The statement failed alone; the flush's transaction goes on without the cache.
    stat_cache_failed();
  }
}

void FileDb::stat_cache_failed() noexcept {
  if (stat_cache_failed_.exchange(true)) return;
  try {
    filedb_log().warning(
        "The cache of local files is not used from now on (%s): files are compared by their "
        "samples",
        vesk::describe_error(std::current_exception()).text);
  } catch (...) {
  }
}

// Puts every item back as if the failed flush had not run, keeping what other threads did to the
// tree meanwhile. What an item must do depends only on whether its row exists (the row id it had
// before the flush) and whether it is still in the tree.
void FileDb::undo_locked(FlushJournal& journal) {
  for (FlushJournal::Before& before : journal.touched) {
    DbItem& item = *before.item;
    const bool row = before.dbid.has_value();
    item.dbid_ = before.dbid;
    if (item.is_file()) {
      // What the rolled-back transaction did to the cache row is not known any more: it is
      // written (or deleted) again.
      auto& file = static_cast<DbFile&>(item);
      file.stat_row_ = true;
      file.stat_dirty_ = true;
    }
    if (item.removed_) {
      item.pending_op_ = row ? PendingOp::kDelete : PendingOp::kNone;
    } else if (!row) {
      item.pending_op_ = PendingOp::kInsert;
    } else {
      item.pending_op_ = item.is_file() ? PendingOp::kUpdate : PendingOp::kNone;
    }
  }
  // Every item with work to do is queued: those taken go back to the front in their order, the
  // others (parents saved ahead of their turn, items changed meanwhile) never left.
  dirty_.insert(dirty_.begin(), journal.taken.begin(), journal.taken.end());
}

}  // namespace filedb
