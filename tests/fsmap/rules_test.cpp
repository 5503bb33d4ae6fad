/*
 * Checks how backup jobs are stored and the small functions that work on them. JSON goes through
 * jobs_from_json() into JobRecord and back through jobs_to_json(), where defaults are filled in,
 * unknown members survive and wrong types are refused with an exact message. The later tests cover
 * finding a job by name, making its id and deriving a rule's default target. Where a result
 * depends on random bytes or the host name, a ScopedEnv puts a fixed environment in place until
 * the end of its block.
 */
#include "fsmap/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>

#include "fsmap/default_target.h"
#include "platform/env.h"
#include "vesk/errors.h"

namespace fsmap {
namespace {

using nlohmann::json;

// What another version of the program (or a hand edit) may have written: members this version
// doesn't know, at the job and at the rule level.
const char* const kStoredJobs = R"({
  "0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f": {
    "name": "Documents",
    "propagate_deletes": true,
    "include_folders": [
      {"source_path": "/home/bob/Documents/", "target_path": "/HOST/home/bob/Documents",
       "exclude_masks": ["*.TMP", ""], "compression": {"level": 9}}
    ],
    "exclude_folders": ["/home/bob/Documents/Cache/"],
    "schedule": {"daily": "02:00"},
    "last_run": 1700000000
  },
  "9c0d7a2e-1f3b-4a5c-8d6e-7f8091a2b3c4": {"name": "Empty"}
})";

// What is saved must equal what was loaded plus the defaults, so the expectation starts as a copy
// of the stored data and gains only the members it lacked.
TEST(JobRecordTest, LoadAndSaveKeepUnknownMembers) {
  const json stored = json::parse(kStoredJobs);
  BackupJobs jobs = jobs_from_json(stored);

  const JobRecord& docs = jobs.at("0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f");
  EXPECT_EQ(docs.name, "Documents");
  EXPECT_TRUE(docs.propagate_deletes);
  ASSERT_EQ(docs.include_folders.size(), 1u);
  EXPECT_EQ(docs.include_folders[0].source_path, "/home/bob/Documents/");
  EXPECT_EQ(docs.include_folders[0].target_path, "/HOST/home/bob/Documents");
  EXPECT_EQ(docs.include_folders[0].exclude_masks, (std::vector<std::string>{"*.TMP", ""}));
  EXPECT_EQ(docs.exclude_folders, std::vector<std::string>{"/home/bob/Documents/Cache/"});

  // A missing member reads as the new-job default and is written from then on.
  JobRecord empty;
  // A default record is called "New backup job", so the name has to be set before the two can be
  // equal; everything else rests on the defaults.
  empty.name = "Empty";
  EXPECT_EQ(jobs.at("9c0d7a2e-1f3b-4a5c-8d6e-7f8091a2b3c4"), empty);
  json expected = stored;
  expected["9c0d7a2e-1f3b-4a5c-8d6e-7f8091a2b3c4"] = json::parse(
      R"({"name": "Empty", "propagate_deletes": false, "include_folders": [],
          "exclude_folders": [], "deletion_limit_percent": 50, "deletion_limit_files": 1000})");
  expected["0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f"]["deletion_limit_percent"] = 50;
  expected["0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f"]["deletion_limit_files"] = 1000;
  EXPECT_EQ(jobs_to_json(jobs), expected);

  // Editing known members keeps the unknown ones.
  jobs.at("0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f").include_folders[0].exclude_masks = {"*.BAK"};
  json saved = jobs_to_json(jobs);
  const json& rule = saved["0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f"]["include_folders"][0];
  EXPECT_EQ(rule["exclude_masks"], json::array({"*.BAK"}));
  EXPECT_EQ(rule["compression"], json::parse(R"({"level": 9})"));
  // If saving had lost "schedule", [] on saved would add it as null and the comparison would fail.
  // On the const stored value, [] needs the key to exist.
  EXPECT_EQ(saved["0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f"]["schedule"],
            stored["0b4e5f3c-61f2-4c4e-9a51-1a2b3c4d5e6f"]["schedule"]);
}

TEST(JobRecordTest, NewJobRecord) {
  EXPECT_EQ(json(JobRecord{}), json::parse(R"({"name": "New backup job",
      "propagate_deletes": false, "include_folders": [], "exclude_folders": [],
      "deletion_limit_percent": 50, "deletion_limit_files": 1000})"));
}

