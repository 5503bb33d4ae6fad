// The file database in memory: for every backup target, the tree of folders and files stored
// there with their size and legacy hash, loaded from the database folder by folder on first use
// and written back in batches by the database thread.
//
//   auto target = get_filedb(engine, "S3:my-bucket");   // the target's top-level folder
//   auto docs = target->mkdir("Documents", true);
//   docs->create_file("a.txt")->change(1234, digest);
//   target->db().save();                                 // written within moments
//
// Ownership. A FileDb owns its tree. Every item handed out (DbItemPtr, DbFolderPtr, DbFilePtr) also
// keeps its FileDb alive, so holding the top-level folder is enough to keep the whole database
// working; the FileDb goes away with the last item held outside. Its destructor flushes what is
// pending and stops its thread; at process exit finish_file_databases() flushes every FileDb
// still alive.
//
// Threads. All SQL runs on the FileDb's thread ("filedb") over its own connection, opened there.
// Any thread may use the tree. Creating, changing and deleting take the FileDb's lock (a simple,
// non-reentrant lock) for a moment; loading a folder is handed to the database thread and awaited
// (never while holding the lock). find() and items() don't take the lock: each folder's child map
// has its own reader/writer lock, held by readers only to copy an entry or the list, so a reader
// sees a whole entry or none while another thread adds or removes one. A flush holds the lock
// while it saves one item, so tree changes wait for that item, not for the whole flush.
//
// Saving. Every change marks its item dirty (sets its pending operation and appends it to the
// dirty queue; an item may stand there more than once, only its current operation counts). A
// flush writes the whole queue in one transaction: files after their folder, parents before
// children, nested rows deleted before their folder. A failed flush (any database error) is
// rolled back and undone in memory: the items taken from the queue go back to its front in their
// order, row ids assigned inside the failed transaction are forgotten, each pending operation is
// made right again for what the database still holds, and the error goes to
// vesk::excepthook::handle_uncaught. The next flush tries again; nothing is lost.
//
// What the local file behind a file record looked like (file_stat.h) travels with the record: read
// with its folder, written in the same flush as the record (a stat confirmed by set_stat() alone
// writes only the cache row), dropped with the record, and forgotten whenever new content facts
// come without one. The cache never stands in the way of the records: when its table can't be
// read or written the FileDb logs one warning, goes on without it, and every record has no stat.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "filedb/database.h"
#include "filedb/db_thread.h"
#include "filedb/file_stat.h"
#include "vesk/threads/locks.h"

namespace filedb {

class FileDb;
class DbItem;
class DbFolder;
class DbFile;
class DbRoot;
struct FlushJournal;
using DbItemPtr = std::shared_ptr<DbItem>;
using DbFolderPtr = std::shared_ptr<DbFolder>;
using DbFilePtr = std::shared_ptr<DbFile>;

// What an item still has to do in the database.
enum class PendingOp {
  kNone,    // in step with the database
  kLoad,    // folders: the row exists, its children are not read yet
  kInsert,  // the row is to be written
  kUpdate,  // files: the row's values are to be written again
  kDelete,  // the row is to be removed
};
// "None", "load", "insert", "update", "delete".
const char* pending_op_name(PendingOp op);

struct FileDbOptions {
  // Seconds between periodic flushes.
  double flush_interval = 5.0;
  // Called on the database thread with the text of every statement run (tests watch the SQL).
  std::function<void(const std::string&)> sql_trace;
  // Called on the database thread after each item of a flush was saved, without the lock (tests
  // change the tree in the middle of a flush). Must not hold an item: that would keep the FileDb
  // alive forever.
  std::function<void()> after_item_saved;
};

class FileDb : public std::enable_shared_from_this<FileDb> {
  struct Private {};

 public:
  // A new file database over `engine` with its own thread and connection.
  static std::shared_ptr<FileDb> create(std::shared_ptr<const Engine> engine,
                                        FileDbOptions options = {});
  FileDb(Private, std::shared_ptr<const Engine> engine, FileDbOptions options);
  // Flushes what is pending and stops the thread.
  ~FileDb();
  FileDb(const FileDb&) = delete;
  FileDb& operator=(const FileDb&) = delete;

