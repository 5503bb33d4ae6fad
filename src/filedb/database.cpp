/*
 * Prepares the SQLite schema on a connection and wraps the SQL for folders, files and the
 * local-file cache in small row functions. Engine::connect() runs ensure_schema() before handing
 * the connection out, so the row functions can count on the folder and file tables, but not on
 * file_stat. Each row function gets its statement from the caller's connection by its SQL
 * constant, binds parameters by position from 1 and reads result columns by position from 0, so a
 * constant and the indexes used with it must change together. No BEGIN or COMMIT is issued here;
 * grouping several calls into one transaction is up to the caller.
 */
#include "filedb/database.h"

#include <algorithm>
#include <iterator>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace filedb {

namespace {

// The schema; "IF NOT EXISTS" keeps files made earlier (or by other tools) as they are.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS folder ("
    " id INTEGER NOT NULL PRIMARY KEY,"
    " parent_id INTEGER NULL REFERENCES folder (id),"
    " name TEXT NOT NULL,"
    " UNIQUE (parent_id, name))",
    "CREATE INDEX IF NOT EXISTS ix_folder_parent_id ON folder (parent_id)",
    "CREATE TABLE IF NOT EXISTS file ("
    " id INTEGER NOT NULL PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folder (id),"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " legacy_hash BLOB NULL DEFAULT NULL,"
    " UNIQUE (folder_id, name))",
    "CREATE INDEX IF NOT EXISTS ix_file_folder_id ON file (folder_id)",
};

// Unlike the tables above, this one declares no REFERENCES: a cache row neither blocks the
// deletion of its file row nor disappears with it.
constexpr const char* kFileStatTable =
    "CREATE TABLE IF NOT EXISTS file_stat ("
    " file_id INTEGER NOT NULL PRIMARY KEY,"
    " folder_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " legacy_hash BLOB NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " ctime_ns INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " device INTEGER NOT NULL,"
    " taken_ns INTEGER NOT NULL,"
    " digest BLOB NOT NULL)";
// Must list the columns of kFileStatTable in the same order. If the two drift apart, the shape
// check fails on every connect and the cache is dropped each time.
constexpr const char* kFileStatColumns[] = {"file_id",     "folder_id", "name",     "size",
                                            "legacy_hash", "mtime_ns",  "ctime_ns", "inode",
                                            "device",      "taken_ns",  "digest"};

// "IS ?" matches NULL as well as a number: the parent of a top-level row is NULL.
constexpr const char* kSelectFolders = "SELECT id, name FROM folder WHERE parent_id IS ?";
constexpr const char* kSelectFiles =
    "SELECT id, name, size, legacy_hash FROM file WHERE folder_id = ?";
constexpr const char* kFindFolder = "SELECT id FROM folder WHERE parent_id IS ? AND name = ?";
constexpr const char* kInsertFolder = "INSERT INTO folder (parent_id, name) VALUES (?, ?)";
constexpr const char* kDeleteFolder = "DELETE FROM folder WHERE id = ?";
constexpr const char* kFindFile = "SELECT id FROM file WHERE folder_id = ? AND name = ?";
constexpr const char* kInsertFile =
    "INSERT INTO file (folder_id, name, size, legacy_hash) VALUES (?, ?, ?, ?)";
// Parameters 1 to 4 follow the order of kInsertFile, so bind_file_values() can serve both; the row
// id comes last, as 5.
constexpr const char* kUpdateFile =
    "UPDATE file SET folder_id = ?, name = ?, size = ?, legacy_hash = ? WHERE id = ?";
constexpr const char* kDeleteFile = "DELETE FROM file WHERE id = ?";
constexpr const char* kFileStatShape = "SELECT name FROM pragma_table_info('file_stat')";
// The join leaves out cache rows whose file row is gone. The folder is matched on the file row,
// not on the cached copy: if file 7 was cached in folder 3 and now sits in folder 4, asking for 4
// returns it with folder_id 3, and the caller can see the mismatch.
constexpr const char* kSelectFileStats =
    "SELECT s.file_id, s.folder_id, s.name, s.size, s.legacy_hash, s.mtime_ns, s.ctime_ns,"
    " s.inode, s.device, s.taken_ns, s.digest"
    " FROM file_stat s JOIN file f ON f.id = s.file_id WHERE f.folder_id = ?";
