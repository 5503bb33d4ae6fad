// The file database of an earlier version: the tables "fs" (one row per bucket, its name made of
// three characters, the bucket's name and one more character) and "fsitems" (one row per stored
// path of a bucket, with its size and legacy hash) in the same file "filedb.db". migrate_filedb()
// turns them into the folder and file rows of the current schema and drops them, in one
// transaction.
//
// Logs go to the logger "migrate" (and "migrate[<bucket>]" per bucket); the caller adds the
// migration's own log file around the call. Runs on a connection of its own, before the file
// database's thread starts.
#pragma once

#include <cstdint>

#include "filedb/database.h"

namespace compat {

// Whether the file holds the earlier version's table "fsitems".
bool has_legacy_tables(const filedb::Engine& engine);

struct MigrationSummary {
  int buckets = 0;           // buckets that had rows
  std::int64_t folders = 0;  // folder rows written (top-level folders included)
  std::int64_t files = 0;    // file rows written
  std::int64_t skipped = 0;  // rows left out (no size)
};

// Nothing when there is no "fsitems" table. Otherwise, per bucket of "fs": a top-level folder
// "S3:" + bucket and a row for every folder and file below it; then both legacy tables are
// dropped, the transaction committed and the file vacuumed. A row without size is skipped ("No
// size for %s"), a file without hash (or with one that isn't 40 hex digits) gets a record without
// one ("No hash for %s"). Rows the current tables hold already (a record written since) are kept
// as they are. Any other failure (a locked or damaged file) rolls everything back and raises
// IOError: the legacy tables stay, and the migration runs again at the next start.
MigrationSummary migrate_filedb(const filedb::Engine& engine);

}  // namespace compat
