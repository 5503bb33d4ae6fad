// A tree backed up, backed up again unchanged, and restored, with each combination of the stored
// objects' compression and encryption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "backup_fixture.h"

namespace backup_logic::testing {
namespace {

struct Codec {
  const char* name;
  bool compress;
  bool encrypt;
};

class RoundTripTest : public BackupTest, public ::testing::WithParamInterface<Codec> {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    codec_.compress = GetParam().compress;
    codec_.encrypt = GetParam().encrypt;
    if (GetParam().encrypt) codec_.passwd = kPassword;
  }
};

// Every byte value, in an order that doesn't compress to nothing.
std::string binary(size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

TEST_P(RoundTripTest, UnchangedTreeUploadsNothingAndRestoresByteForByte) {
  make_local({"src/empty-folder/", "src/docs/nested/deep/note.md"});
  write_local("src/empty.txt", "");
  write_local("src/small.txt", "hello");
  write_local("src/docs/big.bin", binary(100000));
  write_local("src/Fotos Été/ä ö.txt", "unicode names");

  RunReport first = run(job());
  ASSERT_EQ(first.result.outcome, planning::TransferOutcome::kSucceeded) << first.result.status;
  EXPECT_EQ(first.skipped, 0);
  EXPECT_GE(first.puts(), 5) << "the request count sees the uploads";
  std::vector<std::string> copies = first.copies();
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies,
            (std::vector<std::string>{"new /PC1/src/Fotos Été/ä ö.txt", "new /PC1/src/docs/big.bin",
                                      "new /PC1/src/docs/nested/deep/note.md",
                                      "new /PC1/src/empty.txt", "new /PC1/src/small.txt"}));
  ASSERT_TRUE(record("/PC1/src/docs/big.bin"));
  EXPECT_EQ(record("/PC1/src/docs/big.bin")->size(), 100000);
  EXPECT_EQ(stored_content("/PC1/src/docs/big.bin"), read_local("src/docs/big.bin"));

  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, planning::TransferOutcome::kSucceeded) << second.result.status;
  EXPECT_EQ(second.copies(), std::vector<std::string>{});
  EXPECT_EQ(second.deletions(), std::vector<std::string>{});
  EXPECT_EQ(second.puts(), 0) << ::testing::PrintToString(second.requests);
  EXPECT_EQ(second.requests, std::vector<std::string>{}) << "the file database answered alone";

  restore("/PC1/src/", "restored/");
  EXPECT_EQ(disk_tree(local("restored/src")), disk_tree(local("src")));
}

// Restored files get back the modification time (to the nanosecond) and the permission bits of
// the files backed up; set-user-ID and the like are not given back. A file stored without them
// (another tool, an earlier version) is restored as before: the time of the restore, the
// default permissions.
TEST_P(RoundTripTest, RestoredFilesGetBackTheirTimesAndPermissionBits) {
  const struct {
    const char* name;
    unsigned mode;
    std::int64_t mtime_ns;
    unsigned restored_mode;
  } cases[] = {
      {"script.sh", 0755, 1500000000123456789, 0755},
      {"private.txt", 0600, 1600000000000000001, 0600},
      {"read-only.txt", 0444, 1000000000000000005, 0444},
      {"before-1970.txt", 0644, -86399999999750, 0644},
      {"setuid", 04755, 1400000000000000000, 0755},
      {"group.txt", 0664, 1300000000999999999, 0664},
  };
  for (const auto& c : cases) {
    write_local(std::string("src/") + c.name, c.name);
    const std::string path = local(std::string("src/") + c.name);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::int64_t ns = 1000000000;
    const std::int64_t seconds = c.mtime_ns >= 0 ? c.mtime_ns / ns : -((-c.mtime_ns + ns - 1) / ns);
    const struct timespec time{seconds, static_cast<long>(c.mtime_ns - seconds * ns)};
    const struct timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  RunReport first = run(job());
  ASSERT_EQ(first.result.outcome, planning::TransferOutcome::kSucceeded) << first.result.status;
  store_directly("/PC1/src/theirs.txt", "stored by someone else");

  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  restore("/PC1/src/", "restored/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    ASSERT_EQ(::stat(local(std::string("restored/src/") + c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.restored_mode);
    EXPECT_EQ(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, c.mtime_ns);
  }
  struct stat theirs {};
  ASSERT_EQ(::stat(local("restored/src/theirs.txt").c_str(), &theirs), 0);
  EXPECT_EQ(theirs.st_mode & 07777, 0666u & ~mask);
  EXPECT_GE(std::chrono::system_clock::from_time_t(theirs.st_mtim.tv_sec), before);
  EXPECT_EQ(read_local("restored/src/theirs.txt"), "stored by someone else");
}

// One byte of a stored body changed behind the program's back: the restore of that file fails
// and names it, the local file it would have replaced stays as it was, the others are restored.
TEST_P(RoundTripTest, AChangedStoredByteFailsThatFileAndKeepsTheLocalOne) {
  write_local("src/a.txt", binary(5000));
  write_local("src/b.txt", "the other file");
  RunReport first = run(job());
  ASSERT_EQ(first.result.outcome, planning::TransferOutcome::kSucceeded) << first.result.status;

  vesk::aws::s3::Object stored(*bucket_, "PC1/src/a.txt");
  std::string body = stored.iter_data()->read(-1);
  vesk::http::Headers headers;
  for (const auto& [key, value] : stored.metadata) {
    if (key != "__path__") headers["x-amz-meta-" + key] = value;
  }
  body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 1);
  bucket_->PUT("PC1/src/a.txt", body, headers);

  write_local("restored/src/a.txt", "the local version");
  planning::TransferResult result = restore_result("/PC1/src/", "restored/");
  EXPECT_NE(result.outcome, planning::TransferOutcome::kSucceeded);
  EXPECT_EQ(read_local("restored/src/a.txt"), "the local version");
  EXPECT_EQ(read_local("restored/src/b.txt"), "the other file");
  ASSERT_EQ(result.skipped, 1);
  ASSERT_EQ(result.skips.size(), 1u);
  EXPECT_EQ(result.skips[0].path, "/PC1/src/a.txt");
  if (!GetParam().compress) {
    // Nothing else can notice; with compression bzip2's own check may come first.
    EXPECT_NE(result.skips[0].reason.find("doesn't match its integrity tag"), std::string::npos)
        << result.skips[0].reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         ::testing::Values(Codec{"plain", false, false},
                                           Codec{"compressed", true, false},
                                           Codec{"encrypted", false, true},
                                           Codec{"compressed_and_encrypted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace backup_logic::testing
