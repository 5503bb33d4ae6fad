// What a run counts as changed: sizes, then what the file database remembers of the local file
// (its identity, then the whole content's digest), then the legacy hash's two samples; and files
// the store holds without a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "backup_fixture.h"
#include "filedb/file_stat.h"
#include "filedb/legacy_hash.h"
#include "filedb/sqlite.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace backup_logic::testing {
namespace {

class ChangeTest : public BackupTest {
 protected:
  // Runs the statements of `sql` (separated by ";") on the database file, as a program that
  // knows nothing of this one would.
  void exec_sql(const std::string& sql) {
    filedb::sqlite::Connection conn(dir_ / "filedb.db");
    for (size_t start = 0; start < sql.size();) {
      const size_t end = std::min(sql.find(';', start), sql.size());
      conn.exec(sql.substr(start, end - start));
      start = end + 1;
    }
  }
  // The file database as the next process sees it: written out, then read again after `sql`.
  void reopen_records(const std::string& sql = "") {
    records_->db().save();
    ASSERT_TRUE(records_->db().drain(kWait));
    if (!sql.empty()) exec_sql(sql);
    records_ = filedb::get_filedb(engine_, "S3:" + bucket_->name());
  }
  // What the file database remembers of local files, gone: a database from before it did.
  void forget_local_files() { reopen_records("DROP TABLE file_stat"); }
  // Opens of files below src/ since the last call, by name ("a.txt", "sub/b.txt").
  std::map<std::string, int> local_opens() {
    std::map<std::string, int> out;
    for (const auto& [path, count] : env_.take_opens()) {
      if (path.starts_with(local("src/"))) out[path.substr(local("src/").size())] = count;
    }
    return out;
  }
};

constexpr size_t kLarge = 100000;  // samples: [0, 16000) and [50000, 66000)

std::string content(size_t size, char seed = 'a') {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i % 23);
  return data;
}

std::function<std::string(std::string)> flip(size_t at) {
  return [at](std::string data) {
    data[at] = static_cast<char>(data[at] ^ 0x5a);
    return data;
  };
}

std::string hash_of(const std::string& data) {
  vesk::iterstreams::BytesStream stream(data);
  return filedb::get_stream_size_and_hash(stream).second;
}

namespace fs = std::filesystem;

struct Change {
  const char* file;
  size_t size;
  std::function<std::string(std::string)> change;
  const char* reason;  // of the upload on the next run; null: not uploaded
};

TEST_F(ChangeTest, SizeThenSampledContentDecideWithoutTheCache) {
  const std::vector<Change> changes = {
      {"first-sample.bin", kLarge, flip(100), "changed content"},
      {"first-sample-end.bin", kLarge, flip(15999), "changed content"},
      {"after-first-sample.bin", kLarge, flip(16000), nullptr},  // the sampling's blind spot
      {"between-samples.bin", kLarge, flip(30000), nullptr},
      {"second-sample.bin", kLarge, flip(50000), "changed content"},
      {"second-sample-end.bin", kLarge, flip(65999), "changed content"},
      {"after-second-sample.bin", kLarge, flip(66000), nullptr},
      {"last-byte.bin", kLarge, flip(kLarge - 1), nullptr},
      {"small.txt", 5000, flip(4999), "changed content"},  // the samples cover small files whole
      {"grown.txt", 5000, [](std::string d) { return d + "!"; }, "changed size"},
      {"shrunk.txt", 5000, [](std::string d) { return d.substr(1); }, "changed size"},
      {"emptied.txt", 5000, [](std::string) { return std::string(); }, "changed size"},
      {"touched.txt", 5000, [](std::string d) { return d; }, nullptr},
  };
  for (const Change& c : changes) write_local(std::string("src/") + c.file, content(c.size));
  ASSERT_EQ(run(job()).result.outcome, planning::TransferOutcome::kSucceeded);

  forget_local_files();
  std::vector<std::string> expected;
  for (const Change& c : changes) {
    const std::string path = std::string("src/") + c.file;
    write_local(path, c.change(read_local(path)));
    set_mtime(path, 2000000000);  // times don't matter for files with records
    if (c.reason) expected.push_back(std::string(c.reason) + " /PC1/src/" + c.file);
  }
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find('/')) < b.substr(b.find('/'));
  });
  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, planning::TransferOutcome::kSucceeded);
  EXPECT_EQ(second.copies(), expected);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.file);
    // A change the samples miss stays unnoticed: the store keeps the first version.
    EXPECT_EQ(stored_content(std::string("/PC1/src/") + c.file),
              c.reason ? read_local(std::string("src/") + c.file) : content(c.size));
  }
  EXPECT_EQ(run(job()).copies(), std::vector<std::string>{}) << "uploads recorded what they sent";
}

