#include "backup_logic/job_run.h"

#include "backup_logic/run_backup.h"
#include "vesk/errors.h"

namespace backup_logic {

namespace {

// Shows the transfer through another front end and, once that has shown the outcome, reports
// the result. Called one call at a time by the transfer.
class ReportingFrontEnd : public planning::TransferFrontEnd {
 public:
  ReportingFrontEnd(std::shared_ptr<planning::TransferFrontEnd> inner, JobRunDone done)
      : inner_(std::move(inner)), done_(std::move(done)) {}

  void start(const std::string& title) override { inner_->start(title); }
  void update(const planning::ProgressSnapshot& snapshot) override { inner_->update(snapshot); }
  bool cancel_requested() override { return inner_->cancel_requested(); }

  void finish(const planning::TransferResult& result,
              const planning::ProgressSnapshot& snapshot) override {
    if (result.outcome == planning::TransferOutcome::kIncomplete && result.skipped > 0) {
      plan_backup_log().warning("%d file(s) could not be backed up; they are tried again next run",
                                result.skipped);
    }
    try {
      inner_->finish(result, snapshot);
    } catch (...) {
      report(result);  // the outcome counts more than its display
      throw;
    }
    report(result);
  }

 private:
  void report(const planning::TransferResult& result) {
    JobRunDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(result);
  }

  std::shared_ptr<planning::TransferFrontEnd> inner_;
  JobRunDone done_;
};

}  // namespace

std::shared_ptr<planning::Transfer> start_job_run(
    const fsmap::JobRecord& job, filedb::TargetStack target,
    std::shared_ptr<planning::TransferFrontEnd> front_end, JobRunDone done,
    ConfirmDeletions confirm) {
  if (!target) throw vesk::ValueError("No bucket is set (brenvik config set bucket NAME)");
  if (!front_end) throw vesk::ValueError("A backup run needs a front end");
  std::shared_ptr<RunBackupAction> action = RunBackupAction::create(job, std::move(target));
  action->set_confirm_deletions(std::move(confirm));
  return action->run(std::make_shared<ReportingFrontEnd>(std::move(front_end), std::move(done)));
}

}  // namespace backup_logic
