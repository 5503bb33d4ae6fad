// What a run counts as changed: sizes, then the legacy hash's two samples; and files the store
// holds without a record.
#include <gtest/gtest.h>

#include <functional>

#include "backup_fixture.h"
#include "filedb/legacy_hash.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace backup_logic::testing {
namespace {

using ChangeTest = BackupTest;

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

struct Change {
  const char* file;
  size_t size;
  std::function<std::string(std::string)> change;
  const char* reason;  // of the upload on the next run; null: not uploaded
};

TEST_F(ChangeTest, SizeThenSampledContentDecide) {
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

}  // namespace
}  // namespace backup_logic::testing
