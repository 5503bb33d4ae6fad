// Backup jobs and their rules as the configuration stores them: "config.json" holds, under
// "backup_jobs", a JSON object from job id to job record.
//
//   {"name": "Documents", "propagate_deletes": false,
//    "include_folders": [{"source_path": "/home/bob/Documents/",
//                         "target_path": "/HOST/home/bob/Documents",
//                         "exclude_masks": ["*.TMP"]}],
//    "exclude_folders": ["/home/bob/Documents/Cache/"]}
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
// Plain values: no locking, no sharing.
#pragma once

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

// A backup job; a default-constructed record is the record of a new job.
struct JobRecord {
  std::string name = kNewJobName;
  bool propagate_deletes = false;
  std::vector<RuleRecord> include_folders;
  std::vector<std::string> exclude_folders;  // exact local folder paths (ending with "/")
  nlohmann::json extra = nlohmann::json::object();

  bool operator==(const JobRecord&) const = default;
};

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
