/*
 * Converts the legacy tables into current folder and file rows, one bucket at a time.
 * migrate_filedb() lists the buckets, loads each one's rows with bucket_rows() and gives them to a
 * BucketMigration, which creates parent folders on demand and remembers their ids. All buckets
 * share one connection, one transaction and one summary. The legacy tables are dropped in that
 * same transaction, so they go only if the new rows are committed.
 */
#include "compat/filedb_migrate.h"

#include <map>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/lexical_path.h"
#include "vesk/log/log.h"

namespace compat {

namespace {

using filedb::sqlite::Connection;
using filedb::sqlite::Statement;

std::shared_ptr<vesk::log::Logger> migrate_log() {
  static const auto log = std::make_shared<vesk::log::Logger>("migrate");
  return log;
}

bool table_exists(Connection& conn, const char* name) {
  Statement query(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, name);
  return query.step();
}

// The 20 bytes of 40 hex digits; none for anything else.
std::optional<std::string> hash_bytes(const std::string& hex) {
  // Text of the right length can still hold a character that is no hex digit; from_hex() then
  // throws, and that too is turned into no hash.
  if (hex.size() != 40) return std::nullopt;
  try {
    return vesk::aws::s3fs::from_hex(hex);
  } catch (const vesk::ValueError&) {
    return std::nullopt;
  }
}

// An absent size is kept apart from a size of 0, because only the absent one makes migrate_file()
// skip the row. A NULL hash stays an empty string, which hash_bytes() rejects.
struct LegacyRow {
  std::string path;
  bool isdir = false;
  std::optional<std::int64_t> size;
  std::string hash;
};

// One bucket's rows into folder and file rows below its top-level folder.
class BucketMigration {
 public:
  // The connection and summary are held by reference and must outlive this object. log_ is built
  // from the parameter, not from bucket_, because bucket_ is declared later and is not constructed
  // yet.
  BucketMigration(Connection& conn, const std::string& bucket, MigrationSummary& summary)
      : conn_(conn),
        summary_(summary),
        log_(vesk::format("migrate[%s]", bucket), migrate_log()),
        bucket_(bucket) {}

  void run(const std::vector<LegacyRow>& rows) {
    // A bucket without rows gets no top-level folder and is not counted.
    if (rows.empty()) return;
    log_.info("Migrating filedb for bucket %s", bucket_);
    ++summary_.buckets;
    // This entry ends the recursion in ensure_folder(), so it must exist before the first row is
    // handled.
    folders_["/"] = folder_row(std::nullopt, "S3:" + bucket_);
    for (const LegacyRow& row : rows) {
      // The path in a plain "/"-rooted space: "." and empty segments go, ".." can't climb above
      // the bucket.
      const std::string path =
          vesk::normalize_absolute_path(row.path.starts_with("/") ? row.path : "/" + row.path);
      if (row.isdir) {
        // A folder row that was already created as some file's parent is found in the map and not
        // written twice.
        ensure_folder(path);
      } else if (row.path.ends_with("/")) {
        log_.info("Correcting isdir for %s", row.path);
        ensure_folder(path);
      } else {
        migrate_file(row, path);
      }
    }
  }

 private:
  void migrate_file(const LegacyRow& row, const std::string& path) {
    log_.debug("Migrating file: %s / %d / %s", row.path, row.size.value_or(-1), row.hash);
    std::optional<std::string> hash = hash_bytes(row.hash);
    if (!hash) log_.warning("No hash for %s", row.path);
    // This test comes before ensure_folder(), so a skipped row leaves no parent folders behind. A
    // missing hash, by contrast, only causes a warning.
    if (!row.size) {
      log_.error("No size for %s", row.path);
      ++summary_.skipped;
      return;
    }
    if (path == "/") return;  // the bucket itself is no file
    const size_t slash = path.rfind('/');
    // For "/a/b.txt" the folder is "/a" and the name "b.txt". For "/b.txt" the folder argument is
    // empty, which ensure_folder() turns into the key "/", the bucket's own folder.
    const std::int64_t folder_id = ensure_folder(path.substr(0, slash));
    const std::string name = path.substr(slash + 1);
    if (filedb::find_file(conn_, folder_id, name)) return;  // recorded since: that one stays
    filedb::insert_file(conn_, {folder_id, name, *row.size, hash});
    ++summary_.files;
  }

