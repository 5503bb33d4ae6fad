// The tree of the file database: top-level folders, creating, changing and deleting records, what
// reaches the database at a flush, lookups and their errors, readers beside a writer.
#include "filedb/api2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "filedb_test_support.h"
#include "vesk/errors.h"

namespace filedb::testing {
namespace {

using Api2Test = DbFileFixture;

// The inner block lets go of the first database object, so the second lookup has to find the row
// in the file. The id is read after the flush because that is when a new record gets one.
TEST_F(Api2Test, GetFiledbReturnsTheExistingTopLevelRowAndInsertsNothing) {
  std::int64_t id;
  {
    DbFolderPtr first = get_filedb(engine(), "S3:bucket");
    flush(first);
    id = *first->dbid();
  }
  DbFolderPtr again = get_filedb(engine(), "S3:bucket", traced());
  EXPECT_EQ(again->dbid(), id);
  // The id is known from the row while the children are still unread, which is what kLoad marks
  // here.
  EXPECT_EQ(again->pending_op(), PendingOp::kLoad);
  EXPECT_EQ(again->path(), "/S3:bucket/");
  flush(again);
  EXPECT_EQ(sql_.take_writes(), std::vector<std::string>{});
  EXPECT_EQ(read_snapshot(db_path()).folders, std::set<std::string>{"/S3:bucket/"});
}

// Neither lookup finds a row, so both objects start out with a new top-level folder. The flush of
// `two` then meets the row that `one` saved and takes over its id, which puts "sub" under the same
// folder instead of under a duplicate.
TEST_F(Api2Test, TheLaterOfTwoFileDbsAdoptsTheTopLevelRowOfTheOther) {
  DbFolderPtr one = get_filedb(engine(), "S3:new");
  DbFolderPtr two = get_filedb(engine(), "S3:new");  // both looked before either saved
  // Two separate database objects are the point of the test: a shared one would have no second row
  // to adopt.
  ASSERT_NE(&one->db(), &two->db());
  one->create_file("from-one");
  two->mkdir("sub")->create_file("from-two");
  flush(one);
  flush(two);
  EXPECT_EQ(two->dbid(), one->dbid());
  const Snapshot snapshot = read_snapshot(db_path());
  EXPECT_EQ(snapshot.folders, (std::set<std::string>{"/S3:new/", "/S3:new/sub/"}));
  EXPECT_EQ(snapshot.files,
            (std::set<std::string>{"/S3:new/from-one -1 NULL", "/S3:new/sub/from-two -1 NULL"}));
}

TEST_F(Api2Test, AFileCreatedChangedAndDeletedBeforeAFlushIssuesNoSql) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  flush(target);
  // A fresh database object with a trace, over the saved row.
  target = get_filedb(engine(), "S3:t", traced());
  DbFilePtr f = target->create_file("brief");
  f->change(5, sha1("hello"));
  f->remove();
  EXPECT_EQ(f->pending_op(), PendingOp::kNone);
  EXPECT_EQ(target->find("brief"), nullptr);
  // Drops the statements of the lookup, so that what follows counts the flush alone.
  sql_.take();
  flush(target);
  EXPECT_EQ(sql_.take(), std::vector<std::string>{}) << "not even a transaction";
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{});
}