  // The root: its children are the top-level folders (one per backup target).
  DbFolderPtr root();
  // Asks the database thread to flush all pending changes; returns at once.
  void save();
  // Waits until the database thread has run every request queued so far (a save() included),
  // without limit or up to `timeout` seconds; true when it has.
  bool drain(std::optional<double> timeout = std::nullopt);
  // Runs `fn` on the database thread and returns its value or raises its error; runs it directly
  // when called on that thread.
  template <typename Fn>
  vesk::threads::CallValue<Fn> call(Fn fn) {
    return thread_->call(std::move(fn));
  }

  const std::shared_ptr<const Engine>& engine() const { return engine_; }
  // Entries in the dirty queue.
  size_t dirty_count() const;

 private:
  friend class DbItem;
  friend class DbFolder;
  friend class DbFile;

  // An item as handed out: it shares the ownership of this FileDb.
  template <typename T>
  std::shared_ptr<T> handle(std::shared_ptr<T> item);
  void mark_dirty_locked(DbItem& item, PendingOp op);
  // Database thread only.
  sqlite::Connection& connection();

  // Saving (flush.cpp); database thread only.
  void flush() noexcept;
  void save_item_locked(DbItem& item, sqlite::Transaction& txn, FlushJournal& journal);
  void save_folder_locked(DbFolder& folder, sqlite::Transaction& txn, FlushJournal& journal);
  void save_file_locked(DbFile& file, sqlite::Transaction& txn, FlushJournal& journal);
  void save_file_stat_locked(DbFile& file, sqlite::Transaction& txn);
  // Logs the cache table's failure (the current exception) once and stops using the table.
  void stat_cache_failed() noexcept;
  void undo_locked(FlushJournal& journal);

  void tear_down() noexcept;

  const std::shared_ptr<const Engine> engine_;
  const FileDbOptions options_;
  mutable vesk::threads::SimpleLock lock_;  // guards dirty_ and the items' state (see DbItem)
  std::deque<std::shared_ptr<DbItem>> dirty_;
  std::shared_ptr<DbRoot> root_;
  std::unique_ptr<sqlite::Connection> conn_;  // opened and used on the database thread
  std::unique_ptr<DbThread> thread_;
  // The cache table failed: it is neither read nor written again by this FileDb.
  std::atomic<bool> stat_cache_failed_{false};
};

// A folder or file of the tree. Name and place never change; the rest is guarded by the FileDb's
// lock. Text forms: repr() "DbFile('/S3:b/a.txt')", str() "DbFile(/S3:b/a.txt)".
class DbItem : public std::enable_shared_from_this<DbItem> {
 public:
  virtual ~DbItem() = default;
  DbItem(const DbItem&) = delete;
  DbItem& operator=(const DbItem&) = delete;

  virtual bool is_folder() const = 0;
  bool is_file() const { return !is_folder(); }
  const std::string& name() const { return name_; }
  // Folders end with "/"; the root is "/".
  virtual std::string path() const = 0;
  FileDb& db() const { return *db_; }

  std::optional<std::int64_t> dbid() const;
  PendingOp pending_op() const;
  std::string repr() const;
  std::string str() const;

  // Deletes the item (a folder with everything in it) from the tree, and from the database at
  // the next flush. Deleting it again does nothing.
  virtual void remove() = 0;

 protected:
  DbItem(FileDb& db, std::string name, std::optional<std::int64_t> dbid, PendingOp op);
  virtual const char* class_name() const = 0;

 private:
  friend class FileDb;
  friend class DbFolder;
  friend class DbFile;
  friend struct FlushJournal;

  FileDb* const db_;
  const std::string name_;
  std::optional<std::int64_t> dbid_;  // row id; none until written
  PendingOp pending_op_;
  bool removed_ = false;  // taken out of the tree by remove()
};

class DbFolder : public DbItem {
 public:
  // Use the FileDb and its folders to make folders; public for make_shared.
  DbFolder(FileDb& db, std::shared_ptr<DbFolder> parent, std::string name,
           std::optional<std::int64_t> dbid, PendingOp op);

  bool is_folder() const override { return true; }
  std::string path() const override;
  // The parent folder; null for the root.
  DbFolderPtr parent() const;

