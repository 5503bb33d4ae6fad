#include "vesk/aws/s3fs/file_attributes.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vesk::aws::s3fs {
namespace {

using iterstreams::FileAttributes;

TEST(FileAttributesTest, EntriesReadBackAsWritten) {
  const struct {
    FileAttributes attributes;
    Metadata entries;
  } cases[] = {
      {{1700000000123456789, 0755}, {{"file-mtime", "1700000000.123456789"}, {"file-mode", "0755"}}},
      {{5, 04700}, {{"file-mtime", "0.000000005"}, {"file-mode", "4700"}}},
      {{-1500000000, std::nullopt}, {{"file-mtime", "-1.500000000"}}},
      {{-86399999999750, std::nullopt}, {{"file-mtime", "-86399.999999750"}}},
      {{std::nullopt, 0}, {{"file-mode", "0000"}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    EXPECT_EQ(attribute_entries(c.attributes), c.entries);
    const auto back = attributes_from(c.entries, "k");
    if (c.entries.empty()) {
      EXPECT_FALSE(back);
    } else {
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.attributes);
    }
  }
}

// Values from the store may be anything: an entry that isn't exactly of the written form is
// left out with a warning, and the other entry still counts.
TEST(FileAttributesTest, UnreadableEntriesAreLeftOutAndSaid) {
  const struct {
    const char* mtime;
    const char* mode;
  } cases[] = {
      {"1700000000", "755"},           // no fraction; three digits
      {"1700000000.12345678", "0758"},  // eight places; not octal
      {"17000000000.000000000", "+755"},  // eleven digits of seconds; a sign
      {" 1.000000000", "07555"},
      {"1.000000000x", ""},
      {"--1.000000000", "0x1f"},
      {"", "-755"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mtime << " / " << c.mode);
    testing_support::LogCapture log("vesk.aws.s3fs");
    EXPECT_FALSE(attributes_from({{"file-mtime", c.mtime}, {"file-mode", c.mode}}, "d/a.txt"));
    const auto good_mode = attributes_from({{"file-mtime", c.mtime}, {"file-mode", "0644"}}, "k");
    ASSERT_TRUE(good_mode);
    EXPECT_EQ(good_mode->mode, 0644u);
    EXPECT_FALSE(good_mode->mtime_ns);
    std::string said;
    for (const auto& record : log.records()) said += record.message + "\n";
    EXPECT_NE(said.find("Stored object 'd/a.txt': ignoring the unreadable metadata entry "
                        "'file-mtime'"),
              std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace vesk::aws::s3fs
