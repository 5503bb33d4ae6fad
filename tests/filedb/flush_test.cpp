// When the file database writes (every interval, on save(), at destruction and at exit), what it
// logs, and how a flush that fails is undone and tried again.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <thread>

#include "filedb/api2.h"
#include "filedb_test_support.h"
#include "support/log_capture.h"
#include "support/thread_support.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/threads/ident.h"

namespace filedb::testing {
namespace {

using testing_support::LogCapture;
using testing_support::UncaughtCapture;

class FlushTest : public DbFileFixture {
 protected:
  bool has_folder(const std::string& path) {
    return read_snapshot(db_path()).folders.count(path) > 0;
  }
};

TEST_F(FlushTest, PeriodicFlushFollowsTheMonotonicClock) {
  ManualClock clock;
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  FileDb& fdb = target->db();
  auto nothing = [] {};
  clock.advance(4);
  fdb.call(nothing);  // the loop looks at the clock whenever it wakes
  EXPECT_FALSE(has_folder("/S3:t/"));
  clock.advance(1.5);
  fdb.call(nothing);
  EXPECT_TRUE(has_folder("/S3:t/")) << "more than 5 s since the loop started";

  target->mkdir("next");
  clock.advance(4);
  fdb.call(nothing);
  EXPECT_FALSE(has_folder("/S3:t/next/")) << "counted from the last periodic flush";
  clock.advance(2);
  fdb.call(nothing);
  EXPECT_TRUE(has_folder("/S3:t/next/"));
}

TEST_F(FlushTest, PeriodicFlushNeedsNoRequest) {
  FileDbOptions fast;
  fast.flush_interval = 0.05;
  DbFolderPtr target = get_filedb(engine(), "S3:t", fast);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
  while (!has_folder("/S3:t/") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has_folder("/S3:t/"));
  EXPECT_EQ(target->pending_op(), PendingOp::kNone);
}

TEST_F(FlushTest, SaveReturnsAtOnceAndTheThreadFlushesWhenFree) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  vesk::threads::Flag running, release;
  std::thread busy([&] {
    target->db().call([&] {
      running.set();
      release.wait(kWait);
    });
  });
  ASSERT_TRUE(running.wait(kWait));
  target->db().save();  // the thread is busy: this only asks
  EXPECT_FALSE(has_folder("/S3:t/"));
  release.set();
  busy.join();
  ASSERT_TRUE(target->db().drain(kWait));
  EXPECT_TRUE(has_folder("/S3:t/"));
}

TEST_F(FlushTest, TheLastItemHeldGoingAwayFlushes) {
  get_filedb(engine(), "S3:t")->create_file("f")->change(7, std::nullopt);
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{"/S3:t/f 7 NULL"});
}

TEST_F(FlushTest, GoingAwayOnItsOwnThreadFlushesToo) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  target->create_file("f");
  FileDb& fdb = target->db();
  // The request holds the last item; the FileDb ends inside its own request.
  fdb.call([held = std::move(target)]() mutable { held.reset(); });
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{"/S3:t/f -1 NULL"});
}

TEST_F(FlushTest, FinishingAtExitFlushesEveryLivingDatabase) {
  DbFolderPtr one = get_filedb(engine(), "S3:one");
  DbFolderPtr two = get_filedb(engine(), "S3:two");
  finish_file_databases();
  EXPECT_TRUE(has_folder("/S3:one/"));
  EXPECT_TRUE(has_folder("/S3:two/"));
  one->mkdir("later");  // still usable afterwards
  finish_file_databases();
  EXPECT_TRUE(has_folder("/S3:one/later/"));
}