// file_id is the primary key, so REPLACE removes an earlier cache row of the same file first,
// leaving at most one per file.
constexpr const char* kReplaceFileStat =
    "INSERT OR REPLACE INTO file_stat (file_id, folder_id, name, size, legacy_hash, mtime_ns,"
    " ctime_ns, inode, device, taken_ns, digest) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteFileStat = "DELETE FROM file_stat WHERE file_id = ?";

void bind_file_values(sqlite::Statement& statement, const FileValues& values) {
  statement.bind(1, values.folder_id).bind(2, std::string_view(values.name)).bind(3, values.size);
  if (values.legacy_hash) {
    statement.bind_blob(4, *values.legacy_hash);
  } else {
    // Bound explicitly, so the result doesn't depend on what an earlier use of the same statement
    // left in this parameter.
    statement.bind_null(4);
  }
}

}  // namespace

std::string Engine::url() const {
  return vesk::format("sqlite:///%s", file_name_);
}

std::unique_ptr<sqlite::Connection> Engine::connect() const {
  auto conn = std::make_unique<sqlite::Connection>(file_name_);
  ensure_schema(*conn);
  return conn;
}

std::shared_ptr<const Engine> create_fdb_engine(const std::string& fn) {
  auto engine = std::make_shared<const Engine>(fn);
  // The connection is a temporary and is destroyed at the end of this statement; the engine keeps
  // only the path.
  engine->connect();  // creates the file and the schema, reports a file that can't serve
  return engine;
}

// Whether the cache table has exactly the columns this program writes.
bool file_stat_shape_ok(sqlite::Connection& conn) {
  std::vector<std::string> columns;
  {
    sqlite::Statement shape(conn, kFileStatShape);
    while (shape.step()) columns.push_back(shape.column_text(0));
  }
  // Compares position by position and also fails on differing lengths, so a missing, extra,
  // renamed or reordered column counts as another shape. Column types aren't compared.
  return std::equal(columns.begin(), columns.end(), std::begin(kFileStatColumns),
                    std::end(kFileStatColumns));
}

void ensure_schema(sqlite::Connection& conn) {
  // Outside the try block on purpose: without folder and file the database is of no use, so an
  // error here reaches the caller of connect().
  for (const char* sql : kSchema) conn.exec(sql);
  try {
    conn.exec(kFileStatTable);
    // The CREATE above does nothing when a file_stat table already exists, whatever its columns,
    // so the shape has to be checked separately.
    if (!file_stat_shape_ok(conn)) {
      conn.exec("DROP TABLE file_stat");
      conn.exec(kFileStatTable);
    }
  } catch (const vesk::IOError&) {
    // Only a cache: without it every file is sampled, as before there was one.
  }
}

std::vector<FolderRow> select_folders(sqlite::Connection& conn,
                                      std::optional<std::int64_t> parent_id) {
  auto statement = conn.cached(kSelectFolders);
  statement->bind(1, parent_id);
  std::vector<FolderRow> rows;
  while (statement->step()) rows.push_back({statement->column_int(0), statement->column_text(1)});
  return rows;
}

std::vector<FileRow> select_files(sqlite::Connection& conn, std::int64_t folder_id) {
  auto statement = conn.cached(kSelectFiles);
  statement->bind(1, folder_id);
  std::vector<FileRow> rows;
  while (statement->step()) {
    rows.push_back({statement->column_int(0), statement->column_text(1), statement->column_int(2),
                    statement->column_blob(3)});
  }
  return rows;
}

std::optional<std::int64_t> find_folder(sqlite::Connection& conn,
                                        std::optional<std::int64_t> parent_id,
                                        const std::string& name) {
  auto statement = conn.cached(kFindFolder);
  statement->bind(1, parent_id).bind(2, std::string_view(name));
  if (!statement->step()) return std::nullopt;
  return statement->column_int(0);
}

