// Running a transfer: a worker thread plans and executes, a front end shows the progress.
//
//   auto transfer = run_transfer(std::make_shared<TerminalFrontEnd>(), "Backup job: Docs",
//                                [&](Plan& plan) { plan.copy(source, target); });
//   TransferResult result = *transfer->wait();     // job mode: wait for the end
//
// The worker runs as a daemon vesk::threads::Thread in a fresh frozen clone of the caller's
// current state (the configured state the transfer was started with; a later change of the
// settings doesn't reach it) and inside a Report::Fork, so the progress callbacks it registers
// stay its own. It enters the process, runs the planner, executes the plan and leaves the
// process; an error other than a cancel also goes to the uncaught-error handling, which shows or
// logs it.
//
// The front end never hears from the worker. It is polled: Transfer::poll() reads a snapshot of
// the counters (vesk::dirty: an idle counter costs no lock) and hands it to update(); once the
// worker has ended, the last poll hands the outcome to finish(). Who polls is the caller's choice:
// run_transfer's own poll thread (every kUpdateInterval; job mode) or the caller's timer (the GUI
// calls poll() from a 200 ms timer on its own thread, so the window is only touched there).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "planning/plan.h"
#include "planning/process.h"
#include "vesk/context/state.h"
#include "vesk/threads/locks.h"
#include "vesk/threads/thread.h"

namespace planning {

// Seconds between two polls of the front end.
inline constexpr double kUpdateInterval = 0.2;

// How a transfer ended. kIncomplete: it ran to its end without an error, but skipped items
// (files that could not be read or stored, folders that could not be listed) or held work back
// (PlanProcess::hold_back): what the user asked for was not all done, so it is never reported as
// a success.
enum class TransferOutcome { kSucceeded, kIncomplete, kCancelled, kFailed };

// The outcome of a transfer, from the engine to whoever started it (job mode, a command, a
// window).
struct TransferResult {
  TransferOutcome outcome = TransferOutcome::kSucceeded;
  // The final status: "Finished successfully", "Finished, 3 items skipped", the error's text, or
  // the last activity of a cancelled transfer.
  std::string status;
  // kFailed: the error that ended the transfer.
  std::exception_ptr error;
  // Items left out, and the first kSkipsKept of them with their reasons.
  std::int64_t skipped = 0;
  std::vector<Skip> skips;
  // Entries left out on purpose (PlanProcess::leave_out); they don't make a transfer incomplete.
  std::int64_t left_out = 0;
  // What was held back and why (PlanProcess::hold_back), or "".
  std::string held_back;

  // Everything asked for was done.
  bool complete() const { return outcome == TransferOutcome::kSucceeded; }
};

// What shows a transfer to the user. Calls come one at a time (the transfer serialises them):
// start() on the thread of run_transfer, the others on the polling thread.
class TransferFrontEnd {
 public:
  virtual ~TransferFrontEnd() = default;
  // Once, before the worker starts.
  virtual void start(const std::string& title) = 0;
  // At each poll while the transfer runs.
  virtual void update(const ProgressSnapshot& snapshot) = 0;
  // Once, at the first poll after the end, with the outcome and the final snapshot.
  virtual void finish(const TransferResult& result, const ProgressSnapshot& snapshot) = 0;
  // Asked at each poll: true once the user has confirmed a cancel.
  virtual bool cancel_requested() = 0;
};

using PreparePlan = std::function<void(Plan&)>;

struct TransferOptions {
  // The state the worker runs in a fresh clone of; null: the caller's current state.
  vesk::context::State::Ptr state;
  // The status shown until the planner sets another.
  std::string status = kStatusPlanning;
  // true: run_transfer starts a thread that polls every kUpdateInterval until the front end has
  // been told the outcome. false: the caller calls Transfer::poll() on its own schedule.
  bool poll_thread = true;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
  struct Private {};

 public:
  Transfer(Private, std::string title, PreparePlan prepare_plan,
           std::shared_ptr<TransferFrontEnd> front_end, const TransferOptions& options);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const std::string& title() const { return title_; }
  PlanProcess& process() const { return *process_; }
  Plan& plan() const { return *plan_; }

  // Cancels as the front end's cancel_requested() does.
  void cancel() { process_->cancel(); }

  // One tick of the front end: forwards a requested cancel, takes a snapshot and hands it to
  // update(), or to finish() with the outcome once the worker has ended. Returns false once
  // finish() was delivered (later calls do nothing). Safe from any thread; ticks are serialised.
  bool poll();

  // Whether the worker has ended (the outcome is known).
  bool ended() const { return ended_.is_set(); }
  // The outcome, once the worker has ended and, with run_transfer's poll thread, the front end
  // has been told; nullopt when the timeout (seconds) passed first.
  std::optional<TransferResult> wait(vesk::threads::Seconds timeout = std::nullopt) const;
  // Waits until the worker and the poll thread have stopped; false on timeout. Not from either.
  bool join(vesk::threads::Seconds timeout = std::nullopt) const;

 private:
  friend std::shared_ptr<Transfer> run_transfer(std::shared_ptr<TransferFrontEnd>,
                                                const std::string&, PreparePlan, TransferOptions);
  void start(const TransferOptions& options);
  void run();
  std::exception_ptr plan_and_execute();
  void pump();

  const std::string title_;
  PreparePlan prepare_plan_;  // used and released by the worker
  const std::shared_ptr<TransferFrontEnd> front_end_;
  const bool own_poller_;
  const std::shared_ptr<PlanProcess> process_;
  const std::unique_ptr<Plan> plan_;

  vesk::threads::Thread::Ptr worker_;
  vesk::threads::Thread::Ptr poller_;
  // result_ is written once before ended_ is set and only read after, so it needs no lock.
  std::optional<TransferResult> result_;
  vesk::threads::Flag ended_;
  vesk::threads::Flag settled_;  // wait() may answer

  std::mutex poll_mutex_;  // serialises poll(); guards reported_
  bool reported_ = false;
};

// Starts a transfer titled `title`: tells the front end, then starts the worker (and, unless
// options.poll_thread is false, the poll thread) and returns at once. `prepare_plan` fills the
// plan on the worker thread.
std::shared_ptr<Transfer> run_transfer(std::shared_ptr<TransferFrontEnd> front_end,
                                       const std::string& title, PreparePlan prepare_plan,
                                       TransferOptions options = {});

}  // namespace planning
