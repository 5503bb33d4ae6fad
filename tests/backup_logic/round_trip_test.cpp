// A tree backed up, backed up again unchanged, and restored, with each combination of the stored
// objects' compression and encryption.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         ::testing::Values(Codec{"plain", false, false},
                                           Codec{"compressed", true, false},
                                           Codec{"encrypted", false, true},
                                           Codec{"compressed_and_encrypted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace backup_logic::testing