// A file changed twice before a flush is written once, with the last values.
TEST_F(Api2Test, TwoChangesAreOneWriteWithTheLastValues) {
  struct Case {
    const char* name;
    bool saved_first;  // the row exists before the changes (an update), else a new record (an
                       // insert)
    const char* statement;
  };
  for (const Case& c :
       {Case{"new record", false, "INSERT INTO file"}, Case{"saved record", true, "UPDATE file"}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and engine, so "S3:t" starts out empty both times.
    testing_support::TempDir dir;
    auto fdb_engine = create_fdb_engine(dir / "filedb.db");
    SqlLog sql;
    DbFolderPtr target = get_filedb(fdb_engine, "S3:t", with_trace(sql));
    DbFilePtr f = target->create_file("f");
    if (c.saved_first) {
      flush(target);
      EXPECT_EQ(f->pending_op(), PendingOp::kNone);
    }
    // Forgets the statements of the first flush, whose INSERT for the saved record would otherwise
    // be counted as a second write.
    sql.take();
    f->change(1, sha1("1"));
    f->change(22, sha1("22"));
    // A record with no row yet stays an insert however often it changes; only a saved one turns
    // into an update.
    EXPECT_EQ(f->pending_op(), c.saved_first ? PendingOp::kUpdate : PendingOp::kInsert);
    flush(target);
    std::vector<std::string> writes;
    for (std::string& w : sql.take_writes()) {
      // Keeps statements on the file table only. In the new record case the flush also inserts the
      // folder row, and "INSERT INTO folder" has no " file" in it.
      if (w.find(" file") != std::string::npos) writes.push_back(std::move(w));
    }
    ASSERT_EQ(writes.size(), 1u) << ::testing::PrintToString(writes);
    EXPECT_TRUE(writes[0].starts_with(c.statement)) << writes[0];
    EXPECT_EQ(read_snapshot(dir / "filedb.db").files,
              std::set<std::string>{"/S3:t/f 22 " + vesk::crypto::to_hex(sha1("22"))});
  }
}

// An unknown size is -1 both in memory and in the row, while a missing hash is nullopt in memory
// and NULL in the row.
TEST_F(Api2Test, AFileFlushedBeforeAnyChangeHasUnknownSizeAndNoHash) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  DbFilePtr f = target->create_file("f");
  EXPECT_EQ(f->size(), -1);
  EXPECT_EQ(f->leg_hash(), std::nullopt);
  flush(target);
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{"/S3:t/f -1 NULL"});
  EXPECT_EQ(f->dbid(), read_snapshot(db_path()).ids.at("/S3:t/f"));
}

TEST_F(Api2Test, DeletingAFolderDeletesEverythingBelowChildrenFirst) {
  {
    DbFolderPtr target = get_filedb(engine(), "S3:t");
    DbFolderPtr a = target->mkdir("a");
    a->create_file("f1");
    DbFolderPtr b = a->mkdir("b");
    b->create_file("f2");
    b->mkdir("c")->mkdir("d");
    target->mkdir("keep")->create_file("k");
    flush(target);
  }
  const Snapshot before = read_snapshot(db_path());
  std::map<std::string, std::string> path_of;  // "file 3" / "folder 4" -> path
  for (const auto& [path, id] : before.ids) {
    // Ids are counted per table, so file 3 and folder 3 can both exist and the key needs the
    // table's name. The trailing "/" of a path tells which table it came from.
    path_of[(path.ends_with("/") ? "folder " : "file ") + std::to_string(id)] = path;
  }

  // A new database object: every folder below is still to be loaded when the delete starts.
  DbFolderPtr target = get_filedb(engine(), "S3:t", traced());
  target->child("a")->remove();
  // The folder is gone from lookups at once, before the flush below is asked to delete its rows.
  EXPECT_EQ(target->find("a"), nullptr);
  flush(target);

  std::vector<std::string> deleted;
  for (const std::string& sql : sql_.take_writes()) {
    char table[16] = {};
    long long id = 0;
    // Also proves that the flush only deletes: any other statement fails to match both fields. The
    // width 15 leaves room for the terminator in the 16-byte buffer.
    ASSERT_EQ(std::sscanf(sql.c_str(), "DELETE FROM %15s WHERE id = %lld", table, &id), 2) << sql;
    deleted.push_back(path_of.at(std::string(table) + " " + std::to_string(id)));
  }
  EXPECT_EQ(deleted.size(), 6u);  // a, a/f1, a/b, a/b/f2, a/b/c, a/b/c/d
  for (size_t i = 0; i < deleted.size(); ++i) {
    for (size_t j = i + 1; j < deleted.size(); ++j) {
      // Folder paths end in "/", so a path is a prefix of everything below it. If "/S3:t/a/" came
      // before "/S3:t/a/f1", the later path would start with the earlier one and fail here. A row
      // deleted twice fails too, since a path starts with itself.
      EXPECT_FALSE(deleted[j].starts_with(deleted[i]))
          << deleted[j] << " deleted after " << deleted[i];
    }
  }
  const Snapshot after = read_snapshot(db_path());
  EXPECT_EQ(after.folders, (std::set<std::string>{"/S3:t/", "/S3:t/keep/"}));
  EXPECT_EQ(after.files, (std::set<std::string>{"/S3:t/keep/k -1 NULL"}));
}

