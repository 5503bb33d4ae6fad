// The records of unfinished uploads in the settings folder: what a record holds, where and how
// it is kept, and what an unreadable one does.
#include "appstate/upload_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vesk/log/level.h"

namespace appstate {
namespace {

using appstate_tests::file_mode;
using appstate_tests::slurp;
using appstate_tests::spit;
using nlohmann::json;
using vesk::aws::s3fs::PendingUpload;
using vesk::aws::s3fs::UploadTarget;

// Equal keys give equal records, so tests can call this again for the expected value instead of
// keeping a copy.
PendingUpload sample(const std::string& key = "pc1/big.iso") {
  PendingUpload record;
  record.target = {"s3.example.com:9000", "photos", key};
  record.upload_id = "2~upload";
  record.file = {"/home/u/big.iso", 123456789, 1700000000123456789};
  record.metadata = {{"stream-format", "bnvk-v2"},
                     {"compression", "bz2"},
                     {"encryption", "AES-256"},
                     {"encryption-iv", std::string(32, 'a')}};
  record.part_size = 8 * 1024 * 1024;
  // Part 2 is missing on purpose: the numbers must ascend but may have gaps. Part 1 has the full
  // part size of 8388608 bytes, while part 3 is shorter with 99.
  record.parts = {{1, std::string(32, '1'), 8 * 1024 * 1024}, {3, std::string(32, '3'), 99}};
  return record;
}

class UploadStatesTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // Neither "settings" nor "uploads" exists yet, so the first save has to create both. The member
  // order matters too: dir_ must be constructed before its path is used here.
  FileUploadStates states_{dir_ / "settings/uploads"};
};

TEST_F(UploadStatesTest, ARecordComesBackAsSavedFromAnOwnerOnlyFile) {
  EXPECT_FALSE(states_.load(sample().target)) << "nothing saved yet";
  states_.save(sample());
  EXPECT_EQ(states_.load(sample().target), sample());
  const std::string path = states_.path_of(sample().target);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(states_.folder()), 0700u);
  // The file holds exactly the JSON form of the record, which lets the tests below write damaged
  // records by editing that form.
  EXPECT_EQ(json::parse(slurp(path)), upload_to_json(sample()));

  // Another key, bucket or service is another record.
  for (UploadTarget other : {UploadTarget{"s3.example.com:9000", "photos", "pc1/other"},
                             UploadTarget{"s3.example.com:9000", "videos", "pc1/big.iso"},
                             UploadTarget{"s3.amazonaws.com", "photos", "pc1/big.iso"}}) {
    SCOPED_TRACE(other.service + " " + other.bucket + " " + other.key);
    EXPECT_FALSE(states_.load(other));
    // The path depends on service, bucket and key together; if one were left out, two uploads
    // would overwrite each other's record.
    EXPECT_NE(states_.path_of(other), path);
  }

  PendingUpload changed = sample();
  // The changed record has the same target and thus the same file, so saving it must replace the
  // earlier one and not add a second.
  changed.parts.push_back({4, std::string(32, '4'), 1});
  states_.save(changed);
  EXPECT_EQ(states_.load(sample().target), changed) << "replaced whole";

  states_.forget(sample().target);
  EXPECT_FALSE(states_.load(sample().target));
  EXPECT_FALSE(std::filesystem::exists(path));
  states_.forget(sample().target);  // nothing there: nothing to do
}

TEST_F(UploadStatesTest, AnUnreadableRecordIsNamedInAWarningAndTakenAsNone) {
  // Valid in itself, but it will be stored at the path of "pc1/big.iso". Load has to compare the
  // target inside the record with the one asked for, or an upload would be resumed with another
  // object's id and parts.
  json other_object = upload_to_json(sample("pc1/other"));
  json descending = upload_to_json(sample());
  // Both parts are well formed; only their order, 2 before 1, makes the record unreadable.
  descending["parts"] = json::array(
      {{{"number", 2}, {"size", 1}, {"md5", "a"}}, {{"number", 1}, {"size", 1}, {"md5", "b"}}});
  json negative = upload_to_json(sample());
  negative["file"]["size"] = -1;
  json no_id = upload_to_json(sample());
  no_id.erase("upload_id");
  json numeric_metadata = upload_to_json(sample());
  numeric_metadata["metadata"]["compression"] = 2;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"service\": "},
      {"not an object", "[1, 2]"},
      {"another object's record", other_object.dump()},
      {"parts out of order", descending.dump()},
      {"a negative size", negative.dump()},
      {"no upload id", no_id.dump()},
      {"a metadata entry that is no text", numeric_metadata.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing has been saved in this test, so the folder must be made before a file can be put
    // there directly. Later passes find it in place.
    std::filesystem::create_directories(states_.folder());
    spit(states_.path_of(sample().target), c.text);
    // Created anew for each case, so the count of one below covers just this load.
    testing_support::LogCapture log("appstate");
    EXPECT_FALSE(states_.load(sample().target));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, vesk::log::WARNING);
    // The warning must carry the full path, so that the user can find the damaged file.
    EXPECT_NE(records[0].message.find(states_.path_of(sample().target)), std::string::npos)
        << records[0].message;
  }
}

// Every readable record, whatever its file's name; a damaged record, one filed under another
// object's name and a replacement still being written are left out.
TEST_F(UploadStatesTest, AllRecordsAreTheReadableOnes) {
  EXPECT_TRUE(states_.all().empty()) << "no folder yet";
  states_.save(sample("pc1/a"));
  states_.save(sample("pc1/b"));
  spit(states_.folder() + "/0000.json", "{\"service\": ");
  // A complete record, but 1111.json isn't the name that path_of() gives for "pc1/c". It is left
  // out like the damaged one, since a load by target would never find it there.
  spit(states_.folder() + "/1111.json", upload_to_json(sample("pc1/c")).dump());
  // Named like a replacement that hasn't been moved into place yet. Its content is readable, so
  // only the name can keep it out.
  spit(states_.path_of(sample("pc1/d").target) + ".tmp-x", upload_to_json(sample("pc1/d")).dump());
  testing_support::LogCapture log("appstate");
  std::vector<std::string> keys;
  for (const PendingUpload& record : states_.all()) keys.push_back(record.target.key);
  // The order in which all() returns the records isn't part of what is tested.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"pc1/a", "pc1/b"}));
  // Two warnings for three files left out: the unfinished replacement is passed over silently
  // because it is a normal sight during a save.
  EXPECT_EQ(log.records().size(), 2u) << "the damaged and the misfiled record";
}

}  // namespace
}  // namespace appstate
