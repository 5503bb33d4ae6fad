// Backup jobs and their rules as the configuration stores them: "config.json" holds, under
// "backup_jobs", a JSON object from job id to job record.
//
//   {"name": "Documents", "propagate_deletes": false,
//    "include_folders": [{"source_path": "/home/bob/Documents/",
//                         "target_path": "/HOST/home/bob/Documents",
//                         "exclude_masks": ["*.TMP"]}],
//    "exclude_folders": ["/home/bob/Documents/Cache/"],
//    "deletion_limit_percent": 50, "deletion_limit_files": 1000}
//
// Local paths are those of the local disk (localfs): absolute, "/"-separated, a folder's path
// ending with "/". A target path is "/" followed by segments joined by "/".
//
// The configuration file is shared with other versions of the program and with hand edits, so a
// member this version doesn't know is kept in `extra` and written back as it was read. Reading
// is lenient about what is missing (a missing member takes the new-job default) and strict about
// what is malformed (ValueError naming the member), so a damaged record is reported instead of
// silently turning into an empty job.
//
// The deletion limit guards a backup against a run over a wrong or emptied source folder (a disk
// that is not mounted, a mistyped path): a run of a job with propagate_deletes that would delete
// more than "deletion_limit_percent" percent of the job's stored files, or more than
// "deletion_limit_files" of them, deletes none (backup_logic/deletion_limit.h).
// - "deletion_limit_percent": a whole number from 0 to 100, default 50; 100 lifts the share limit
//   (a run can't delete more than all), 0 lets no deletion through without a question.
// - "deletion_limit_files": a whole number from 0 up, or null, default 1000; null lifts the count
//   limit.
//
// Plain values: no locking, no sharing.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fsmap {

// One element of a job's `include_folders`: what is backed up and where it goes.
struct RuleRecord {
  std::string source_path;                 // local folder, normally ending with "/"
  std::string target_path;                 // "/" + segments; the folder's place in the target
  std::vector<std::string> exclude_masks;  // wildcard masks of names left out below source_path
  nlohmann::json extra = nlohmann::json::object();  // members of other names, kept as read

  bool operator==(const RuleRecord&) const = default;
};

inline constexpr const char* kNewJobName = "New backup job";

// The deletion limit of a new job (see the top of this file). The share alone lets a big backup
// lose thousands of files in one run, so a fixed count caps it as well; 1000 files is far more than
// a day's tidying-up and far less than a whole backup of any size worth guarding.
inline constexpr int kDefaultDeletionLimitPercent = 50;
inline constexpr std::int64_t kDefaultDeletionLimitFiles = 1000;
// A share limit of 100 percent holds nothing back.
inline constexpr int kNoDeletionLimitPercent = 100;

// A backup job; a default-constructed record is the record of a new job.
struct JobRecord {
  std::string name = kNewJobName;
  bool propagate_deletes = false;
  std::vector<RuleRecord> include_folders;
  std::vector<std::string> exclude_folders;  // exact local folder paths (ending with "/")
  int deletion_limit_percent = kDefaultDeletionLimitPercent;  // 0..100; 100: no share limit
  std::optional<std::int64_t> deletion_limit_files = kDefaultDeletionLimitFiles;  // none: no cap
  nlohmann::json extra = nlohmann::json::object();

  bool operator==(const JobRecord&) const = default;
};

// Whether the job's runs may delete any share and any number of its stored files.
bool deletion_limit_lifted(const JobRecord& job);
// Lifts both parts of the deletion limit.
void lift_deletion_limit(JobRecord& job);

// Job id -> job record, the value of "backup_jobs".
using BackupJobs = std::map<std::string, JobRecord>;

// JSON conversion (also found by nlohmann::json through argument-dependent lookup). Reading
// raises vesk::ValueError "Invalid backup job member %r: %s" (member, what was expected) for a
// record that is not an object or a member of the wrong type; missing members take the defaults.
void to_json(nlohmann::json& out, const RuleRecord& rule);
void from_json(const nlohmann::json& in, RuleRecord& rule);
void to_json(nlohmann::json& out, const JobRecord& job);
void from_json(const nlohmann::json& in, JobRecord& job);

// The value of "backup_jobs" and back; ValueError as above, also when `in` is not an object.
BackupJobs jobs_from_json(const nlohmann::json& in);
nlohmann::json jobs_to_json(const BackupJobs& jobs);

// The first job whose name equals `name` ignoring the case of letters (jobs are taken in the order
// of their ids), or none. Job names are looked up this way everywhere, so two jobs whose names
// differ only in case can't both be reached. The job `except_id` (one being renamed) is left out.
std::optional<JobRecord> find_job(const BackupJobs& jobs, const std::string& name,
                                  const std::string& except_id = {});

// A fresh job id: a random version-4 UUID in its 36-character lower-case text form, from
// platform::Env::random_bytes.
std::string new_job_id();

// The rule as error texts show it: {'source_path': '/a/', 'target_path': '/H/a',
// 'exclude_masks': ['*.TMP']}.
std::string rule_repr(const RuleRecord& rule);

}  // namespace fsmap
