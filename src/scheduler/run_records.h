// The last run of each job, as job mode records it: when it ended and how. Kept in "runs.json"
// in the settings folder (owner-only, replaced atomically), an object keyed by job id:
//   {"<job id>": {"time": 1765900800, "outcome": "succeeded"}}
// The scheduler can't tell how a run went (cron not even when), so the job list and the
// schedule text read it from here.
//
// Safe for use from one process at a time per settings folder; two job runs ending at the same
// moment each replace the file whole (the last one wins; a lost record only hides one run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "planning/transfer.h"

namespace scheduler {

enum class RunOutcome { kSucceeded, kIncomplete, kFailed, kCancelled };

// "succeeded", "incomplete", "failed", "cancelled".
std::string outcome_name(RunOutcome outcome);

struct RunRecord {
  std::int64_t time = 0;  // seconds since the epoch
  RunOutcome outcome = RunOutcome::kSucceeded;
  bool operator==(const RunRecord&) const = default;
};

// A run that ends now with the transfer's outcome.
RunRecord run_record_of(const planning::TransferResult& result);

inline constexpr const char* kRunsFile = "runs.json";

// Records the run of `job_id`, replacing its earlier record. A file that can't be read as runs
// (damaged) is started afresh. IOError when the file can't be written.
void record_run(const std::string& settings_folder, const std::string& job_id,
                const RunRecord& run);
// The recorded last run of `job_id`; nullopt when none (also for a missing or damaged file).
std::optional<RunRecord> last_run(const std::string& settings_folder, const std::string& job_id);
// Forgets the record of a deleted job.
void forget_runs(const std::string& settings_folder, const std::string& job_id);

}  // namespace scheduler
