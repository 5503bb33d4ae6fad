#include "filedb/sqlite.h"

#include <sqlite3.h>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace filedb::sqlite {

namespace {

// How long a writer waits for another connection's lock (two file databases over one file).
constexpr int kBusyTimeoutMs = 5000;

// Creates an empty file at `path` with owner-only permissions unless something is there already:
// SQLite itself would create it readable by everyone (its permissions are fixed when it is built),
// and takes an empty file for a new database. A failure is left for SQLite to report in its words
// (a missing folder, a read-only disk), as it would without this step.
void create_owner_only(const std::string& path) {
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  try {
    platform::Env::get().open(path, options)->close();
  } catch (const vesk::IOError&) {
    // EEXIST: an existing database keeps its permissions.
  }
}

}  // namespace

// ---- Connection ----

void Connection::Close::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Connection::Connection(const std::string& path) : path_(path) {
  create_owner_only(path);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_handle_.reset(db);  // owned even when opening failed: SQLite hands out a handle for errmsg
  db_ = db;
  if (!db)
    throw vesk::IOError(vesk::format("Can't open the file database %s: out of memory", path));
  if (rc != SQLITE_OK) fail("open");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // SQLite reads the file lazily; reading the schema now reports a foreign file at once.
  exec("SELECT count(*) FROM sqlite_master");
}

Connection::~Connection() = default;

void Connection::fail(const std::string& what) const {
  throw vesk::IOError(
      vesk::format("File database %s: %s failed: %s", path_, what, sqlite3_errmsg(db_)));
}

void Connection::exec(std::string_view sql) {
  Statement statement(*this, sql);
  statement.run();
}

Connection::Use Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end())
    it = cache_.emplace(std::string(sql), std::make_unique<Statement>(*this, sql)).first;
  return Use(*it->second);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

// ---- Statement ----

Statement::Statement(Connection& conn, std::string_view sql) : conn_(conn) {
  const int rc =
      sqlite3_prepare_v2(conn_.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    conn_.fail(vesk::format("preparing %r", std::string(sql)));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::fail(const char* what) const {
  conn_.fail(vesk::format("%s of %r", what, std::string(sqlite3_sql(stmt_))));
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("binding");
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail("binding");
  }
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length pointer of an empty view may be null, which SQLite would store as NULL.
  static const char kEmpty = 0;
  const char* data = bytes.empty() ? &kEmpty : bytes.data();
  if (sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    fail("binding");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail("binding");
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

bool Statement::step() {
  if (!started_) {
    started_ = true;
    if (conn_.trace_) {
      // With the bound values written in, so a trace tells which rows were touched.
      std::unique_ptr<char, decltype(&sqlite3_free)> expanded(sqlite3_expanded_sql(stmt_),
                                                              &sqlite3_free);
      conn_.trace_(expanded ? expanded.get() : sqlite3_sql(stmt_));
    }
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail("running");
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The error of a failed run was raised already; reset only repeats it.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  started_ = false;
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_blob(int column) const {
  if (is_null(column)) return std::nullopt;
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return std::string();
  return std::string(data, static_cast<size_t>(size));
}

// ---- Transaction ----

Transaction::~Transaction() {
  rollback();
}

void Transaction::begin() {
  if (open_) return;
  conn_.exec("BEGIN IMMEDIATE");
  open_ = true;
}

void Transaction::commit() {
  if (!open_) return;
  conn_.exec("COMMIT");
  open_ = false;
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  open_ = false;
  if (!conn_.in_transaction()) return;  // SQLite rolled back by itself (I/O error, full disk)
  try {
    conn_.exec("ROLLBACK");
  } catch (...) {
    // Nothing better to do: the connection reports the same failure at its next use.
  }
}

ReadSnapshot::ReadSnapshot(Connection& conn) : conn_(conn) {
  if (conn_.in_transaction()) return;
  conn_.exec("BEGIN");  // deferred: the shared lock comes with the first read
  open_ = true;
}

ReadSnapshot::~ReadSnapshot() {
  if (!open_ || !conn_.in_transaction()) return;
  try {
    conn_.exec("ROLLBACK");  // nothing was written: ending it is all that is left
  } catch (...) {
    // The connection reports the same failure at its next use.
  }
}

}  // namespace filedb::sqlite
