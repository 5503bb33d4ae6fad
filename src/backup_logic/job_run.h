// A backup run started to run one job and report its end (job mode: the program was started by
// the scheduler or by hand to back up one job, and ends after the run).
//
//   start_job_run(job, target, front_end, [](const planning::TransferResult& result) {
//     exit_with(result.complete() ? 0 : 1);
//   });
//
// Thread-safety: start_job_run may be called from any thread; `done` is called once, on the
// transfer's polling thread, after the front end has shown the outcome.
#pragma once

#include <functional>
#include <memory>

#include "backup_logic/deletion_limit.h"
#include "filedb/target_stack.h"
#include "fsmap/rules.h"
#include "planning/transfer.h"

namespace backup_logic {

using JobRunDone = std::function<void(const planning::TransferResult&)>;

// Starts the backup run of `job` to `target` (the configured target stack: ValueError "No bucket
// is set" when empty), shown by `front_end`, and returns the transfer. The run's errors end the
// transfer and reach `done` as a failed result; an error building the run (a duplicate rule
// target) is raised here and `done` is not called. A run that skipped files ends with a warning
// on "plan_backup" that says how many. `confirm` is asked when the run's deletions go beyond the
// job's limit (deletion_limit.h); without it they are held back.
// While the run goes on, a file "<database file>-unfinished-run" stands beside the file database;
// it goes once the run has ended and its records are saved. A run that finds it (the last one was
// killed: objects it stored may have no record, and their deletion would never be planned) first
// brings the records in line with listings of the target (RunBackupAction::set_check_records_first).
std::shared_ptr<planning::Transfer> start_job_run(
    const fsmap::JobRecord& job, filedb::TargetStack target,
    std::shared_ptr<planning::TransferFrontEnd> front_end, JobRunDone done,
    ConfirmDeletions confirm = {});

}  // namespace backup_logic
