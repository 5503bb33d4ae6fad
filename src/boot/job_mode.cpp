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
  // The calls below live in the loop's queue and in the runner: they hold the loop weakly.
  std::weak_ptr<vesk::async::ELoop> weak_loop = loop;
  RunDone done = [shared, weak_loop, autostop_delay](const planning::TransferResult& result) {
    if (shared->reported.exchange(true)) return;
    shared->complete.store(result.complete());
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
  loop->call_later(0, [shared, weak_loop, runner = std::move(runner), job = std::move(*job), done] {
    try {
      runner(job, done);
    } catch (...) {
      vesk::excepthook::handle_uncaught(std::current_exception());
      if (!shared->reported.exchange(true)) {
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
