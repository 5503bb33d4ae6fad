#include "boot/job_mode.h"

#include <exception>

#include "vesk/excepthook/excepthook.h"
#include "vesk/fs/base.h"
#include "vesk/log/log.h"

namespace boot {

namespace {

const vesk::log::Logger& main_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

// The id of the job that find_job() finds for `name`: the first in id order whose name matches.
std::string job_id_of(const fsmap::BackupJobs& jobs, const std::string& name) {
  for (const auto& [id, job] : jobs) {
    if (fsmap::find_job(fsmap::BackupJobs{{id, job}}, name)) return id;
  }
  return {};
}

void tell_run_end(const RunEnded& callback, const std::string& job_id,
                  const planning::TransferResult& result) {
  if (!callback) return;
  try {
    callback(job_id, result);
  } catch (const std::exception& e) {
    main_log().warning("The run of the job could not be recorded: %s", std::string(e.what()));
  }
}

}  // namespace

bool JobMode::start(const fsmap::BackupJobs& jobs, const std::string& name, JobRunner runner,
                    std::shared_ptr<vesk::async::ELoop> loop, double autostop_delay) {
  std::optional<fsmap::JobRecord> job = fsmap::find_job(jobs, name);
  if (!job) {
    main_log().error("Job named %r was not found", name);
    return false;
  }
  main_log().info("Running backup job %r", job->name);
  if (!runner) {
    main_log().error("This build can't run backup jobs");
    return false;
  }
  std::shared_ptr<Shared> shared = shared_;
  const std::string job_id = job_id_of(jobs, name);
  RunEnded run_ended = run_ended_;
  // The calls below live in the loop's queue and in the runner: they hold the loop weakly.
  std::weak_ptr<vesk::async::ELoop> weak_loop = loop;
  RunDone done = [shared, weak_loop, autostop_delay, job_id,
                  run_ended](const planning::TransferResult& result) {
    if (shared->reported.exchange(true)) return;
    shared->complete.store(result.complete());
    tell_run_end(run_ended, job_id, result);
    // Timers are set on the loop's own thread; the end of a run may be reported from any.
    if (auto loop = weak_loop.lock()) {
      loop->call_later(0, [weak_loop, autostop_delay] {
        if (auto loop = weak_loop.lock()) {
          loop->call_later(autostop_delay, [weak_loop] {
            if (auto loop = weak_loop.lock()) loop->exit_main_loop();
          });
        }
      });
    }
  };
  loop->call_later(0, [shared, weak_loop, runner = std::move(runner), job = std::move(*job), done,
                       job_id, run_ended] {
    try {
      runner(job, done);
    } catch (...) {
      vesk::excepthook::handle_uncaught(std::current_exception());
      if (!shared->reported.exchange(true)) {
        planning::TransferResult failed;
        failed.outcome = planning::TransferOutcome::kFailed;
        failed.error = std::current_exception();
        tell_run_end(run_ended, job_id, failed);
        if (auto loop = weak_loop.lock()) loop->exit_main_loop();
      }
    }
  });
  return true;
}

int JobMode::exit_status() const {
  return shared_->reported.load() && shared_->complete.load() ? 0 : 1;
}

}  // namespace boot