TEST_F(ChangeTest, StoredFileWithoutRecordIsFixedWhenNotOlderThanTheLocalFile) {
  const std::string kept = content(40000, 'k');
  store_directly("/PC1/src/kept.bin", kept);
  store_directly("/PC1/src/stale.txt", "stored before the local change");
  write_local("src/kept.bin", kept);
  set_mtime("src/kept.bin", 1000000000);  // 2001: older than anything the server stores now
  write_local("src/stale.txt", "changed after it was stored");
  set_mtime("src/stale.txt", 4000000000);  // 2096: newer than the stored copy

  RunReport first = run(job());
  ASSERT_EQ(first.result.outcome, planning::TransferOutcome::kSucceeded) << first.result.status;
  EXPECT_EQ(first.copies(), std::vector<std::string>{"new /PC1/src/stale.txt"});
  EXPECT_TRUE(first.logged("File /PC1/src/kept.bin seems to exists, but is not in filedb"));
  EXPECT_TRUE(first.logged("File /PC1/src/stale.txt seems to exists, but is not in filedb"));
  int fixes = 0;
  for (const std::string& line : first.plan_log) {
    fixes += line.starts_with("Remote copy seem to be newer, fixing filedb (") &&
             line.find(" >= 2001-09-") != std::string::npos;
  }
  EXPECT_EQ(fixes, 1);
  filedb::DbFilePtr fixed = record("/PC1/src/kept.bin");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->size(), 40000);
  EXPECT_EQ(fixed->leg_hash(), hash_of(kept));
  EXPECT_EQ(stored_content("/PC1/src/stale.txt"), "changed after it was stored");

  EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
}

TEST_F(ChangeTest, RecordMadeByAListingIsUploadedAsChangedSize) {
  write_local("src/a.txt", "same bytes on both sides");
  store_directly("/PC1/src/a.txt", "same bytes on both sides");
  target().fs->lookup("/PC1/src/")->items();  // the listing records what it finds: size unknown
  ASSERT_TRUE(record("/PC1/src/a.txt"));
  ASSERT_EQ(record("/PC1/src/a.txt")->size(), -1);

  RunReport first = run(job());
  EXPECT_EQ(first.copies(), std::vector<std::string>{"changed size /PC1/src/a.txt"});
  EXPECT_EQ(record("/PC1/src/a.txt")->size(), 24);
  EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
}

// A file whose content was read before is judged by its identity alone; it is opened only when
// that moved, and a same-size change is then found whole, wherever it lies.
TEST_F(ChangeTest, AFileIsOpenedOnlyWhenItsIdentityMoved) {
  env_.clock_ahead = 30;  // what the runs see has long settled
  constexpr size_t kMb = 1 << 20;
  // Rewrites the content, then puts size and modification time back as they were: only the
  // change time tells.
  auto behind_the_times = [this](std::function<std::string(std::string)> change) {
    return [this, change](const std::string& path) {
      const fs::file_time_type mtime = fs::last_write_time(local(path));
      write_local(path, change(read_local(path)));
      fs::last_write_time(local(path), mtime);
    };
  };
  auto rewrite = [this](std::function<std::string(std::string)> change) {
    return [this, change](const std::string& path) { write_local(path, change(read_local(path))); };
  };
  struct Case {
    const char* file;
    size_t size;
    std::function<void(const std::string&)> change;  // null: left alone
    int opens;                                       // by the second run: to compare, to upload
    const char* reason;                              // of the upload; null: not uploaded
  };
  const std::vector<Case> cases = {
      {"unchanged.bin", kMb, nullptr, 0, nullptr},
      {"between-samples.bin", kMb, rewrite(flip(300000)), 2, "changed content"},
      {"between-samples-times-kept.bin", kMb, behind_the_times(flip(300000)), 2, "changed content"},
      {"last-byte-times-kept.bin", kMb, behind_the_times(flip(kMb - 1)), 2, "changed content"},
      {"first-sample-times-kept.txt", 5000, behind_the_times(flip(10)), 2, "changed content"},
      {"grown.txt", 5000, rewrite([](std::string d) { return d + "!"; }), 1, "changed size"},
      {"touched.bin", kMb, [this](const std::string& p) { set_mtime(p, 1500000000); }, 1, nullptr},
      {"copied-over.bin", kMb,  // the same bytes in a new file under the name
       [this](const std::string& p) {
         write_local(p + ".new", read_local(p));
         fs::rename(local(p + ".new"), local(p));
       },
       1, nullptr},
  };
  for (const Case& c : cases) write_local(std::string("src/") + c.file, content(c.size));
  ASSERT_EQ(run(job()).result.outcome, planning::TransferOutcome::kSucceeded);

  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.change) c.change(std::string("src/") + c.file);
    if (c.reason) expected.push_back(std::string(c.reason) + " /PC1/src/" + c.file);
  }
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find('/')) < b.substr(b.find('/'));
  });
  local_opens();
  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, planning::TransferOutcome::kSucceeded);
  EXPECT_EQ(second.copies(), expected);
  const std::map<std::string, int> opens = local_opens();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(opens.contains(c.file) ? opens.at(c.file) : 0, c.opens);
    EXPECT_EQ(stored_content(std::string("/PC1/src/") + c.file),
              read_local(std::string("src/") + c.file));
  }

  RunReport third = run(job());
  EXPECT_EQ(third.copies(), std::vector<std::string>{});
  EXPECT_EQ(local_opens(), (std::map<std::string, int>{})) << "every file is known again";
}