// A folder made by mkdir has no row yet, so there can be no saved children to look for and its
// listing is complete from the start.
TEST_F(Api2Test, AFolderCreatedInMemoryIsListedEmptyWithoutAQuery) {
  DbFolderPtr target = get_filedb(engine(), "S3:t", traced());
  sql_.take();
  DbFolderPtr fresh = target->mkdir("fresh");
  EXPECT_TRUE(fresh->items().empty());
  EXPECT_EQ(fresh->find("x"), nullptr);
  fresh->create_file("x");
  EXPECT_EQ(fresh->items().size(), 1u);
  EXPECT_TRUE(target->items().size() == 1u);  // a new top-level folder isn't read either
  EXPECT_EQ(sql_.take(), std::vector<std::string>{});
}

TEST_F(Api2Test, ASecondChildWithTheSameNameIsRefused) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  DbFolderPtr sub = target->mkdir("sub");
  DbFilePtr f = target->create_file("f");
  // Taken after both children exist, so a refused attempt that still marked something as changed
  // would show up as a different count.
  const size_t dirty = target->db().dirty_count();
  const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
      {"mkdir sub", [&] { target->mkdir("sub"); }},
      {"create_file sub", [&] { target->create_file("sub"); }},
      {"create_file f", [&] { target->create_file("f"); }},
      {"mkdir f", [&] { target->mkdir("f"); }},
      {"mkdir with check on a file", [&] { target->mkdir("f", true); }},
  };
  for (const auto& [what, attempt] : attempts) {
    SCOPED_TRACE(what);
    try {
      attempt();
      // Records the failure without leaving the test, so the remaining attempts still run.
      ADD_FAILURE() << "no error";
    } catch (const vesk::ValueError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Subitem already exists: ")) << e.what();
    }
  }
  EXPECT_EQ(target->db().dirty_count(), dirty) << "nothing changed";
  // These compare pointers: the very same objects must still be in place, not equal copies.
  EXPECT_EQ(target->child("sub"), sub);
  EXPECT_EQ(target->child("f"), f);
  EXPECT_EQ(target->mkdir("sub", true), sub) << "with check the folder is reused";
}

// Names are case-sensitive. For a missing name, find() returns null while child() throws with the
// bare name as its message.
TEST_F(Api2Test, LookupsAreExactAndAMissingChildIsNotFound) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  DbFilePtr f = target->create_file("Name.txt");
  EXPECT_EQ((*target)["Name.txt"], f);
  EXPECT_EQ(target->find("name.txt"), nullptr);
  try {
    target->child("name.txt");
    FAIL() << "no error";
  } catch (const vesk::NotFoundError& e) {
    EXPECT_STREQ(e.what(), "name.txt");
  }
  EXPECT_EQ(f->folder(), target);
  EXPECT_EQ(target->parent(), target->db().root());
  EXPECT_EQ(target->db().root()->parent(), nullptr);
  EXPECT_EQ(f->repr(), "DbFile('/S3:t/Name.txt')");
  EXPECT_EQ(target->str(), "DbFolder(/S3:t/)");
  EXPECT_EQ(target->db().root()->str(), "DbRoot(/)");
  EXPECT_THROW(target->db().root()->remove(), vesk::NotImplementedError);
}

// A saved tree /S3:t/ holding a/ (file f, folder b/) and c/, read again through a traced
// database object; `a` and `c` are its folders, not read yet.
class BackgroundReadTest : public DbFileFixture {
 protected:
  void SetUp() override {
    DbFileFixture::SetUp();
    {
      DbFolderPtr first = get_filedb(engine(), "S3:t");
      DbFolderPtr a = first->mkdir("a");
      a->create_file("f")->change(1, std::nullopt);
      a->mkdir("b");
      first->mkdir("c");
      flush(first);
    }
    target_ = get_filedb(engine(), "S3:t", traced());
    a_ = std::static_pointer_cast<DbFolder>(target_->child("a"));
    c_ = std::static_pointer_cast<DbFolder>(target_->child("c"));
    // Looking up `a` and `c` had to read their parent; those statements are dropped so each test
    // sees only its own.
    sql_.take();
  }
  DbFolderPtr target_, a_, c_;
};