// The last item let go on another thread while the process exits: the destructor's flush is
// under way there, so the database has left the list of living ones, and the exit must wait for
// that flush instead of ending the process in the middle of it.
TEST_F(FlushTest, FinishingAtExitWaitsForADatabaseGoingAwayOnAnotherThread) {
  vesk::threads::Flag in_flush;
  FileDbOptions slow;
  slow.after_item_saved = [&in_flush] {
    in_flush.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  DbFolderPtr target = get_filedb(engine(), "S3:t", slow);
  target->create_file("f")->change(7, std::nullopt);
  std::thread last_holder([held = std::move(target)]() mutable { held.reset(); });
  ASSERT_TRUE(in_flush.wait(kWait));
  finish_file_databases();
  EXPECT_EQ(read_snapshot(db_path()).files, std::set<std::string>{"/S3:t/f 7 NULL"});
  last_holder.join();
}

TEST_F(FlushTest, ProcessExitFlushesADatabaseNobodyDestroyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test again from the start: it takes the parent's file.
  constexpr const char* kInherited = "BRENVIK_FILEDB_EXIT_TEST_DB";
  const char* inherited = std::getenv(kInherited);
  const std::string path = inherited ? inherited : db_path();
  setenv(kInherited, path.c_str(), 1);
  EXPECT_EXIT(
      {
        // Kept until the process ends, the way the application keeps its file database.
        static auto* kept = new DbFolderPtr(get_filedb(create_fdb_engine(path), "S3:exit"));
        (*kept)->create_file("f");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv(kInherited);
  EXPECT_EQ(read_snapshot(path).files, std::set<std::string>{"/S3:exit/f -1 NULL"});
}

TEST_F(FlushTest, CallRunsOnTheDatabaseThreadAndDirectlyWhenAlreadyThere) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  FileDb& fdb = target->db();
  const std::string name = fdb.call([&fdb] {
    // A nested call would wait for itself if it were queued.
    return fdb.call([] { return vesk::threads::current_thread_name(); });
  });
  EXPECT_EQ(name, "filedb");
  EXPECT_THROW(fdb.call([]() -> int { throw vesk::ValueError("from the request"); }),
               vesk::ValueError);
  EXPECT_EQ(fdb.call([] { return 7; }), 7) << "the thread goes on";
}

TEST_F(FlushTest, FlushLogsEachItem) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  target->create_file("f");
  LogCapture log("filedb");
  target->db().save();
  ASSERT_TRUE(target->db().drain(kWait));
  std::vector<std::string> messages;
  for (const auto& record : log.records()) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Saving 2 items",
                          "Dirty item: DbFolder(/S3:t/)",
                          "Saving folder [insert] /S3:t/",
                          "Saving folder [None] /",
                          "Dirty item: DbFile(/S3:t/f)",
                          "Saving file [insert] /S3:t/f",
                          "Saving folder [None] /S3:t/",
                      }));
}

// ---- failed flushes ----

// Makes inserting a file named "poison" fail, through a connection of its own.
void set_poison(const std::string& db_path, bool on) {
  sqlite::Connection conn(db_path);
  conn.exec(on ? "CREATE TRIGGER poison BEFORE INSERT ON file WHEN NEW.name = 'poison' "
                 "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"
               : "DROP TRIGGER poison");
}

TEST_F(FlushTest, AFailedFlushIsUndoneAndTriedAgainInOrder) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  DbFolderPtr a = target->mkdir("a");
  DbFilePtr f = a->create_file("f");
  f->change(3, sha1("abc"));
  target->create_file("poison");
  target->create_file("g");
  set_poison(db_path(), true);
  {
    UncaughtCapture uncaught;
    target->db().save();
    ASSERT_TRUE(target->db().drain(kWait));
    ASSERT_EQ(uncaught.errors().size(), 1u);
    EXPECT_EQ(vesk::describe_error(uncaught.errors()[0]).type_name, "IOError");
    EXPECT_NE(vesk::describe_error(uncaught.errors()[0]).text.find("injected failure"),
              std::string::npos);
  }
  EXPECT_EQ(read_snapshot(db_path()).folders, std::set<std::string>{}) << "rolled back";
  for (const DbItemPtr& item : std::vector<DbItemPtr>{target, a, f}) {
    SCOPED_TRACE(item->path());
    EXPECT_EQ(item->dbid(), std::nullopt) << "ids of the rolled-back transaction are forgotten";
    EXPECT_EQ(item->pending_op(), PendingOp::kInsert);
  }
  EXPECT_EQ(target->db().dirty_count(), 5u);

  set_poison(db_path(), false);
  LogCapture log("filedb");
  target->db().save();
  ASSERT_TRUE(target->db().drain(kWait));
  std::vector<std::string> order;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("Dirty item: ")) order.push_back(record.message.substr(12));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"DbFolder(/S3:t/)", "DbFolder(/S3:t/a/)", "DbFile(/S3:t/a/f)",
                                      "DbFile(/S3:t/poison)", "DbFile(/S3:t/g)"}));
  const Snapshot snapshot = read_snapshot(db_path());
  EXPECT_EQ(snapshot.files,
            (std::set<std::string>{"/S3:t/a/f 3 " + vesk::crypto::to_hex(sha1("abc")),
                                   "/S3:t/poison -1 NULL", "/S3:t/g -1 NULL"}));
  EXPECT_EQ(f->dbid(), snapshot.ids.at("/S3:t/a/f"));
  EXPECT_EQ(a->dbid(), snapshot.ids.at("/S3:t/a/"));
}

