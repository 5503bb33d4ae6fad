// The file database's storage: the SQLite file "filedb.db" with two tables, and every SQL
// statement the file database runs.
//
//   folder(id INTEGER PK, parent_id INTEGER NULL -> folder.id, name TEXT, UNIQUE(parent_id, name))
//   file(id INTEGER PK, folder_id INTEGER -> folder.id, name TEXT, size INTEGER,
//        legacy_hash BLOB NULL DEFAULT NULL, UNIQUE(folder_id, name))
//
// A top-level folder row (parent_id NULL) stands for one backup target ("S3:" + bucket); below it
// the rows mirror the target's folders and files segment by segment. Names are stored exactly as
// given (case-sensitive), size -1 means "not known yet", legacy_hash is the 20-byte digest of
// legacy_hash.h or NULL. Files written by other tools with this schema stay readable: the tables
// and indexes are only created when missing, never altered.
//
// Beside them, a cache of what the local file behind a record looked like (file_stat.h):
//
//   file_stat(file_id INTEGER PK, folder_id INTEGER, name TEXT, size INTEGER, legacy_hash BLOB
//   NULL,
//             mtime_ns INTEGER, ctime_ns INTEGER, inode INTEGER, device INTEGER,
//             taken_ns INTEGER, digest BLOB)
//
// file_id is the file row's id; folder_id, name, size and legacy_hash repeat the file row as it
// was when the cache row was written, and a row only counts while they still match it: a program
// that knows nothing of this table (an earlier version) may delete a file row, insert another
// under the same id, or write new content facts, and the cache row must not vouch for that. The
// table may be dropped at any time; one with other columns than these is dropped and made again
// when a connection opens. Programs that don't know it ignore it.
//
// Engine is immutable and may be shared by any number of threads; the row functions run on the
// thread that owns the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filedb/file_stat.h"
#include "filedb/sqlite.h"

namespace filedb {

// What the file database needs to connect: the database file's path. Connections are opened by
// whoever uses them (each file database opens its own on its own thread).
class Engine {
 public:
  explicit Engine(std::string file_name) : file_name_(std::move(file_name)) {}

  const std::string& file_name() const { return file_name_; }
  // "sqlite:///<file name>".
  std::string url() const;
  // A new connection to the file, with the schema in place. IOError when the file can't be
  // opened or is not a database.
  std::unique_ptr<sqlite::Connection> connect() const;

 private:
  std::string file_name_;
};

// The engine for the database file `fn`; creates the file and the missing tables and indexes
// now, so a file that can't serve as the file database is reported to the caller (IOError).
std::shared_ptr<const Engine> create_fdb_engine(const std::string& fn);

// Creates the tables and indexes that are missing. The cache table's troubles (a file that
// can't be written, a table of another shape that can't be dropped) are left to the cache's
// readers and writers, which then find no rows or fail.
void ensure_schema(sqlite::Connection& conn);

// ---- rows ----

struct FolderRow {
  std::int64_t id;
  std::string name;
};

struct FileRow {
  std::int64_t id;
  std::string name;
  std::int64_t size;
  std::optional<std::string> legacy_hash;
};

// The folder rows under `parent_id` (nullopt: the top-level rows).
std::vector<FolderRow> select_folders(sqlite::Connection& conn,
                                      std::optional<std::int64_t> parent_id);
std::vector<FileRow> select_files(sqlite::Connection& conn, std::int64_t folder_id);

// The id of the folder row with that parent (nullopt: top level) and name, if there is one.
std::optional<std::int64_t> find_folder(sqlite::Connection& conn,
                                        std::optional<std::int64_t> parent_id,
                                        const std::string& name);
std::int64_t insert_folder(sqlite::Connection& conn, std::optional<std::int64_t> parent_id,
                           const std::string& name);
void delete_folder(sqlite::Connection& conn, std::int64_t id);

struct FileValues {
  std::int64_t folder_id;
  std::string name;
  std::int64_t size;
  std::optional<std::string> legacy_hash;
};

std::optional<std::int64_t> find_file(sqlite::Connection& conn, std::int64_t folder_id,
                                      const std::string& name);
std::int64_t insert_file(sqlite::Connection& conn, const FileValues& values);
void update_file(sqlite::Connection& conn, std::int64_t id, const FileValues& values);
void delete_file(sqlite::Connection& conn, std::int64_t id);

// ---- the cache of local files (IOError when the table is missing or unusable) ----

struct FileStatRow {
  std::int64_t file_id;
  FileValues file;  // the file row the cache row was written for
  FileStat stat;
};

// The cache rows of the files in the folder `folder_id`, matching or not.
std::vector<FileStatRow> select_file_stats(sqlite::Connection& conn, std::int64_t folder_id);
void replace_file_stat(sqlite::Connection& conn, const FileStatRow& row);
void delete_file_stat(sqlite::Connection& conn, std::int64_t file_id);

}  // namespace filedb
