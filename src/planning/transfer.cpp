#include "planning/transfer.h"

#include <algorithm>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/report/report.h"
#include "vesk/threads/detail/wait.h"

namespace planning {

namespace {

TransferResult classify(std::exception_ptr error, const PlanProcess& process) {
  TransferResult result;
  result.status = process.status();
  result.skipped = process.skipped();
  result.skips = process.skips();
  result.left_out = process.left_out();
  result.held_back = process.held_back();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const vesk::ProcessCancelled&) {
      result.outcome = TransferOutcome::kCancelled;
      return result;
    } catch (...) {
      result.outcome = TransferOutcome::kFailed;
      result.error = error;
      return result;
    }
  }
  const bool all_done = result.skipped == 0 && result.held_back.empty();
  result.outcome = process.cancelled() ? TransferOutcome::kCancelled
                   : all_done          ? TransferOutcome::kSucceeded
                                       : TransferOutcome::kIncomplete;
  return result;
}

}  // namespace

Transfer::Transfer(Private, std::string title, PreparePlan prepare_plan,
                   std::shared_ptr<TransferFrontEnd> front_end, const TransferOptions& options)
    : title_(std::move(title)),
      prepare_plan_(std::move(prepare_plan)),
      front_end_(std::move(front_end)),
      own_poller_(options.poll_thread),
      process_(std::make_shared<PlanProcess>(options.status)),
      plan_(std::make_unique<Plan>(process_)) {
  if (!front_end_) throw vesk::ValueError("A transfer needs a front end");
  if (!prepare_plan_) throw vesk::ValueError("A transfer needs a planner");
}

void Transfer::start(const TransferOptions& options) {
  front_end_->start(title_);
  std::shared_ptr<Transfer> self = shared_from_this();
  worker_ = vesk::threads::Thread::create([self] { self->run(); }, "transfer");
  if (options.state) worker_->set_state(options.state->clone());
  if (own_poller_) {
    poller_ = vesk::threads::Thread::create([self] { self->pump(); }, "transfer-progress");
  }
  worker_->start_daemon();
  if (poller_) poller_->start_daemon();
}

// The worker's part, inside its own copy of the report callbacks. Returns the error that ended
// the transfer (null: none) after leaving the process.
std::exception_ptr Transfer::plan_and_execute() {
  std::exception_ptr error;
  try {
    vesk::report::Report::Fork fork;
    process_->enter();
    try {
      PreparePlan prepare = std::move(prepare_plan_);
      prepare(*plan_);
      plan_->finish_planning();
      plan_->execute();
    }
    VESK_PASS_FORCED_UNWIND
    catch (...) {
      error = std::current_exception();
    }
    plan_->finish_planning();
    process_->leave(error);
  }
  VESK_PASS_FORCED_UNWIND
  catch (...) {
    // The fork, the start or on_done failed. Without an earlier error this one is the outcome:
    // a transfer whose end could not be completed must not count as a success.
    if (error) {
      vesk::excepthook::handle_uncaught(std::current_exception());
    } else {
      error = std::current_exception();
    }
  }
  return error;
}

void Transfer::run() {
  std::exception_ptr error = plan_and_execute();
  TransferResult result = classify(error, *process_);
  // Reported before the outcome is published, so that a job run waiting for the outcome can't
  // end the program before the error has been shown or logged.
  if (result.outcome == TransferOutcome::kFailed) vesk::excepthook::handle_uncaught(error);
  result_ = std::move(result);
  ended_.set();
  if (!own_poller_) settled_.set();
}

bool Transfer::poll() {
  std::lock_guard lock(poll_mutex_);
  if (reported_) return false;
  if (front_end_->cancel_requested()) process_->cancel();
  const bool ended = ended_.is_set();
  const ProgressSnapshot snapshot = process_->upd_progress();
  if (!ended) {
    front_end_->update(snapshot);
    return true;
  }
  reported_ = true;
  front_end_->finish(*result_, snapshot);
  return false;
}

void Transfer::pump() {
  try {
    while (poll()) ended_.wait(kUpdateInterval);
  }
  VESK_PASS_FORCED_UNWIND
  catch (...) {
    // A failing front end stops showing progress; the transfer itself goes on to its end.
    vesk::excepthook::handle_uncaught(std::current_exception());
    ended_.wait();
  }
  settled_.set();
}

std::optional<TransferResult> Transfer::wait(vesk::threads::Seconds timeout) const {
  if (!settled_.wait(timeout)) return std::nullopt;
  return result_;
}

bool Transfer::join(vesk::threads::Seconds timeout) const {
  platform::Env& env = platform::Env::get();
  const double deadline = timeout ? env.monotonic() + *timeout : 0;
  auto left = [&]() -> vesk::threads::Seconds {
    if (!timeout) return std::nullopt;
    return std::max(deadline - env.monotonic(), 0.0);
  };
  if (!worker_->join(left())) return false;
  return !poller_ || poller_->join(left());
}

std::shared_ptr<Transfer> run_transfer(std::shared_ptr<TransferFrontEnd> front_end,
                                       const std::string& title, PreparePlan prepare_plan,
                                       TransferOptions options) {
  auto transfer = std::make_shared<Transfer>(Transfer::Private{}, title, std::move(prepare_plan),
                                             std::move(front_end), options);
  transfer->start(options);
  return transfer;
}

}  // namespace planning
