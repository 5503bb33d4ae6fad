#include "backup_logic/job_run.h"

#include "backup_logic/run_backup.h"
#include "platform/env.h"
#include "vesk/errors.h"

namespace backup_logic {

namespace {

// How long the end of a run waits for its records to be written (left to us: far beyond what a
// save takes).
constexpr double kSaveWait = 120;

// A file beside the file database that stands while a run of this program may have stored
// objects the database hasn't recorded yet: made before a run starts, removed once the run has
// ended and its records are saved. Found at the start of a run, it means one did not end (the
// process was killed, the computer stopped). None for a database that lives in memory.
class UnfinishedRunMark {
 public:
  explicit UnfinishedRunMark(const filedb::TargetStack& target) {
    const std::string& db = target.hashing->filedb()->db().engine()->file_name();
    if (!db.empty() && db != ":memory:") path_ = db + "-unfinished-run";
  }

  // Whether a mark was there; makes it.
  bool set() {
    if (path_.empty()) return false;
    platform::Env& env = platform::Env::get();
    const bool found = env.stat(path_, false).has_value();
    platform::OpenOptions options;
    options.write = true;
    options.create = true;
    options.mode = 0600;
    env.open(path_, options)->close();
    return found;
  }

  void clear() {
    if (path_.empty()) return;
    try {
      platform::Env::get().unlink(path_);
    } catch (const vesk::Error& e) {
      plan_backup_log().warning("Could not remove %s: %s", path_, e.message());
    }
  }

 private:
  std::string path_;
};

// Shows the transfer through another front end and, once that has shown the outcome, reports
// the result. Called one call at a time by the transfer.
class ReportingFrontEnd : public planning::TransferFrontEnd {
 public:
  ReportingFrontEnd(std::shared_ptr<planning::TransferFrontEnd> inner, JobRunDone done,
                    filedb::TargetStack target, UnfinishedRunMark mark)
      : inner_(std::move(inner)),
        done_(std::move(done)),
        target_(std::move(target)),
        mark_(std::move(mark)) {}

  void start(const std::string& title) override { inner_->start(title); }
  void update(const planning::ProgressSnapshot& snapshot) override { inner_->update(snapshot); }
  bool cancel_requested() override { return inner_->cancel_requested(); }

  void finish(const planning::TransferResult& result,
              const planning::ProgressSnapshot& snapshot) override {
    // The run has ended: once its records are saved, nothing it stored is unknown to them.
    try {
      filedb::FileDb& db = target_.hashing->filedb()->db();
      db.save();
      // A save that doesn't end in time leaves the mark: the next run checks, which is only slower.
      if (db.drain(kSaveWait)) mark_.clear();
    } catch (const vesk::Error& e) {
      plan_backup_log().warning("The file database could not be saved: %s", e.message());
    }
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
  filedb::TargetStack target_;
  UnfinishedRunMark mark_;
};

}  // namespace

std::shared_ptr<planning::Transfer> start_job_run(
    const fsmap::JobRecord& job, filedb::TargetStack target,
    std::shared_ptr<planning::TransferFrontEnd> front_end, JobRunDone done,
    ConfirmDeletions confirm) {
  if (!target) throw vesk::ValueError("No bucket is set (brenvik config set bucket NAME)");
  if (!front_end) throw vesk::ValueError("A backup run needs a front end");
  UnfinishedRunMark mark(target);
  std::shared_ptr<RunBackupAction> action = RunBackupAction::create(job, target);
  action->set_confirm_deletions(std::move(confirm));
  action->set_check_records_first(mark.set());
  return action->run(std::make_shared<ReportingFrontEnd>(std::move(front_end), std::move(done),
                                                         std::move(target), std::move(mark)));
}

}  // namespace backup_logic
