// The database file: its schema as another tool reads it, files written by another tool, and
// files that are no database at all. Python's sqlite3 module is the other tool.
#include "filedb/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "filedb/api2.h"
#include "filedb/sqlite.h"
#include "filedb_test_support.h"
#include "vesk/errors.h"

namespace filedb::testing {
namespace {

using DatabaseTest = DbFileFixture;

// The oracle's lines that describe the schema (not the rows).
std::string schema_part(const std::string& description) {
  std::string out;
  size_t start = 0;
  while (start < description.size()) {
    // On a last line without a newline, `end` is npos: substr then takes the rest of the text and
    // the loop ends below. "column a\nfile 1" gives "column a\n".
    size_t end = description.find('\n', start);
    std::string line = description.substr(start, end - start);
    if (line.starts_with("column") || line.starts_with("keys") || line.starts_with("foreign"))
      out += line + "\n";
    start = end == std::string::npos ? description.size() : end + 1;
  }
  return out;
}

TEST_F(DatabaseTest, SchemaIsTheOneOtherToolsWrite) {
  // Called for its effect: it creates the database file that the oracle describes next.
  engine();
  const std::string ours = run_oracle("describe", db_path());
  const std::string theirs_path = dir_ / "theirs.db";
  run_oracle("create", theirs_path);
  const std::string theirs = run_oracle("describe", theirs_path);
  EXPECT_EQ(schema_part(ours), schema_part(theirs));
  // Pins one known column, because two empty descriptions would also compare equal.
  EXPECT_NE(schema_part(ours).find("column file 4 legacy_hash BLOB 0 NULL 0"), std::string::npos)
      << ours;
  EXPECT_EQ(engine()->url(), "sqlite:///" + db_path());
}

TEST_F(DatabaseTest, CreatingTheEngineAgainKeepsTheRows) {
  run_oracle("create", db_path());
  const Snapshot before = read_snapshot(db_path());
  // Run twice on a file that already has its tables and rows: creating the schema must neither
  // fail nor replace anything.
  create_fdb_engine(db_path());
  create_fdb_engine(db_path());
  const Snapshot after = read_snapshot(db_path());
  EXPECT_EQ(after.folders, before.folders);
  EXPECT_EQ(after.files, before.files);
}

TEST_F(DatabaseTest, FileWrittenByAnotherToolIsReadAndWritten) {
  run_oracle("create", db_path());
  DbFolderPtr target = get_filedb(engine(), "S3:bucket", traced());
  // The id comes from the row the oracle wrote, so the folder was found and not inserted.
  EXPECT_EQ(target->dbid(), 7);
  EXPECT_EQ(target->pending_op(), PendingOp::kLoad);

  auto docs = std::static_pointer_cast<DbFolder>(target->child("docs"));
  auto a = std::static_pointer_cast<DbFile>(docs->child("a.txt"));
  EXPECT_EQ(a->size(), 10);
  std::string expected_hash;
  // The bytes 0 to 19. The leading zero byte shows that the hash is read by its length and not as
  // a C string.
  for (char c = 0; c < 20; ++c) expected_hash += c;
  EXPECT_EQ(a->leg_hash(), expected_hash);
  auto quoted = std::static_pointer_cast<DbFile>(docs->child("it's \"quoted\".txt"));
  EXPECT_EQ(quoted->size(), -1);
  EXPECT_EQ(quoted->leg_hash(), std::nullopt);
  EXPECT_EQ(std::static_pointer_cast<DbFile>(target->child("top.bin"))->size(), 123456);
  EXPECT_EQ(target->items().size(), 2u);

  // Names are data, never SQL.
  const std::string odd = "x'); DROP TABLE file; --";
  docs->mkdir(odd)->create_file("b")->change(3, std::string(20, 'h'));
  a->change(11, std::nullopt);
  quoted->remove();
  target->db().save();
  // The oracle reads the file from outside, so the save must have been carried out before it
  // looks.
  ASSERT_TRUE(target->db().drain(kWait));

  const std::string rows = run_oracle("describe", db_path());
  // The row keeps its id 20 and its folder 8 and has the new size, and the hash, changed to
  // nullopt, is now NULL, which Python prints as None.
  EXPECT_NE(rows.find("file 20 8 a.txt 11 None\n"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("quoted"), std::string::npos) << rows;
  EXPECT_NE(rows.find(" 8 " + odd + "\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find(" b 3 " + vesk::crypto::to_hex(std::string(20, 'h')) + "\n"),
            std::string::npos)
      << rows;
  // The other top-level folder was never opened here and must be left as it was.
  EXPECT_NE(rows.find("folder 9 None S3:other\n"), std::string::npos) << rows;
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseIsAClearError) {
  {
    // The block closes the stream, so the bytes are in the file before the engine opens it. They
    // lack the header SQLite expects.
    std::ofstream out(db_path(), std::ios::binary);
    out << std::string(4096, 'x');
  }
  try {
    create_fdb_engine(db_path());
    FAIL() << "no error";
  } catch (const vesk::IOError& e) {
    EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(db_path()), std::string::npos) << e.what();
  }
}

TEST_F(DatabaseTest, ADatabaseSpoiledAfterStartFailsTheLoadNotTheProcess) {
  // Created while the file is still good, so the failure can only come from the later load.
  auto fdb = FileDb::create(engine());
  {
    std::ofstream out(db_path(), std::ios::binary | std::ios::trunc);
    out << std::string(4096, 'x');
  }
  EXPECT_THROW(fdb->root()->items(), vesk::IOError);
  EXPECT_EQ(fdb->root()->pending_op(), PendingOp::kLoad) << "tried again at the next use";
}

// Returns the permission bits without the file type, or 0 if stat fails, so a missing file can't
// pass for one with mode 0600.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The records name every file that was backed up: a new database file and the journal SQLite
// keeps beside it during a write are the owner's only, whatever the umask lets others have.
TEST_F(DatabaseTest, ANewDatabaseAndItsJournalAreTheOwnersOnly) {
  // This umask would leave a file created with 0666 at 0644, so the 0600 below can't be its doing.
  // It is a setting of the whole process and is put back afterwards.
  const mode_t previous = ::umask(022);
  sqlite::Connection conn(db_path());
  conn.exec("CREATE TABLE t (x INTEGER)");
  conn.exec("BEGIN");
  conn.exec("INSERT INTO t VALUES (1)");
  // Has to be read between the INSERT, which makes SQLite create the journal, and the COMMIT,
  // which by default deletes it.
  const unsigned journal = mode_of(db_path() + "-journal");
  conn.exec("COMMIT");
  ::umask(previous);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(journal, 0600u) << "the journal exists while the write is open";

  // An existing database keeps the permissions its owner gave it.
  const std::string shared = dir_ / "shared.db";
  { std::ofstream(shared, std::ios::binary); }
  ::chmod(shared.c_str(), 0640);
  // An empty file is a valid new database to SQLite, so this opens, and the mode must stay 0640
  // instead of being tightened to 0600.
  sqlite::Connection other(shared);
  EXPECT_EQ(mode_of(shared), 0640u);
}

}  // namespace
}  // namespace filedb::testing