TEST_F(BackgroundReadTest, AFolderIsReadOnceInOneTransactionAndListedWithoutAQuery) {
  a_->load_soon();
  a_->load_soon();  // queued twice: the second finds it read
  // The read happens in the background, so the queue must be empty before the trace is taken.
  ASSERT_TRUE(target_->db().drain(10));
  const std::vector<std::string> reads = sql_.take();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads.front(), "BEGIN");
  // The transaction only holds the reads together and has nothing to commit, so it ends in a
  // rollback.
  EXPECT_EQ(reads.back(), "ROLLBACK");
  // One BEGIN for two queued loads shows that the second did no work.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "BEGIN"), 1);
  EXPECT_EQ(a_->items().size(), 2u);
  a_->load_soon();
  ASSERT_TRUE(target_->db().drain(10));
  EXPECT_EQ(sql_.take(), std::vector<std::string>{});
}

// The renamed table makes the query fail in the background, where no caller could catch it. The
// queue still drains, and the error is thrown to whoever lists the folder.
TEST_F(BackgroundReadTest, AFailedBackgroundReadIsMetByTheListing) {
  {
    sqlite::Connection conn(db_path());
    conn.exec("ALTER TABLE file RENAME TO gone");
  }
  c_->load_soon();
  ASSERT_TRUE(target_->db().drain(10));
  EXPECT_THROW(c_->items(), vesk::IOError);
}

TEST_F(BackgroundReadTest, ReadsStillQueuedWhenTheLastHandleGoesAreHarmless) {
  a_->load_soon();
  c_->load_soon();
  // Any item keeps the database object alive, so all three handles have to go before it can end.
  a_.reset();
  c_.reset();
  target_.reset();  // the database object goes here, after running what was queued
  // Its destructor may run on its own thread after a queued read let go of it: wait for it, as
  // the program's exit does, before the trace it writes to goes with the test.
  finish_file_databases();
  EXPECT_EQ(read_snapshot(db_path()).folders,
            (std::set<std::string>{"/S3:t/", "/S3:t/a/", "/S3:t/a/b/", "/S3:t/c/"}));
}

// SQLite does not nest BEGIN, so a snapshot taken inside an open transaction must use that one and
// leave it open when it ends. On its own, as in the last block, it opens a transaction and closes
// it again.
TEST_F(BackgroundReadTest, AReadDuringAWriteJoinsItsTransaction) {
  sqlite::Connection conn(db_path());
  sqlite::Transaction outer(conn);
  outer.begin();
  { sqlite::ReadSnapshot snapshot(conn); }
  EXPECT_TRUE(conn.in_transaction()) << "the snapshot ended the writer's transaction";
  outer.rollback();
  {
    sqlite::ReadSnapshot snapshot(conn);
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Api2Test, ItemsKeepTheirDatabaseAlive) {
  DbFilePtr f = get_filedb(engine(), "S3:t")->mkdir("a")->create_file("f");
  // Only the file is held: its folders and the database object live on with it.
  EXPECT_EQ(f->path(), "/S3:t/a/f");
  f->change(1, std::nullopt);
  flush(f);
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{"/S3:t/a/f 1 NULL"});
}

TEST_F(Api2Test, ReadersSeeWholeEntriesWhileAnotherThreadWrites) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  constexpr int kFiles = 300;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kFiles; ++i) {
      DbFilePtr f = target->create_file("f" + std::to_string(i));
      // Removes 0, 3, ... 297, which is 100 of the 300 files, so 200 are left at the end. The
      // saves at every 50th step make flushes overlap with the reader's loop.
      if (i % 3 == 0) f->remove();
      if (i % 50 == 0) target->db().save();
    }
    done = true;
  });
  while (!done) {
    for (const DbItemPtr& item : target->items()) EXPECT_TRUE(item->name().starts_with("f"));
    // May be null early on, before the writer gets to it. Once created it stays, since 1 % 3 is
    // not 0.
    if (DbItemPtr f1 = target->find("f1")) {
      EXPECT_EQ(f1->name(), "f1");
    }
  }
  // Joined before the flush, so that the files created after the writer's last save are written
  // too.
  writer.join();
  flush(target);
  EXPECT_EQ(target->items().size(), static_cast<size_t>(kFiles - kFiles / 3));
  EXPECT_EQ(read_snapshot(db_path()).files.size(), static_cast<size_t>(kFiles - kFiles / 3));
}

}  // namespace
}  // namespace filedb::testing
