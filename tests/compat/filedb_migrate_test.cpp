/*
 * Tests the move of file records from the legacy tables of a SQLite database into the current
 * folder and file tables. Each test has the oracle write a legacy database, opens it through the
 * engine and runs the migration; dump then flattens the folder tree into a map that can be
 * compared whole. LogCapture collects log lines for the test that checks what was reported. The
 * cases cover a full migration and a repeated one, newer records already present, and a database
 * locked by another connection.
 */
#include "compat/filedb_migrate.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "legacy_state.h"
#include "support/temp_dir.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/log/log.h"
#include "vesk/log/record.h"

namespace {

using filedb::sqlite::Connection;

// Every row of the current tables as "folder path" -> its files "name size hash".
std::map<std::string, std::vector<std::string>> dump(Connection& conn) {
  std::map<std::string, std::vector<std::string>> out;
  // A std::function, because a lambda held in auto can't name itself to recurse.
  std::function<void(std::optional<std::int64_t>, const std::string&)> walk =
      [&](std::optional<std::int64_t> parent, const std::string& prefix) {
        // Without a parent this selects the top folders, so the walk starts from nullopt and goes
        // down by folder id.
        for (const filedb::FolderRow& folder : filedb::select_folders(conn, parent)) {
          const std::string path = prefix + folder.name + "/";
          // operator[] adds the folder even if it holds no files, so empty folders show up in the
          // comparison. The reference stays valid while the recursion adds entries, since std::map
          // doesn't move its elements.
          std::vector<std::string>& files = out[path];
          for (const filedb::FileRow& file : filedb::select_files(conn, folder.id)) {
            files.push_back(file.name + " " + std::to_string(file.size) + " " +
                            (file.legacy_hash ? vesk::crypto::to_hex(*file.legacy_hash) : "-"));
          }
          walk(folder.id, path);
        }
      };
  walk(std::nullopt, "");
  return out;
}

bool has_table(Connection& conn, const char* name) {
  // sqlite_master is SQLite's own list of tables and other schema objects; a first row from step()
  // means the name exists.
  filedb::sqlite::Statement query(conn, "SELECT 1 FROM sqlite_master WHERE name = ?");
  query.bind(1, name);
  return query.step();
}

// The log records of a scope, as "LEVEL logger: message".
class LogCapture {
 public:
  LogCapture() {
    handler_ = vesk::log::root_log()->add([this](const vesk::log::LogRecord& record) {
      std::lock_guard lock(mutex_);
      lines_.push_back(record.fill("%(level_name)s %(logger_name)s: %(message)s"));
    });
  }
  // The handler captured this, so it has to be removed before lines_ and mutex_ are destroyed.
  ~LogCapture() { vesk::log::root_log()->remove(handler_); }
  bool has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