std::int64_t insert_folder(sqlite::Connection& conn, std::optional<std::int64_t> parent_id,
                           const std::string& name) {
  conn.cached(kInsertFolder)->bind(1, parent_id).bind(2, std::string_view(name)).run();
  // id is an INTEGER PRIMARY KEY, which SQLite makes the rowid itself. Read it before any other
  // insert on this connection, since that would change the value.
  return conn.last_insert_rowid();
}

// Removes this one row only; the schema has no ON DELETE CASCADE, so rows below it are the
// caller's concern.
void delete_folder(sqlite::Connection& conn, std::int64_t id) {
  conn.cached(kDeleteFolder)->bind(1, id).run();
}

std::optional<std::int64_t> find_file(sqlite::Connection& conn, std::int64_t folder_id,
                                      const std::string& name) {
  auto statement = conn.cached(kFindFile);
  statement->bind(1, folder_id).bind(2, std::string_view(name));
  if (!statement->step()) return std::nullopt;
  return statement->column_int(0);
}

std::int64_t insert_file(sqlite::Connection& conn, const FileValues& values) {
  auto statement = conn.cached(kInsertFile);
  bind_file_values(*statement, values);
  statement->run();
  return conn.last_insert_rowid();
}

// Keeps the row's id, so a cache row stays attached to it; after a change its copied values no
// longer match the file row.
void update_file(sqlite::Connection& conn, std::int64_t id, const FileValues& values) {
  auto statement = conn.cached(kUpdateFile);
  bind_file_values(*statement, values);
  statement->bind(5, id).run();
}

// Leaves the file_stat row alone; delete_file_stat() removes that one.
void delete_file(sqlite::Connection& conn, std::int64_t id) {
  conn.cached(kDeleteFile)->bind(1, id).run();
}

std::vector<FileStatRow> select_file_stats(sqlite::Connection& conn, std::int64_t folder_id) {
  auto statement = conn.cached(kSelectFileStats);
  statement->bind(1, folder_id);
  std::vector<FileStatRow> rows;
  while (statement->step()) {
    const sqlite::Statement& s = *statement;
    FileStatRow row{s.column_int(0),
                    {s.column_int(1), s.column_text(2), s.column_int(3), s.column_blob(4)},
                    {}};
    // The table has a single size column, so column 3 fills both the file values and the identity.
    // Inode and device were stored as signed 64-bit integers, and the cast restores the unsigned
    // value: a stored -1 becomes 18446744073709551615.
    row.stat.identity = {s.column_int(3), s.column_int(5), s.column_int(6),
                         static_cast<std::uint64_t>(s.column_int(7)),
                         static_cast<std::uint64_t>(s.column_int(8))};
    row.stat.taken_ns = s.column_int(9);
    // The column is NOT NULL; the fallback only turns the optional into a plain string.
    row.stat.digest = s.column_blob(10).value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

void replace_file_stat(sqlite::Connection& conn, const FileStatRow& row) {
  auto statement = conn.cached(kReplaceFileStat);
  const LocalIdentity& id = row.stat.identity;
  // The stored size is that of the file values, not of the identity, and it is what
  // select_file_stats() later returns for both.
  statement->bind(1, row.file_id)
      .bind(2, row.file.folder_id)
      .bind(3, std::string_view(row.file.name))
      .bind(4, row.file.size);
  if (row.file.legacy_hash) {
    statement->bind_blob(5, *row.file.legacy_hash);
  } else {
    statement->bind_null(5);
  }
  // SQLite integers are signed 64-bit, so inode and device are cast; values above the signed range
  // are stored as negative numbers with the same bits.
  statement->bind(6, id.mtime_ns)
      .bind(7, id.ctime_ns)
      .bind(8, static_cast<std::int64_t>(id.inode))
      .bind(9, static_cast<std::int64_t>(id.device))
      .bind(10, row.stat.taken_ns)
      .bind_blob(11, row.stat.digest)
      .run();
}

void delete_file_stat(sqlite::Connection& conn, std::int64_t file_id) {
  conn.cached(kDeleteFileStat)->bind(1, file_id).run();
}

}  // namespace filedb
