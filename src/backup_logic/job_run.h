// A backup run in job mode (no window: the program was started to run one job, normally by the
// scheduler): the run shows its progress on the terminal and reports its outcome once, so that
// the application entry can end with an exit status that tells a good run from a bad one.
//
//   start_job_run(job, target_fs, [](const JobRunResult& result) { exit_with(result.good()); });
//
// The application entry plugs the run in with one line (boot/entry.cpp):
//
//   hooks.run_job = backup_logic::job_runner<RunOutcome>([] { return appstate::target_fs().get();
//   });
//
// Thread-safety: start_job_run may be called from any thread; `done` is called once, on the
// transfer's polling thread, after the front end has shown the outcome.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fsmap/rules.h"
#include "planning/transfer.h"
#include "vesk/fs/base.h"

namespace backup_logic {

struct JobRunResult {
  planning::TransferResult transfer;
  // Files, and folders that could not be listed, left out because they could not be read or
  // stored; they are tried again next run.
  int skipped = 0;

  // A run is good when it finished and backed up every file it meant to. A run that had to skip
  // files did not produce the backup the user asked for, so it is not reported as a success.
  bool good() const {
    return transfer.outcome == planning::TransferOutcome::kSucceeded && skipped == 0;
  }
  bool cancelled() const { return transfer.outcome == planning::TransferOutcome::kCancelled; }
};

using JobRunDone = std::function<void(const JobRunResult&)>;

// Starts the backup run of `job` to `target_fs` (the configured target: ValueError "No bucket is
// set" when null) with `front_end` (null: a planning::TerminalFrontEnd) and returns the transfer.
// The run's errors end the transfer and reach `done` as a failed result; an error building the
// run (a duplicate rule target) is raised here and `done` is not called. A run that skipped files
// ends with a warning on "plan_backup" that says how many.
std::shared_ptr<planning::Transfer> start_job_run(
    const fsmap::JobRecord& job, vesk::fs::FsPtr target_fs, JobRunDone done,
    std::shared_ptr<planning::TransferFrontEnd> front_end = nullptr);

// A runner in the shape job mode asks for: a function of the job and a completion callback that
// takes an outcome enumeration with the values kSucceeded, kFailed and kCancelled. `target_fs` is
// asked for the configured target file system when the run starts (on the caller's thread).
template <typename Outcome>
auto job_runner(std::function<vesk::fs::FsPtr()> target_fs) {
  return [target_fs = std::move(target_fs)](const fsmap::JobRecord& job,
                                            std::function<void(Outcome)> done) {
    start_job_run(job, target_fs(), [done = std::move(done)](const JobRunResult& result) {
      done(result.good()        ? Outcome::kSucceeded
           : result.cancelled() ? Outcome::kCancelled
                                : Outcome::kFailed);
    });
  };
}

}  // namespace backup_logic