// A job has two limits and counts as lifted only when both are off: 100 percent and a null file
// count. With 100 percent alone the default of 1000 files still holds, and with a null count alone
// the default of 50 percent does.
TEST(JobRecordTest, DeletionLimitReadAndWritten) {
  struct Case {
    const char* members;
    int percent;
    // Empty stands for null, no limit by count, which is not the same as a limit of 0.
    std::optional<std::int64_t> files;
    bool lifted;
  };
  const Case cases[] = {
      {R"({})", 50, 1000, false},
      {R"({"deletion_limit_percent": 80})", 80, 1000, false},
      {R"({"deletion_limit_percent": 0, "deletion_limit_files": 0})", 0, 0, false},
      {R"({"deletion_limit_files": 250000})", 50, 250000, false},
      {R"({"deletion_limit_percent": 100})", 100, 1000, false},
      {R"({"deletion_limit_files": null})", 50, std::nullopt, false},
      {R"({"deletion_limit_percent": 100, "deletion_limit_files": null})", 100, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const JobRecord job = json::parse(c.members).get<JobRecord>();
    EXPECT_EQ(job.deletion_limit_percent, c.percent);
    EXPECT_EQ(job.deletion_limit_files, c.files);
    EXPECT_EQ(deletion_limit_lifted(job), c.lifted);
    EXPECT_TRUE(job.extra.empty()) << job.extra.dump();
    const json written = job;
    EXPECT_EQ(written["deletion_limit_percent"], c.percent);
    // No count is written as an explicit null. If the member were left out, it would read back as
    // 1000 and the limit would return.
    EXPECT_EQ(written["deletion_limit_files"], c.files ? json(*c.files) : json(nullptr));
    EXPECT_EQ(written.get<JobRecord>(), job);
  }
  JobRecord lifted;
  lift_deletion_limit(lifted);
  EXPECT_TRUE(deletion_limit_lifted(lifted));
}

// Values of the wrong type are refused, not converted: 1 isn't taken for true, nor 12.5 for 12.
// The error names the innermost member concerned, so a target_path of 7 is reported as
// 'target_path', while a rule that is no record at all is reported under its list,
// 'include_folders'.
TEST(JobRecordTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* record;
    const char* error;
  };
  // The last number is 2^64 - 1: a valid unsigned number in JSON, but beyond the signed 64-bit
  // field it is read into, so a test for "whole and not negative" alone would let it through.
  const Case cases[] = {
      {R"([])", "Invalid backup job member 'backup_jobs': job record expected"},
      {R"({"name": null})", "Invalid backup job member 'name': text expected"},
      {R"({"propagate_deletes": 1})",
       "Invalid backup job member 'propagate_deletes': true or false expected"},
      {R"({"include_folders": {}})",
       "Invalid backup job member 'include_folders': list of rule records expected"},
      {R"({"include_folders": ["/home/"]})",
       "Invalid backup job member 'include_folders': list of rule records expected"},
      {R"({"include_folders": [{"target_path": 7}]})",
       "Invalid backup job member 'target_path': text expected"},
      {R"({"include_folders": [{"exclude_masks": "*.TMP"}]})",
       "Invalid backup job member 'exclude_masks': list of texts expected"},
      {R"({"exclude_folders": ["/a/", 3]})",
       "Invalid backup job member 'exclude_folders': list of texts expected"},
      {R"({"deletion_limit_percent": "50%"})",
       "Invalid backup job member 'deletion_limit_percent': whole number from 0 to 100 expected"},
      {R"({"deletion_limit_percent": 101})",
       "Invalid backup job member 'deletion_limit_percent': whole number from 0 to 100 expected"},
      {R"({"deletion_limit_percent": -1})",
       "Invalid backup job member 'deletion_limit_percent': whole number from 0 to 100 expected"},
      {R"({"deletion_limit_percent": 12.5})",
       "Invalid backup job member 'deletion_limit_percent': whole number from 0 to 100 expected"},
      {R"({"deletion_limit_files": -5})",
       "Invalid backup job member 'deletion_limit_files': whole number from 0 up or null expected"},
      {R"({"deletion_limit_files": true})",
       "Invalid backup job member 'deletion_limit_files': whole number from 0 up or null expected"},
      {R"({"deletion_limit_files": 18446744073709551615})",
       "Invalid backup job member 'deletion_limit_files': whole number from 0 up or null expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    try {
      jobs_from_json(json{{"id", json::parse(c.record)}});
      ADD_FAILURE() << "no error";
    } catch (const vesk::ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_THROW(jobs_from_json(json::array()), vesk::ValueError);
}

// Random bytes from the test, so the version and variant bits show.
class FixedRandomEnv : public platform::EnvWrapper {
 public:
  explicit FixedRandomEnv(unsigned char fill) : EnvWrapper(platform::posix_env()), fill_(fill) {}
  void random_bytes(void* out, size_t size) override { std::memset(out, fill_, size); }

 private:
  unsigned char fill_;
};

// Folding maps one letter to one letter, so "ß" doesn't match "SS". The whole name has to match,
// and the optional third argument is the id of a job to leave out of the search.
TEST(FindJobTest, NamesCompareIgnoringCase) {
  BackupJobs jobs;
  jobs["id-1"].name = "Weekly";
  jobs["id-2"].name = "Nightly";
  jobs["id-3"].name = "Grüße";
  EXPECT_EQ(find_job(jobs, "nightly")->name, "Nightly");
  EXPECT_EQ(find_job(jobs, "NIGHTLY")->name, "Nightly");
  EXPECT_EQ(find_job(jobs, "Weekly")->name, "Weekly");
  EXPECT_FALSE(find_job(jobs, "GRÜSSE").has_value()) << "letters fold one to one";
  EXPECT_EQ(find_job(jobs, "grüße")->name, "Grüße");
  EXPECT_FALSE(find_job(jobs, "Night").has_value());
  EXPECT_FALSE(find_job(jobs, "").has_value());
  // A job being renamed doesn't collide with itself.
  EXPECT_FALSE(find_job(jobs, "nightly", "id-2").has_value());
  EXPECT_EQ(find_job(jobs, "nightly", "id-1")->name, "Nightly");
}

// The two fills show the fixed bits from both sides. The version digit is 4 either way; the
// variant sets the top two bits of its digit to binary 10, which gives b from 0xFF and 8 from
// 0x00. The other digits are the random bytes unchanged.
TEST(JobIdTest, RandomVersion4Uuid) {
  {
    // Declared before the ScopedEnv that uses it, so it is destroyed after it.
    FixedRandomEnv env(0xFF);
    platform::ScopedEnv scoped(env);
    EXPECT_EQ(new_job_id(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  }
  {
    FixedRandomEnv env(0x00);
    platform::ScopedEnv scoped(env);
    EXPECT_EQ(new_job_id(), "00000000-0000-4000-8000-000000000000");
  }
  // Both scopes have ended, so the fixed bytes are gone; with them all hundred ids would be equal.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(new_job_id());
  EXPECT_EQ(ids.size(), 100u);
}

// Fixes the host name, so the expected targets are the same on every machine.
class HostEnv : public platform::EnvWrapper {
 public:
  HostEnv() : EnvWrapper(platform::posix_env()) {}
  std::string hostname() override { return "HOST"; }
};

TEST(DefaultTargetTest, HostNameThenTheFoldersSegments) {
  HostEnv env;
  platform::ScopedEnv scoped(env);
  struct Case {
    const char* source;
    const char* target;
  };
  // A trailing slash makes no difference, spaces and non-ASCII bytes pass unchanged, and "/" has
  // no segments, which leaves the host name alone.
  const Case cases[] = {
      {"/home/bob/Documents/", "/HOST/home/bob/Documents"},
      {"/home/bob/Documents", "/HOST/home/bob/Documents"},
      {"/media/usb/Photos 2020/", "/HOST/media/usb/Photos 2020"},
      {"/home/bob/\xC3\xA9t\xC3\xA9/", "/HOST/home/bob/\xC3\xA9t\xC3\xA9"},
      {"/", "/HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(default_target_path(c.source), c.target);
  }
  EXPECT_EQ(new_rule("/home/bob/"), (RuleRecord{"/home/bob/", "/HOST/home/bob", {}}));
  // A relative source has no default target, and ".." is refused instead of being resolved to
  // /etc.
  EXPECT_THROW(default_target_path("home/bob/"), vesk::ValueError);
  EXPECT_THROW(default_target_path("/home/../etc/"), vesk::ValueError);
}

}  // namespace
}  // namespace fsmap