// A file system stamps changes with a coarse clock: a file changed just before its identity was
// taken may change again without a new stamp, so that identity is not trusted until a later look.
TEST_F(ChangeTest, AFileChangedJustBeforeItWasReadIsReadAgain) {
  write_local("src/fresh.bin", content(kLarge));
  ASSERT_EQ(run(job()).copies(), std::vector<std::string>{"new /PC1/src/fresh.bin"});
  local_opens();

  env_.clock_ahead = 30;  // from now on, the file's times have settled
  EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
  EXPECT_EQ(local_opens(), (std::map<std::string, int>{{"fresh.bin", 1}})) << "read to compare";
  EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
  EXPECT_EQ(local_opens(), (std::map<std::string, int>{}));
}

// What the file database remembers of local files is a cache: gone or unusable, every file is
// sampled and read once, nothing is uploaded, and the next run knows the files again.
TEST_F(ChangeTest, AMissingOrUnusableCacheMeansReadingEachFileOnce) {
  env_.clock_ahead = 30;
  struct Case {
    const char* name;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {"a database from before the cache", "DROP TABLE file_stat"},
      {"a table of another shape",
       "DROP TABLE file_stat; CREATE TABLE file_stat (file_id INTEGER PRIMARY KEY, x BLOB)"},
      {"rows with unusable digests", "UPDATE file_stat SET digest = x'00'"},
      {"rows of other records", "UPDATE file_stat SET file_id = file_id + 1000"},
  };
  write_local("src/a.bin", content(kLarge, 'a'));
  write_local("src/sub/b.txt", content(20, 'b'));
  ASSERT_EQ(run(job()).copies().size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen_records(c.sql);
    local_opens();
    EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
    EXPECT_EQ(local_opens(), (std::map<std::string, int>{{"a.bin", 1}, {"sub/b.txt", 1}}));
    reopen_records();
    EXPECT_EQ(run(job()).copies(), std::vector<std::string>{});
    EXPECT_EQ(local_opens(), (std::map<std::string, int>{}));
  }
}

TEST_F(ChangeTest, ADeletedFileTakesItsCacheRowAlong) {
  env_.clock_ahead = 30;
  write_local("src/kept.txt", "kept");
  write_local("src/gone.txt", "gone");
  ASSERT_EQ(run(job()).copies().size(), 2u);
  remove_local("src/gone.txt");
  EXPECT_EQ(run(job()).deletions(), std::vector<std::string>{"/PC1/src/gone.txt"});
  reopen_records();
  filedb::sqlite::Connection conn(dir_ / "filedb.db");
  filedb::sqlite::Statement rows(conn,
                                 "SELECT f.name FROM file_stat s JOIN file f ON f.id = "
                                 "s.file_id");
  std::vector<std::string> names;
  while (rows.step()) names.push_back(rows.column_text(0));
  EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
  filedb::sqlite::Statement all(conn, "SELECT count(*) FROM file_stat");
  all.step();
  EXPECT_EQ(all.column_int(0), 1);
}

}  // namespace
}  // namespace backup_logic::testing
