// Job mode: the program was started to run one backup job (normally by the scheduler) and ends
// by itself after the run, with an exit status that tells a good run from a failed one. No
// window opens and no application password is asked.
//
// The backup run itself plugs in as a JobRunner. Job mode finds the job, starts the runner from
// inside the event loop and, once the runner reports the end of the run (from any thread), asks
// the loop through the ELoop service to end `autostop_delay` seconds later, whatever the outcome.
//
// Thread-safety: start() runs on the main thread before the loop; the completion callback handed
// to the runner may be called from any thread (only its first call counts); exit_status() is read
// after the loop has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "fsmap/rules.h"
#include "planning/transfer.h"
#include "vesk/async/eloop.h"

namespace boot {

// Called by the runner once the run has ended, with the transfer's outcome.
using RunDone = std::function<void(const planning::TransferResult&)>;
// Starts the backup run of `job` and returns; calls `done` when the run has ended. Called on the
// main thread from inside the event loop. An error escaping the call counts as a failed run that
// never started (the loop then ends at once).
using JobRunner = std::function<void(const fsmap::JobRecord& job, RunDone done)>;

// Seconds between the end of a scheduled run and the end of the application, when the run shows
// a progress window that the user may want to read.
inline constexpr double kAutostopDelay = 5.0;

// Told how a run ended, with the id of the job that ran (to record its last run). Called once per
// run, on the thread that reported the end; a run whose start failed counts as failed.
using RunEnded = std::function<void(const std::string& job_id, const planning::TransferResult&)>;

class JobMode {
 public:
  // Finds the job named `name`. Not found: logs "Job named %r was not found" at error level on
  // "main" and answers false. Found: logs "Running backup job %r" (the job's name); without a
  // runner then logs that this build can't run backups and answers false, else posts the run's
  // start into `loop` and answers true.
  bool start(const fsmap::BackupJobs& jobs, const std::string& name, JobRunner runner,
             std::shared_ptr<vesk::async::ELoop> loop, double autostop_delay = kAutostopDelay);

  // Installs the callback told of the end of the run; call before start(). An error escaping it
  // is logged and changes nothing else.
  void on_run_end(RunEnded callback) { run_ended_ = std::move(callback); }

  // 0 after a complete run; 1 after a failed, cancelled or incomplete run (files skipped), a job
  // that was not found or a run that never reported its end.
  int exit_status() const;

 private:
  struct Shared {
    std::atomic<bool> reported{false};
    std::atomic<bool> complete{false};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  RunEnded run_ended_;
};

}  // namespace boot
