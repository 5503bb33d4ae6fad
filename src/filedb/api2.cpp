#include "filedb/api2.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/immortal.h"

namespace filedb {

namespace {

// The FileDb objects alive, for the flush at process exit. Never destroyed (vesk::immortal): the
// exit handler may run after static destructors have started. A FileDb leaves it only at the end
// of its destructor, after its last flush: the one going away on another thread while the process
// exits is waited for, or the process would end in the middle of that flush.
struct Registry {
  std::mutex mutex;
  std::condition_variable left;
  std::vector<std::pair<const FileDb*, std::weak_ptr<FileDb>>> entries;
};

// How long the exit waits for a FileDb that another thread is destroying. Left to us: a flush
// takes a fraction of this even for a large run; the bound only keeps a stuck thread from
// holding the process forever.
constexpr auto kExitWaitForClosing = std::chrono::seconds(60);

Registry& registry() {
  return vesk::immortal<Registry>();
}

void register_db(const std::shared_ptr<FileDb>& db) {
  std::lock_guard lock(registry().mutex);
  registry().entries.emplace_back(db.get(), db);
}

void unregister_db(const FileDb* db) {
  {
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().entries, [db](const auto& entry) { return entry.first == db; });
  }
  registry().left.notify_all();
}

void exit_handler() {
  finish_file_databases();
}

// Registered after the first database thread started, and so after the threads' own exit
// sequence: handlers run in reverse order, so the last flush comes before the threads' drain.
void ensure_exit_handler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&exit_handler); });
}

}  // namespace

const char* pending_op_name(PendingOp op) {
  switch (op) {
    case PendingOp::kNone:
      return "None";
    case PendingOp::kLoad:
      return "load";
    case PendingOp::kInsert:
      return "insert";
    case PendingOp::kUpdate:
      return "update";
    case PendingOp::kDelete:
      return "delete";
  }
  return "?";
}

std::shared_ptr<FileDb> FileDb::create(std::shared_ptr<const Engine> engine,
                                       FileDbOptions options) {
  if (!engine) throw vesk::ValueError("A file database needs an engine");
  auto db = std::make_shared<FileDb>(Private{}, std::move(engine), std::move(options));
  db->root_ = std::make_shared<DbRoot>(*db);
  FileDb* raw = db.get();
  DbThread::Hooks hooks{[raw] { return raw->dirty_count() > 0; }, [raw] { raw->flush(); }};
  db->thread_ = std::make_unique<DbThread>("filedb", db->options_.flush_interval, std::move(hooks));
  register_db(db);
  ensure_exit_handler();
  return db;
}

FileDb::FileDb(Private, std::shared_ptr<const Engine> engine, FileDbOptions options)
    : engine_(std::move(engine)), options_(std::move(options)) {}

FileDb::~FileDb() {
  if (thread_) {
    try {
      thread_->call([this] { flush(); });
    } catch (...) {
      vesk::excepthook::handle_uncaught(std::current_exception());
    }
    thread_->stop();
  }
  tear_down();
  unregister_db(this);
  // The connection goes with the members: the loop has ended, or this runs on its thread.
}

void FileDb::tear_down() noexcept {
  // Parents and children hold each other; the tree is taken apart level by level.
  std::vector<std::shared_ptr<DbFolder>> folders;
  {
    std::lock_guard guard(lock_);
    dirty_.clear();
    if (root_) folders.push_back(root_);
  }
  while (!folders.empty()) {
    std::shared_ptr<DbFolder> folder = std::move(folders.back());
    folders.pop_back();
    DbFolder::Index index;
    {
      std::lock_guard guard(lock_);
      index = folder->take_index_locked();
    }
    for (auto& [name, item] : index) {
      if (item->is_folder()) folders.push_back(std::static_pointer_cast<DbFolder>(item));
    }
  }
}

DbFolderPtr FileDb::root() {
  return handle<DbFolder>(root_);
}

void FileDb::save() {
  // Holds the FileDb weakly: a save still queued when the FileDb goes away must not touch it.
  std::weak_ptr<FileDb> weak = weak_from_this();
  thread_->submit(vesk::threads::make_deferred_call([weak] {
    if (auto db = weak.lock()) db->flush();
  }));
}

bool FileDb::drain(std::optional<double> timeout) {
  return thread_->drain(timeout);
}

size_t FileDb::dirty_count() const {
  std::lock_guard guard(lock_);
  return dirty_.size();
}

void FileDb::mark_dirty_locked(DbItem& item, PendingOp op) {
  item.pending_op_ = op;
  dirty_.push_back(item.shared_from_this());
}

sqlite::Connection& FileDb::connection() {
  if (!conn_) {
    conn_ = engine_->connect();
    conn_->set_trace(options_.sql_trace);
  }
  return *conn_;
}

DbFolderPtr get_filedb(std::shared_ptr<const Engine> engine, const std::string& name,
                       FileDbOptions options) {
  std::shared_ptr<FileDb> db = FileDb::create(std::move(engine), std::move(options));
  return db->root()->mkdir(name, true);
}

void finish_file_databases() {
  std::vector<std::shared_ptr<FileDb>> alive;
  {
    std::unique_lock lock(registry().mutex);
    // An entry whose FileDb can't be taken any more is being destroyed: its destructor flushes.
    registry().left.wait_for(lock, kExitWaitForClosing, [] {
      return std::none_of(registry().entries.begin(), registry().entries.end(),
                          [](const auto& entry) { return entry.second.expired(); });
    });
    for (const auto& entry : registry().entries) {
      if (auto db = entry.second.lock()) alive.push_back(std::move(db));
    }
  }
  for (const auto& db : alive) {
    try {
      db->save();
      db->drain();
    } catch (...) {
      vesk::excepthook::handle_uncaught(std::current_exception());
    }
  }
}

}  // namespace filedb
