// Taking over an earlier version's "settings.xml" and "backups.xml": what is saved, when the files
// go, and that a file which can't be imported leaves the settings and itself as they were. The
// conversions are stand-ins here (tests/compat has the real ones).
#include "appstate/legacy_files.h"

#include <gtest/gtest.h>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "config_fixture.h"
#include "filedb/database.h"
#include "vesk/errors.h"
#include "vesk/passwords/passwords.h"

namespace appstate {
namespace {

using appstate_tests::exists;
using appstate_tests::slurp;
using appstate_tests::spit;
using nlohmann::json;

const json kImported = {{"password", "old app password"},
                        {"s3_cred", {{"id", "AKIAOLD"}, {"secret", "old secret"}}},
                        {"rrs", true},
                        {"bucket", "old-bucket"},
                        {"compress", false},
                        {"encrypt", true},
                        {"encryption_key", "old key"}};

class LegacyFilesTest : public appstate_tests::MyConfigTestBase {
 protected:
  // An importer that records how it was called and answers `result` (or raises it).
  SettingsImporter settings_importer(std::function<json()> result) {
    return [this, result](const std::string& xml, const std::string& key, bool ask) {
      calls_.push_back(xml + "|" + key + "|" + (ask ? "ask" : "no question"));
      return result();
    };
  }
  std::string settings_xml() const { return dir_ / "settings.xml"; }
  std::string backups_xml() const { return dir_ / "backups.xml"; }

  std::vector<std::string> calls_;
};

TEST_F(LegacyFilesTest, ANewInstallationTakesTheEarlierSettings) {
  EXPECT_FALSE(import_legacy_settings(*config_, settings_importer([] { return kImported; })));
  spit(settings_xml(), "<Settings/>");
  std::optional<ImportNote> note =
      import_legacy_settings(*config_, settings_importer([] { return kImported; }));
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->imported);
  EXPECT_EQ(note->text, "Imported the settings of an earlier version (settings.xml)");
  EXPECT_EQ(calls_, (std::vector<std::string>{"<Settings/>||ask"}));
  EXPECT_FALSE(exists(settings_xml()));
  // Saved: the settings file reads back as the earlier settings.
  config_->init_default_config();
  config_->load();
  EXPECT_EQ(config_->settings()->keys.id, "AKIAOLD");
  EXPECT_EQ(config_->settings()->bucket, "old-bucket");
  EXPECT_EQ(config_->settings()->password, "old app password");
}

// No key (nobody answered), or a file the converter refuses: the file stays, nothing is saved,
// and the note says how to give the key.
TEST_F(LegacyFilesTest, AFileThatCantBeImportedStaysAndNothingIsSaved) {
  config_->init_default_config();
  spit(settings_xml(), "<Settings/>");
  for (auto failure : std::vector<std::function<json()>>{
           []() -> json { throw vesk::WrongPassword("No password was given"); },
           []() -> json { throw vesk::ValueError("settings.xml is not well-formed XML"); }}) {
    std::optional<ImportNote> note = import_legacy_settings(*config_, settings_importer(failure));
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->imported);
    EXPECT_EQ(note->text.rfind("The settings of an earlier version (settings.xml) were not "
                               "imported: ",
                               0),
              0u)
        << note->text;
    EXPECT_NE(note->text.find("brenvik config set legacy-key"), std::string::npos);
    EXPECT_TRUE(exists(settings_xml()));
    EXPECT_FALSE(exists(fn()));
  }
}

// With settings of its own, the file is imported only once the user gave the legacy key, without
// a question; the application password of now stays, the rest is the earlier one.
TEST_F(LegacyFilesTest, OverCurrentSettingsOnlyWithTheLegacyKey) {
  config_->init_default_config();
  config_->edit([](json& data) {
    data[kPassword] = "current password";
    data[kBucket] = "current-bucket";
    data[kBackupJobs] = json::object();
  });
  config_->release_immutable();
  spit(settings_xml(), "<Settings/>");
  EXPECT_FALSE(import_legacy_settings_over(*config_, settings_importer([] { return kImported; })));
  EXPECT_TRUE(calls_.empty());

  config_->edit([](json& data) { data[kLegacyKey] = "the legacy key"; });
  const std::string before = slurp(fn());
  std::optional<ImportNote> failed = import_legacy_settings_over(
      *config_, settings_importer([]() -> json { throw vesk::WrongPassword("no key"); }));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->imported);
  EXPECT_EQ(slurp(fn()), before);
  EXPECT_TRUE(exists(settings_xml()));

  std::optional<ImportNote> note =
      import_legacy_settings_over(*config_, settings_importer([] { return kImported; }));
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->imported);
  EXPECT_EQ(calls_.back(), "<Settings/>|the legacy key|no question");
  EXPECT_FALSE(exists(settings_xml()));
  std::shared_ptr<const Settings> settings = config_->settings();
  EXPECT_EQ(settings->password, "current password");
  EXPECT_EQ(settings->bucket, "old-bucket");
  EXPECT_EQ(settings->keys.secret, "old secret");
  EXPECT_FALSE(settings->compress);
  EXPECT_TRUE(settings->rrs);
  EXPECT_EQ(settings->encryption_key, "old key");
  EXPECT_EQ((*config_)[kLegacyKey], "the legacy key");
}

// The earlier jobs join the current ones; one whose name a current job has (ignoring case) is
// left out and named. A file the converter refuses changes nothing and stays.
TEST_F(LegacyFilesTest, EarlierJobsJoinTheCurrentOnes) {
  config_->init_default_config();
  fsmap::JobRecord current;
  current.name = "Documents";
  config_->edit([&](json& data) { data[kBackupJobs] = json{{"id-current", current}}; });
  spit(backups_xml(), "<Backups/>");

  const std::string before = slurp(fn());
  std::optional<ImportNote> failed = import_legacy_jobs(*config_, [](const std::string&) {
    throw vesk::ValueError("backups.xml is not well-formed XML");
    return fsmap::BackupJobs();
  });
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->imported);
  EXPECT_EQ(failed->text,
            "The backup jobs of an earlier version (backups.xml) were not imported: backups.xml "
            "is not well-formed XML. The file stays where it is");
  EXPECT_EQ(slurp(fn()), before);
  EXPECT_TRUE(exists(backups_xml()));

  std::optional<ImportNote> note = import_legacy_jobs(*config_, [](const std::string& xml) {
    EXPECT_EQ(xml, "<Backups/>");
    fsmap::JobRecord twin, photos;
    twin.name = "DOCUMENTS";
    photos.name = "Photos";
    return fsmap::BackupJobs{{"id-twin", twin}, {"id-photos", photos}};
  });
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->imported);
  EXPECT_EQ(note->text,
            "Imported 1 backup job of an earlier version (backups.xml); a job named 'DOCUMENTS' "
            "exists already, the earlier one was left out");
  EXPECT_FALSE(exists(backups_xml()));
  const fsmap::BackupJobs& jobs = config_->settings()->backup_jobs;
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs.at("id-current").name, "Documents");
  EXPECT_EQ(jobs.at("id-photos").name, "Photos");
}

}  // namespace
}  // namespace appstate
