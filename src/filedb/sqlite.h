// A small owner of SQLite handles: one open database file (Connection) and its prepared
// statements (Statement). Every value reaches SQL through a bound parameter; statement texts are
// constants of the caller, never built from data.
//
// SQLite failures are turned into vesk errors here and nowhere else: IOError with the operation,
// the file name and SQLite's own message ("file is not a database", "database is locked", the text
// of a trigger's RAISE, ...). Its `code()` stays 0: SQLite's result codes are not errno values.
//
// Neither class is safe for concurrent use: a connection and its statements belong to the one
// thread that uses them (the file database's thread). Statements must be destroyed before their
// connection; Connection keeps the statements it caches and finalises them first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace filedb::sqlite {

class Connection;

// One prepared statement. Binding indexes start at 1, column indexes at 0.
class Statement {
 public:
  Statement(Connection& conn, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::int64_t>& value);

  // Runs the statement up to its next row: true when a row is available, false when done.
  bool step();
  // Runs a statement that returns no rows (the rows of one that does are skipped).
  void run();
  // Makes the statement ready to run again and clears its bindings.
  void reset();

  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  std::string column_text(int column) const;
  // The bytes of a BLOB (or TEXT) value; nullopt for NULL.
  std::optional<std::string> column_blob(int column) const;

 private:
  [[noreturn]] void fail(const char* what) const;

  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
  bool started_ = false;  // stepped since the last reset
};

class Connection {
 public:
  // Opens (creating when missing) the database file at `path`. A file that is not an SQLite
  // database is reported here, not at the first query: the schema is read once on opening.
  // A file created here is readable and writable by its owner only (0600), and so are its
  // journals, which SQLite makes with the database file's permissions: the records name every
  // file backed up.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements without parameters or results (schema definitions, transaction control).
  void exec(std::string_view sql);
  // A statement prepared once per connection, for one use: it is reset (its read lock released,
  // its bindings cleared) when the returned use ends.
  class Use;
  Use cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Whether a transaction is open.
  bool in_transaction() const;

  // Called with the text of every statement, its bound values written in, when it starts to run
  // (tests watch the SQL).
  void set_trace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Raises the IOError for the connection's latest failure while doing `what`.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  friend class Statement;

  struct Close {
    void operator()(sqlite3* db) const;
  };

  std::string path_;
  std::unique_ptr<sqlite3, Close> db_handle_;
  sqlite3* db_ = nullptr;
  std::function<void(const std::string&)> trace_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

// One use of a cached statement; resets it when it ends, also when a step failed.
class Connection::Use {
 public:
  explicit Use(Statement& statement) : statement_(&statement) {}
  ~Use() {
    if (statement_) statement_->reset();
  }
  Use(Use&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Use& operator=(Use&&) = delete;

  Statement* operator->() const { return statement_; }
  Statement& operator*() const { return *statement_; }

 private:
  Statement* statement_;
};

// Runs one transaction: begun lazily by the first begin(), so a flush that has nothing to write
// issues no SQL at all. Rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Opens the transaction if it isn't yet. It takes the write lock at once (BEGIN IMMEDIATE):
  // a deferred one that reads first could fail to upgrade without waiting for other writers.
  void begin();
  // Commits when open.
  void commit();
  // Rolls back when open; never raises (SQLite may have rolled back on its own already).
  void rollback() noexcept;

 private:
  Connection& conn_;
  bool open_ = false;
};

// One read transaction over several statements: they see one state of the file and take its
// shared lock once instead of once each. Does nothing inside a transaction already open (a read
// made while a flush writes). Ended on destruction, which never raises.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& conn);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& conn_;
  bool open_ = false;
};

}  // namespace filedb::sqlite