 private:
  // Mutable so that the const readers can lock it too; the handler may add a line from another
  // thread.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::shared_ptr<vesk::log::LogHandler> handler_;
};

const std::string kHashA = "00112233445566778899aabbccddeeff00112233";
const std::string kHashB = "ffeeddccbbaa99887766554433221100ffeeddcc";

// Two buckets with nested folders, a folder row without its flag, rows without size or hash,
// and a bucket without rows: the exact records the earlier rows stand for, the legacy tables
// gone, and what was corrected or left out in the log.
TEST(FileDbMigrationTest, TwoBucketsBecomeTheirFolderAndFileRows) {
  testing_support::TempDir dir;
  // A row is path, folder flag, size and hash. "/photos/" has the flag unset although its path
  // ends in "/", "/top.bin" has size 0 and no hash, and "/docs/nosize.txt" has a hash but no size.
  compat_tests::write_legacy_state(
      dir.path(),
      {{"filedb",
        {{"buckets",
          {{{"name", "photos-bucket"},
            {"rows",
             {{"/docs/", true, nullptr, nullptr},
              {"/docs/a.txt", false, 10, kHashA},
              {"/docs/sub/b.txt", false, 20, kHashB},
              {"/photos/", false, nullptr, nullptr},
              {"/top.bin", false, 0, ""},
              {"/docs/nosize.txt", false, nullptr, kHashA}}}},
           {{"name", "empty-bucket"}, {"rows", nlohmann::json::array()}},
           {{"name", "work"}, {"rows", {{"/deep/er/file.txt", false, 5, kHashB}}}}}}}}});
  auto engine = filedb::create_fdb_engine(dir / "filedb.db");
  ASSERT_TRUE(compat::has_legacy_tables(*engine));
  LogCapture logs;
  const compat::MigrationSummary summary = compat::migrate_filedb(*engine);
  // empty-bucket has no rows and isn't counted. The four files are top.bin, a.txt, b.txt and
  // file.txt; the one skipped is nosize.txt, since a size of 0 is kept but a missing size is not.
  EXPECT_EQ(summary.buckets, 2);
  EXPECT_EQ(summary.files, 4);
  EXPECT_EQ(summary.skipped, 1);

  std::unique_ptr<Connection> conn = engine->connect();
  using Files = std::vector<std::string>;
  // Each bucket becomes a top folder named "S3:" plus its name. Folders without a row of their own
  // are made from the file paths: "/deep/er/file.txt" alone yields "deep/" and "deep/er/".
  const std::map<std::string, Files> expected = {
      {"S3:photos-bucket/", {"top.bin 0 -"}},
      {"S3:photos-bucket/docs/", {"a.txt 10 " + kHashA}},
      {"S3:photos-bucket/docs/sub/", {"b.txt 20 " + kHashB}},
      {"S3:photos-bucket/photos/", {}},
      {"S3:work/", {}},
      {"S3:work/deep/", {}},
      {"S3:work/deep/er/", {"file.txt 5 " + kHashB}},
  };
  EXPECT_EQ(dump(*conn), expected);
  EXPECT_FALSE(has_table(*conn, "fs"));
  EXPECT_FALSE(has_table(*conn, "fsitems"));
  EXPECT_FALSE(compat::has_legacy_tables(*engine));

  for (const char* line :
       {"INFO migrate: Found legacy fs_items table, starting migration",
        "INFO migrate[photos-bucket]: Migrating filedb for bucket photos-bucket",
        "INFO migrate[photos-bucket]: Correcting isdir for /photos/",
        "WARNING migrate[photos-bucket]: No hash for /top.bin",
        "ERROR migrate[photos-bucket]: No size for /docs/nosize.txt",
        "INFO migrate: Migration committed", "INFO migrate: Vacuuming DB", "INFO migrate: Done"}) {
    EXPECT_TRUE(logs.has(line)) << line << "\n" << logs.all();
  }
  EXPECT_FALSE(logs.has("INFO migrate[empty-bucket]: Migrating filedb for bucket empty-bucket"));

  // A second start finds nothing to do.
  EXPECT_EQ(compat::migrate_filedb(*engine).buckets, 0);
  // The repeated run must also leave the migrated rows as they are, with no duplicates.
  EXPECT_EQ(dump(*conn), expected);
}

// A record the program wrote since (the same file, stored again) stays as it is; the earlier
// row beside it is added.
TEST(FileDbMigrationTest, RecordsWrittenSinceAreKept) {
  testing_support::TempDir dir;
  compat_tests::write_legacy_state(
      dir.path(),
      {{"filedb",
        {{"buckets",
          {{{"name", "b"},
            {"rows", {{"/a.txt", false, 1, kHashA}, {"/b.txt", false, 2, kHashB}}}}}}}}});
  auto engine = filedb::create_fdb_engine(dir / "filedb.db");
  {
    std::unique_ptr<Connection> conn = engine->connect();
    // Builds the folder the migration would use for bucket "b", holding a newer a.txt of size 99
    // without a hash. The legacy row says size 1 with kHashA, so the dump shows which of the two
    // won.
    const std::int64_t top = filedb::insert_folder(*conn, std::nullopt, "S3:b");
    filedb::insert_file(*conn, {top, "a.txt", 99, std::nullopt});
  }
  compat::migrate_filedb(*engine);
  std::unique_ptr<Connection> conn = engine->connect();
  EXPECT_EQ(dump(*conn), (std::map<std::string, std::vector<std::string>>{
                             {"S3:b/", {"a.txt 99 -", "b.txt 2 " + kHashB}}}));
}

// Another program holding the database's write lock: the migration gives up with the reason
// and leaves the legacy tables for the next start.
TEST(FileDbMigrationTest, ALockedDatabaseChangesNothing) {
  testing_support::TempDir dir;
  compat_tests::write_legacy_state(
      dir.path(),
      {{"filedb", {{"buckets", {{{"name", "b"}, {"rows", {{"/a.txt", false, 1, kHashA}}}}}}}}});
  auto engine = filedb::create_fdb_engine(dir / "filedb.db");
  Connection holder(dir / "filedb.db");
  // An exclusive transaction on a second connection stands in for the other program and keeps the
  // migration from writing.
  holder.exec("BEGIN EXCLUSIVE");
  try {
    compat::migrate_filedb(*engine);
    ADD_FAILURE() << "the migration went on under another program's lock";
  } catch (const vesk::IOError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  // Releases the lock first, because the exclusive transaction could block the reads below as
  // well.
  holder.exec("ROLLBACK");
  std::unique_ptr<Connection> conn = engine->connect();
  EXPECT_TRUE(has_table(*conn, "fsitems"));
  // No folder rows either: the failed run left nothing half done in the current tables.
  EXPECT_TRUE(dump(*conn).empty());
}

}  // namespace