  // The children, unordered. Loads the folder first if needed (this one and those below do).
  std::vector<DbItemPtr> items();
  // Asks the database thread to read the children in the background, unless they are read
  // already, and returns at once: a walk calls it for the folders it will list next, so that
  // reading their records overlaps its own work.
  void load_soon();
  // The child with exactly that name, or null.
  DbItemPtr find(const std::string& name);
  // The child with exactly that name; NotFoundError carrying the name when there is none.
  DbItemPtr child(const std::string& name);
  DbItemPtr operator[](const std::string& name) { return child(name); }
  // A new folder (written at the next flush). With `check`, an existing folder of that name is
  // returned instead. A child of that name that can't be returned: ValueError
  // "Subitem already exists: <name>", and nothing changes.
  DbFolderPtr mkdir(const std::string& name, bool check = false);
  // A new file record with size -1 and no hash; "Subitem already exists" as for mkdir.
  DbFilePtr create_file(const std::string& name);
  // Deletes every child (each through its own remove()), then the folder itself.
  void remove() override;

 protected:
  const char* class_name() const override { return "DbFolder"; }

 private:
  friend class FileDb;
  friend class DbFile;
  using Index = std::map<std::string, std::shared_ptr<DbItem>>;

  void load();
  void load_on_db_thread();
  std::shared_ptr<DbItem> find_entry(const std::string& name) const;
  void add_child_locked(const std::shared_ptr<DbItem>& child);
  void erase_child_locked(const DbItem& child);
  // Takes the child map out (tear-down and deleted folders).
  Index take_index_locked();

  const std::shared_ptr<DbFolder> parent_;
  std::atomic<bool> loaded_;  // pending_op_ is not "load" any more
  mutable std::shared_mutex index_mutex_;
  Index index_;  // writers also hold the FileDb's lock
};

// The invisible top of the tree; its children are the top-level folders.
class DbRoot : public DbFolder {
 public:
  explicit DbRoot(FileDb& db);
  std::string path() const override { return "/"; }
  // The root itself can't go: NotImplementedError.
  void remove() override;

 protected:
  const char* class_name() const override { return "DbRoot"; }
};

class DbFile : public DbItem {
 public:
  // Use DbFolder::create_file(); public for make_shared.
  DbFile(FileDb& db, std::shared_ptr<DbFolder> folder, std::string name,
         std::optional<std::int64_t> dbid, std::int64_t size, std::optional<std::string> leg_hash,
         PendingOp op, std::optional<FileStat> stat = std::nullopt, bool stat_row = false);

  bool is_folder() const override { return false; }
  std::string path() const override;
  DbFolderPtr folder() const;

  // Content size in bytes, -1 when not known.
  std::int64_t size() const;
  // The 20-byte legacy hash, or none while the content was not hashed.
  std::optional<std::string> leg_hash() const;
  // Records new content facts (written at the next flush). `stat` is what the local file they
  // were taken from looked like (file_stat.h); without one, what was remembered of the local file
  // is forgotten: it vouched for other content.
  void change(std::int64_t size, std::optional<std::string> leg_hash,
              std::optional<FileStat> stat = std::nullopt);
  // What the local file looked like when the content facts were last taken or confirmed; none
  // when that is not known (a record from before the cache, a cache that was dropped).
  std::optional<FileStat> stat() const;
  // Remembers the local file as it is now, for content facts that were confirmed (written at the
  // next flush, without touching the record's row). Ignored unless its size is the record's.
  void set_stat(FileStat stat);
  void remove() override;

 protected:
  const char* class_name() const override { return "DbFile"; }

 private:
  friend class FileDb;

  const std::shared_ptr<DbFolder> folder_;
  std::int64_t size_;
  std::optional<std::string> leg_hash_;
  std::optional<FileStat> stat_;
  bool stat_row_ = false;    // the cache may hold a row for this file's row id
  bool stat_dirty_ = false;  // the cache row is to be written (or deleted) at the next flush
};

// A new FileDb over `engine`; its top-level folder `name`, made when missing (mkdir with check).
DbFolderPtr get_filedb(std::shared_ptr<const Engine> engine, const std::string& name,
                       FileDbOptions options = {});

// Flushes every FileDb still alive and waits until their threads are idle. Registered to run at
// process exit; the application entry may call it earlier (before the threads' exit sequence).
void finish_file_databases();

template <typename T>
std::shared_ptr<T> FileDb::handle(std::shared_ptr<T> item) {
  if (!item) return nullptr;
  struct Anchor {
    std::shared_ptr<FileDb> db;
    std::shared_ptr<T> item;
  };
  T* raw = item.get();
  auto anchor = std::make_shared<Anchor>(Anchor{shared_from_this(), std::move(item)});
  return std::shared_ptr<T>(std::move(anchor), raw);
}

}  // namespace filedb