  // The id of the folder `path` ("/a/b" or "/"), its parents made first.
  std::int64_t ensure_folder(const std::string& path) {
    // Keys end in "/", so "/a" is stored as "/a/", while the root stays "/" and does not become
    // "//".
    const std::string key = path == "/" ? path : path + "/";
    auto known = folders_.find(key);
    if (known != folders_.end()) return known->second;
    const size_t slash = path.rfind('/');
    // For "/a/b" this first asks for "/a", which asks for "/", already known. The rows are then
    // written from the top down, as each one needs its parent's id.
    const std::int64_t parent = ensure_folder(slash == 0 ? "/" : path.substr(0, slash));
    log_.debug("Migrating folder: %s", key);
    const std::int64_t id = folder_row(parent, path.substr(slash + 1));
    folders_[key] = id;
    return id;
  }

  // Looks for an existing row before inserting, so a folder the current tables already hold is
  // reused and only new ones are counted.
  std::int64_t folder_row(std::optional<std::int64_t> parent, const std::string& name) {
    if (std::optional<std::int64_t> id = filedb::find_folder(conn_, parent, name)) return *id;
    ++summary_.folders;
    return filedb::insert_folder(conn_, parent, name);
  }

  Connection& conn_;
  MigrationSummary& summary_;
  vesk::log::Logger log_;
  std::string bucket_;
  std::map<std::string, std::int64_t> folders_;  // folder form ("/a/b/") -> id
};

// Reads all rows into memory, so the query is finished before migration starts writing through the
// same connection.
std::vector<LegacyRow> bucket_rows(Connection& conn, std::int64_t fs_id) {
  Statement query(conn,
                  "SELECT path, isdir, size, selective_hash FROM fsitems WHERE fs_id = ? "
                  "ORDER BY id");
  query.bind(1, fs_id);
  std::vector<LegacyRow> rows;
  while (query.step()) {
    LegacyRow row;
    row.path = query.column_text(0);
    // A NULL isdir counts as a file; run() still treats the row as a folder if its path ends in
    // "/".
    row.isdir = !query.is_null(1) && query.column_int(1) != 0;
    if (!query.is_null(2)) row.size = query.column_int(2);
    if (!query.is_null(3)) row.hash = query.column_text(3);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

bool has_legacy_tables(const filedb::Engine& engine) {
  std::unique_ptr<Connection> conn = engine.connect();
  return table_exists(*conn, "fsitems");
}

MigrationSummary migrate_filedb(const filedb::Engine& engine) {
  std::unique_ptr<Connection> conn = engine.connect();
  MigrationSummary summary;
  if (!table_exists(*conn, "fsitems")) return summary;
  const vesk::log::Logger& log = *migrate_log();
  log.info("Found legacy fs_items table, starting migration");
  {
    // An exception before commit() leaves this scope with the transaction uncommitted, and the
    // legacy tables stay for another attempt.
    filedb::sqlite::Transaction transaction(*conn);
    transaction.begin();
    std::vector<std::pair<std::int64_t, std::string>> buckets;
    if (table_exists(*conn, "fs")) {
      // The statement lives only in this block. SQLite refuses to drop a table while a query on
      // the connection is still reading, so it must be gone before the drops below.
      Statement query(*conn, "SELECT id, name FROM fs ORDER BY id");
      while (query.step()) buckets.emplace_back(query.column_int(0), query.column_text(1));
    }
    for (const auto& [fs_id, name] : buckets) {
      // Three characters before the bucket's name and one after it.
      if (name.size() < 4) {
        log.warning("Skipping the legacy bucket entry %r: not a bucket name", name);
        continue;
      }
      // A name of 10 characters gives the 6 at positions 3 to 8 as the bucket.
      BucketMigration(*conn, name.substr(3, name.size() - 4), summary)
          .run(bucket_rows(*conn, fs_id));
    }
    conn->exec("DROP TABLE IF EXISTS fsitems");
    conn->exec("DROP TABLE IF EXISTS fs");
    transaction.commit();
  }
  log.info("Migration committed");
  log.info("Vacuuming DB");
  try {
    // SQLite can't run VACUUM inside a transaction, so this has to follow the block above.
    conn->exec("VACUUM");
  } catch (const vesk::IOError& e) {
    // The records are converted already; the file only stays larger than it needs to be.
    log.warning("Vacuuming failed: %s", e.what());
  }
  log.info("Done");
  return summary;
}

}  // namespace compat
