#include "backup_logic/job_run.h"

#include "backup_logic/run_backup.h"
#include "planning/terminal_front_end.h"
#include "vesk/errors.h"

namespace backup_logic {

namespace {

// Shows the transfer through another front end and, once that has shown the outcome, reports
// the run's result. Called one call at a time by the transfer.
class ReportingFrontEnd : public planning::TransferFrontEnd {
 public:
  ReportingFrontEnd(std::shared_ptr<planning::TransferFrontEnd> inner,
                    std::shared_ptr<RunBackupAction> action, JobRunDone done)
      : inner_(std::move(inner)), action_(std::move(action)), done_(std::move(done)) {}

  void start(const std::string& title) override { inner_->start(title); }
  void update(const planning::ProgressSnapshot& snapshot) override { inner_->update(snapshot); }
  bool cancel_requested() override { return inner_->cancel_requested(); }

  void finish(const planning::TransferResult& result,
              const planning::ProgressSnapshot& snapshot) override {
    JobRunResult run{result, action_->skipped()};
    action_.reset();
    if (run.skipped > 0 && result.outcome == planning::TransferOutcome::kSucceeded) {
      plan_backup_log().warning("%d file(s) could not be backed up; they are tried again next run",
                                run.skipped);
    }
    try {
      inner_->finish(result, snapshot);
    } catch (...) {
      report(run);  // the outcome counts more than its display
      throw;
    }
    report(run);
  }

 private:
  void report(const JobRunResult& run) {
    JobRunDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(run);
  }

  std::shared_ptr<planning::TransferFrontEnd> inner_;
  std::shared_ptr<RunBackupAction> action_;
  JobRunDone done_;
};

}  // namespace

std::shared_ptr<planning::Transfer> start_job_run(
    const fsmap::JobRecord& job, vesk::fs::FsPtr target_fs, JobRunDone done,
    std::shared_ptr<planning::TransferFrontEnd> front_end) {
  if (!target_fs) throw vesk::ValueError("No bucket is set (brenvik config set bucket NAME)");
  std::shared_ptr<RunBackupAction> action = RunBackupAction::create(job, std::move(target_fs));
  if (!front_end) front_end = std::make_shared<planning::TerminalFrontEnd>();
  auto reporting =
      std::make_shared<ReportingFrontEnd>(std::move(front_end), action, std::move(done));
  return action->run(std::move(reporting));
}

}  // namespace backup_logic