// The disk that holds the database fills up while a flush writes (a small file system of its own,
// filled to the last byte): the flush is undone, so nothing half-written stands as written; the
// error says the disk is full; the database file stays sound; and once there is room again, the
// next flush writes every record. Needs the right to mount a file system (root); skipped
// elsewhere.
TEST_F(FlushTest, AFullDiskUndoesTheFlushAndTheRecordsAreWrittenOnceThereIsRoom) {
  const std::string small = dir_ / "small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "a small file system can't be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string db = small + "/filedb.db";
  DbFolderPtr target = get_filedb(create_fdb_engine(db), "S3:t");
  target->create_file("first");
  flush(target);

  // Every byte left is taken.
  const std::string filler = small + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  for (int i = 0; i < 3000; ++i) {
    target->create_file(vesk::format("file-%04d-with-a-longer-name", i))->change(i, sha1("x"));
  }
  {
    UncaughtCapture uncaught;
    target->db().save();
    ASSERT_TRUE(target->db().drain(kWait));
    ASSERT_EQ(uncaught.errors().size(), 1u);
    const std::string text = vesk::describe_error(uncaught.errors()[0]).text;
    EXPECT_NE(text.find("full"), std::string::npos) << text;
  }
  {
    sqlite::Connection conn(db);
    sqlite::Statement check(conn, "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.column_text(0), "ok");
  }
  EXPECT_EQ(read_snapshot(db).files.size(), 1u) << "the failed flush left nothing behind";
  EXPECT_EQ(target->db().dirty_count(), 3000u);

  std::filesystem::remove(filler);
  flush(target);
  EXPECT_EQ(read_snapshot(db).files.size(), 3001u);
  EXPECT_EQ(target->db().dirty_count(), 0u);
}

// Changes made by other threads while a flush runs survive its failure.
TEST_F(FlushTest, ChangesMadeDuringAFailedFlushAreKept) {
  struct Case {
    const char* name;
    bool saved_before;  // x has a row before the failing flush
    // Prepares the failing flush; answers what happens after its first item was saved.
    std::function<std::function<void()>(const DbFolderPtr&, const DbFilePtr&)> prepare;
    std::set<std::string> files;  // after the next flush
  };
  const std::string h9 = vesk::crypto::to_hex(sha1("9"));
  const std::vector<Case> cases = {
      {"new file deleted",
       false,
       [](auto&, const DbFilePtr& x) { return [p = x.get()] { p->remove(); }; },
       {"/S3:t/poison -1 NULL"}},
      {"new file changed",
       false,
       [](auto&, const DbFilePtr& x) { return [p = x.get()] { p->change(9, sha1("9")); }; },
       {"/S3:t/poison -1 NULL", "/S3:t/x 9 " + h9}},
      {"saved file changed, then deleted",
       true,
       [](auto&, const DbFilePtr& x) {
         x->change(5, std::nullopt);
         return [p = x.get()] { p->remove(); };
       },
       {"/S3:t/poison -1 NULL"}},
      {"saved file deleted",
       true,
       [](auto&, const DbFilePtr& x) {
         x->remove();
         return [] {};
       },
       {"/S3:t/poison -1 NULL"}},
      {"saved file changed twice",
       true,
       [](auto&, const DbFilePtr& x) {
         x->change(5, std::nullopt);
         return [p = x.get()] { p->change(9, sha1("9")); };
       },
       {"/S3:t/poison -1 NULL", "/S3:t/x 9 " + h9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string path = dir / "filedb.db";
    std::function<void()> mid_flush;  // outlives the database object below
    FileDbOptions options;
    options.after_item_saved = [&mid_flush] {
      if (auto action = std::exchange(mid_flush, nullptr)) action();
    };
    DbFolderPtr target = get_filedb(create_fdb_engine(path), "S3:t", options);
    auto flush = [&] {
      target->db().save();
      ASSERT_TRUE(target->db().drain(kWait));
    };
    flush();  // the folder row exists: x is the first item of the failing flush
    DbFilePtr x = target->create_file("x");
    if (c.saved_before) flush();
    mid_flush = c.prepare(target, x);
    target->create_file("poison");
    set_poison(path, true);
    UncaughtCapture uncaught;
    flush();
    EXPECT_EQ(uncaught.errors().size(), 1u);
    set_poison(path, false);
    flush();
    EXPECT_EQ(uncaught.errors().size(), 1u) << "the second flush succeeded";
    EXPECT_EQ(read_snapshot(path).files, c.files);
  }
}

}  // namespace
}  // namespace filedb::testing
