// What the file database remembers of the local file behind a record: when an identity vouches for
// the content, the digest taken while an upload reads, and the cache rows beside the records —
// kept, dropped with what they describe, ignored when they no longer match, and never in the way
// of the records themselves.
#include "filedb/file_stat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "filedb/api2.h"
#include "filedb/sqlite.h"
#include "filedb_test_support.h"
#include "support/log_capture.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/log/level.h"

namespace filedb::testing {
namespace {

using vesk::iterstreams::BytesStream;
using vesk::iterstreams::Stream;
using vesk::iterstreams::Whence;

constexpr std::int64_t kSecond = 1000000000;

FileStat settled_stat(std::int64_t size, char fill = 'd') {
  FileStat stat;
  stat.identity = {size, 1700000000 * kSecond, 1700000000 * kSecond + 5, 42, 7};
  stat.taken_ns = stat.identity.ctime_ns + 10 * kSecond;
  stat.digest = std::string(32, fill);
  return stat;
}

TEST(FileStatTest, OnlyTheSameIdentityWithSettledTimesVouches) {
  struct Case {
    const char* name;
    std::function<void(LocalIdentity&)> now;  // the file as it shows now
    std::function<void(FileStat&)> seen;      // what was remembered
    bool vouches;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](LocalIdentity&) {}, [](FileStat&) {}, true},
      {"other size", [](LocalIdentity& i) { i.size += 1; }, [](FileStat&) {}, false},
      {"mtime 1 ns later", [](LocalIdentity& i) { i.mtime_ns += 1; }, [](FileStat&) {}, false},
      {"ctime 1 ns later", [](LocalIdentity& i) { i.ctime_ns += 1; }, [](FileStat&) {}, false},
      {"other inode (replaced)", [](LocalIdentity& i) { i.inode += 1; }, [](FileStat&) {}, false},
      {"other device", [](LocalIdentity& i) { i.device += 1; }, [](FileStat&) {}, false},
      // A write right after the identity was taken may have left the times as they were.
      {"ctime too close to the look", [](LocalIdentity&) {},
       [](FileStat& s) { s.taken_ns = s.identity.ctime_ns + kSecond; }, false},
      // Only the system sets the change time; a modification time set by hand just has to match.
      {"mtime set in the future", [](LocalIdentity& i) { i.mtime_ns = 4000000000 * kSecond; },
       [](FileStat& s) { s.identity.mtime_ns = 4000000000 * kSecond; }, true},
      {"no digest", [](LocalIdentity&) {}, [](FileStat& s) { s.digest.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStat seen = settled_stat(100);
    LocalIdentity now = seen.identity;
    c.seen(seen);
    c.now(now);
    EXPECT_EQ(vouches(seen, now), c.vouches);
  }
}

TEST(DigestingStreamTest, DigestOnlyForOneInOrderPassOverTheWholeContent) {
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const std::string whole = vesk::crypto::sha256(content);
  struct Case {
    const char* name;
    std::function<void(Stream&)> reads;
    bool digest;
  };
  const std::vector<Case> cases = {
      {"one read", [](Stream& s) { s.read(); }, true},
      {"blocks",
       [](Stream& s) {
         while (!s.read(7000).empty()) {
         }
       },
       true},
      {"size asked first",
       [](Stream& s) {
         s.seek(0, Whence::kEnd);
         s.seek(0);
         s.read();
       },
       true},
      {"read again after a retry",
       [](Stream& s) {
         s.read(60000);
         s.seek(1000);
         s.read();
         s.seek(0);
         s.read();
       },
       true},
      {"a jump forward",
       [](Stream& s) {
         s.read(1000);
         s.seek(5000);
         s.read();
       },
       false},
      {"not to the end", [](Stream& s) { s.read(99999); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesStream inner(content);
    DigestingStream digesting(inner);
    c.reads(digesting);
    EXPECT_EQ(digesting.digest(100000),
              c.digest ? std::optional<std::string>(whole) : std::nullopt);
  }
}

// Runs the statements of `sql` (separated by ";") through a connection of its own, as another
// program would.
void exec_in(const std::string& db_path, const std::string& sql) {
  sqlite::Connection conn(db_path);
  for (size_t start = 0; start < sql.size();) {
    const size_t end = std::min(sql.find(';', start), sql.size());
    conn.exec(sql.substr(start, end - start));
    start = end + 1;
  }
}

class FileStatDbTest : public DbFileFixture {
 protected:
  // /S3:t/sub/f, 10 bytes, with a stat, saved; the FileDb that wrote it is gone.
  void make_saved_record() {
    DbFolderPtr target = get_filedb(engine(), "S3:t");
    target->mkdir("sub")->create_file("f")->change(10, sha1("ten bytes!"), settled_stat(10));
    flush(target);
  }
  // The record as a fresh FileDb (a new run) sees it.
  DbFilePtr reread(const std::string& name = "f") {
    target_ = get_filedb(engine(), "S3:t", traced());
    return file(folder(target_->child("sub"))->child(name));
  }
  std::int64_t cache_rows() {
    sqlite::Connection conn(db_path());
    sqlite::Statement count(conn, "SELECT count(*) FROM file_stat");
    count.step();
    return count.column_int(0);
  }

  DbFolderPtr target_;
};

TEST_F(FileStatDbTest, TheNextFileDbReadsTheStatBack) {
  make_saved_record();
  DbFilePtr f = reread();
  EXPECT_EQ(f->stat(), settled_stat(10));
  EXPECT_EQ(cache_rows(), 1);
}

TEST_F(FileStatDbTest, ConfirmingContentWritesTheCacheRowAlone) {
  make_saved_record();
  DbFilePtr f = reread();
  sql_.take();
  f->set_stat(settled_stat(10, 'e'));
  f->set_stat(settled_stat(11, 'x'));  // not the record's size: vouches for nothing
  flush(f);
  const std::vector<std::string> written = sql_.take_writes();
  ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with("INSERT OR REPLACE INTO file_stat")) << written[0];
  EXPECT_EQ(reread()->stat(), settled_stat(10, 'e'));
}

TEST_F(FileStatDbTest, RecordsWithoutAStatWriteNoCacheSql) {
  DbFolderPtr target = get_filedb(engine(), "S3:t", traced());
  DbFilePtr f = target->create_file("f");
  f->change(3, sha1("abc"));
  flush(target);
  f->change(4, sha1("abcd"));
  f->remove();
  flush(target);
  for (const std::string& sql : sql_.take())
    EXPECT_EQ(sql.find("file_stat"), std::string::npos) << sql;
}

// A row never outlives what it describes: the record, its folder, or the content facts it was
// taken with.
TEST_F(FileStatDbTest, WhatChangesOrRemovesARecordDropsItsCacheRow) {
  struct Case {
    const char* name;
    std::function<void(const DbFolderPtr& target, const DbFilePtr& f)> act;
    bool record_stays;
  };
  const std::vector<Case> cases = {
      {"record removed", [](auto&, const DbFilePtr& f) { f->remove(); }, false},
      {"folder removed", [](const DbFolderPtr& t, auto&) { t->child("sub")->remove(); }, false},
      {"new content facts", [](auto&, const DbFilePtr& f) { f->change(11, sha1("eleven")); }, true},
      {"the same facts, taken from no local file",
       [](auto&, const DbFilePtr& f) { f->change(10, sha1("ten bytes!")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    engine_ = create_fdb_engine(dir / "filedb.db");
    make_saved_record();
    DbFilePtr f = reread();
    ASSERT_TRUE(f->stat());
    c.act(target_, f);
    flush(target_);
    sqlite::Connection conn(dir / "filedb.db");
    sqlite::Statement count(conn, "SELECT count(*) FROM file_stat");
    count.step();
    EXPECT_EQ(count.column_int(0), 0);
    if (c.record_stays) {
      EXPECT_EQ(reread()->stat(), std::nullopt);
    }
  }
}

// A program that knows nothing of the cache (an earlier version) changes the records behind its
// back: the rows it leaves must not vouch for the records it wrote.
TEST_F(FileStatDbTest, ACacheRowThatNoLongerMatchesItsRecordIsIgnored) {
  struct Case {
    const char* name;
    const char* sql;
    const char* record;  // the name under which the row's id is found afterwards
  };
  const std::vector<Case> cases = {
      {"new size", "UPDATE file SET size = 11", "f"},
      {"new legacy hash", "UPDATE file SET legacy_hash = x'00'", "f"},
      {"no legacy hash", "UPDATE file SET legacy_hash = NULL", "f"},
      {"id taken by another record", "UPDATE file SET name = 'g'", "g"},
      {"moved to another folder",
       "INSERT INTO folder (parent_id, name) SELECT parent_id, 'other' FROM folder WHERE name = "
       "'sub'; UPDATE file SET folder_id = (SELECT id FROM folder WHERE name = 'other');"
       "UPDATE folder SET name = 'old' WHERE name = 'sub'; UPDATE folder SET name = 'sub' WHERE "
       "name = 'other'",
       "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    engine_ = create_fdb_engine(dir / "filedb.db");
    make_saved_record();
    exec_in(dir / "filedb.db", c.sql);
    DbFilePtr f = reread(c.record);
    EXPECT_EQ(f->stat(), std::nullopt);
    // Written over when the record is next confirmed.
    f->set_stat(settled_stat(f->size(), 'n'));
    flush(f);
    EXPECT_EQ(reread(c.record)->stat(), settled_stat(f->size(), 'n'));
  }
}

// The cache is only a cache: without it every record still loads and saves, and every file is
// sampled as before there was one.
TEST_F(FileStatDbTest, AnUnusableCacheTableLeavesTheRecordsWorking) {
  struct Case {
    const char* name;
    const char* sql;
    bool reconnect;   // the damage is there when the next connection opens
    bool cache_back;  // that connection makes the table usable again
  };
  const std::vector<Case> cases = {
      {"dropped before a run", "DROP TABLE file_stat", true, true},
      {"of another shape before a run",
       "DROP TABLE file_stat; CREATE TABLE file_stat (file_id INTEGER PRIMARY KEY, note TEXT)",
       true, true},
      {"dropped during a run", "DROP TABLE file_stat", false, false},
      {"of another shape during a run",
       "DROP TABLE file_stat; CREATE TABLE file_stat (file_id INTEGER PRIMARY KEY, note TEXT)",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    engine_ = create_fdb_engine(dir / "filedb.db");
    make_saved_record();
    if (c.reconnect) {
      exec_in(dir / "filedb.db", c.sql);
      target_ = get_filedb(engine(), "S3:t");
    } else {
      target_ = get_filedb(engine(), "S3:t");  // connected and loaded the top level
      exec_in(dir / "filedb.db", c.sql);
    }
    testing_support::LogCapture log("filedb");
    DbFilePtr f = file(folder(target_->child("sub"))->child("f"));
    EXPECT_EQ(f->size(), 10);
    EXPECT_EQ(f->stat(), std::nullopt);
    f->change(12, sha1("twelve bytes"), settled_stat(12));
    target_->mkdir("new")->create_file("n")->change(1, sha1("n"), settled_stat(1));
    flush(target_);
    const Snapshot snapshot = read_snapshot(dir / "filedb.db");
    EXPECT_EQ(snapshot.files,
              (std::set<std::string>{"/S3:t/sub/f 12 " + vesk::crypto::to_hex(sha1("twelve bytes")),
                                     "/S3:t/new/n 1 " + vesk::crypto::to_hex(sha1("n"))}));
    int warnings = 0;
    for (const auto& record : log.records()) warnings += record.level == vesk::log::WARNING;
    EXPECT_EQ(warnings, c.cache_back ? 0 : 1);
    target_ = nullptr;
    f = nullptr;
    EXPECT_EQ(reread()->stat(), c.cache_back ? std::optional(settled_stat(12)) : std::nullopt);
  }
}

}  // namespace
}  // namespace filedb::testing
