// The progress and control of one transfer: counters written by the worker thread, a snapshot
// with a time estimate for whoever displays it, and the cancel flag.
//
// Weights: each action counts as much as kActionWeight bytes of data, so a transfer of many small
// files or of deletions still advances. done = bytes done + kActionWeight × actions done; total =
// bytes in all + kActionWeight × actions queued.
//
// Skipped items: whatever a transfer had to leave out (a file that could not be read or stored, a
// folder that could not be listed) is told to skip() by the code that left it out, once per item,
// with the reason. The count travels in every snapshot and in the transfer's result, so a display
// or job mode never has to infer it from the log.
//
// Entries left out on purpose (a backup run does not follow symbolic links, nor read FIFOs or
// devices) are not failures: leave_out() counts them for the summary, and the outcome stays.
//
// Work held back on purpose (a backup run's deletions beyond the job's deletion limit) is told to
// hold_back() with a note for the user. The transfer is then not a success: what was asked for was
// not all done, and whoever started it must hear why.
//
// Actions in flight: a plan runs several actions at once (plan.h), each on one of its execution
// slots. While a slot runs an action, the status that action sets and the bytes of the file it
// copies show in the snapshot's `in_flight`, one entry per busy slot; `status` is the activity
// set last by any of them.
//
// Threads: the workers write counters and status; any thread may take snapshots, cancel and read
// the fields. Everything here is safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/dirty/dirty.h"
#include "vesk/dirty/progress.h"

namespace planning {

inline constexpr std::int64_t kActionWeight = 10240;
// Estimates wait this long after the start (seconds) before they show a time.
inline constexpr double kCalculatingPeriod = 3;
// A new estimate of the whole duration replaces the accepted one only when it differs by more.
inline constexpr double kEstimateTolerance = 10;
// Remaining times up to this many seconds read "Almost done".
inline constexpr double kAlmostDone = 2;

inline constexpr const char* kStatusPlanning = "Planning backup actions...";
inline constexpr const char* kStatusPlanningRestore = "Planning restore...";
inline constexpr const char* kStatusSucceeded = "Finished successfully";
// The final status of a transfer that ended without an error but had to skip items: "Finished, 3
// items skipped".
inline constexpr const char* kStatusIncomplete = "Finished, %s skipped";
// The final status of a transfer that held work back (see hold_back), after the skipped items if
// any: "Finished, deletions held back", "Finished, 3 items skipped, deletions held back".
inline constexpr const char* kStatusHeldBack = "deletions held back";
inline constexpr const char* kTextCalculating = "Calculating...";
inline constexpr const char* kTextAlmostDone = "Almost done";
inline constexpr const char* kTextDone = "Done";
inline constexpr const char* kTextCancelled = "Cancelled";

// How many skipped items are kept with their reasons; more are counted only.
inline constexpr std::size_t kSkipsKept = 1000;

// One item a transfer left out, and why.
struct Skip {
  std::string path;
  std::string reason;

  bool operator==(const Skip&) const = default;
};

// One action being executed, as a display lists it.
struct InFlight {
  std::string activity;  // the status the action set last ("Copy /home/bob/a.txt")
  // The file it copies: bytes done and in all (both 0 for an action without a file).
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;

  bool operator==(const InFlight&) const = default;
};

// What a display shows at one moment.
struct ProgressSnapshot {
  std::string status;
  // "" before the start, then "Calculating...", "About <time>", "Almost done", and at the end
  // "Done" or "Cancelled".
  std::string remaining_text;
  // Share of the work done, once an estimate was made (may exceed 1 while a file grows).
  std::optional<double> perc;
  std::int64_t items_remaining = 0;  // actions queued and not yet done
  std::int64_t bytes_remaining = 0;  // bytes of copies not yet done; never negative
  std::int64_t items_done = 0;
  std::int64_t bytes_done = 0;
  std::int64_t skipped = 0;         // items left out so far (see PlanProcess::skip)
  std::int64_t left_out = 0;        // entries left out on purpose (see PlanProcess::leave_out)
  std::vector<InFlight> in_flight;  // the actions running now, by slot
  bool started = false;
  bool finished = false;
  bool cancelled = false;
  double elapsed = 0;  // seconds from the start to now, or to the finish once finished
};

// The items line: "12 (3.50 MB)" with bytes left, "12" without, "-" when no action is left.
std::string items_text(const ProgressSnapshot& snapshot);
// The bytes part of an action's line: " (1.50 MB of 4.00 MB)" for one that copies a file, ""
// for one without a file. Displays put it after the action's activity.
std::string in_flight_bytes_text(const InFlight& action);

class PlanProcess {
 public:
  // `status`: the activity shown until the planner sets another.
  explicit PlanProcess(std::string status = kStatusPlanning);
  PlanProcess(const PlanProcess&) = delete;
  PlanProcess& operator=(const PlanProcess&) = delete;

  // Counters: bytes done and in all (sums over the copies), actions done and queued.
  vesk::dirty::DirtySum& tdone() { return tdone_; }
  vesk::dirty::DirtySum& ttotal() { return ttotal_; }
  vesk::dirty::DirtyInt& idone() { return idone_; }
  vesk::dirty::DirtyInt& itotal() { return itotal_; }

  // A progress record for one copy of `total` bytes, whose counters join tdone and ttotal.
  std::shared_ptr<vesk::dirty::DirtyProgress> add_item(std::int64_t total);

  std::string status() const;
  // Sets the status; called on a slot's thread (see SlotScope), also that slot's activity.
  void set_status(std::string status);

  // For its lifetime, the calling thread runs actions on slot `slot` of this process: the
  // statuses it sets and the file it tracks show as that slot's entry while an action runs.
  class SlotScope {
   public:
    SlotScope(PlanProcess& process, int slot);
    ~SlotScope();
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;

   private:
    friend class PlanProcess;
    PlanProcess& process_;
    const int slot_;
    const SlotScope* outer_;  // the scope this one hides on the same thread, if any
  };
  // The calling thread's slot starts an action (busy, no activity yet) / has ended it.
  void begin_action();
  void end_action();
  // The bytes of the file the calling thread's current action copies.
  void track(std::shared_ptr<vesk::dirty::DirtyProgress> progress);
  // Called on the worker thread when the transfer ends, whatever the outcome (after the final
  // status is set). Set it before the transfer starts or during planning.
  void set_on_done(std::function<void()> on_done);

  // An item left out: counted, and kept with its reason (the first kSkipsKept). The caller logs
  // it in its own words. Call once per item.
  void skip(std::string path, std::string reason);
  std::int64_t skipped() const { return skipped_.load(); }
  std::vector<Skip> skips() const;
  // An entry left out on purpose: counted only (the caller logs it). The outcome stays.
  void leave_out() { left_out_.fetch_add(1); }
  std::int64_t left_out() const { return left_out_.load(); }
  // Work held back on purpose, with the note that tells the user what and why (a later note
  // replaces an earlier one). The transfer's outcome becomes incomplete.
  void hold_back(std::string note);
  // The note, or "" when nothing was held back.
  std::string held_back() const;

  // The start: `started` becomes now (Env::monotonic()).
  void enter();
  // The end, with the error that ended the transfer (null: none). ProcessCancelled sets
  // `cancelled`; another error sets the status to its text; without an error the status becomes
  // "Finished successfully" unless cancelled, or kStatusIncomplete when items were skipped, with
  // kStatusHeldBack added when work was held back. Then
  // `finished` becomes now and on_done runs.
  // The caller goes on propagating the error.
  void leave(std::exception_ptr error);

  std::optional<double> started() const;
  std::optional<double> finished() const;

  // The user's confirmed cancel; the worker stops at its next check.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // An error ended the transfer while other actions were in flight: they stop at their next
  // check as on a cancel, but the transfer does not count as cancelled (the error is its outcome).
  void halt() { halted_.store(true); }
  // When cancelled or halted: raises ProcessCancelled, or returns true when not throwing.
  bool check_if_cancelled(bool throw_exception = true) const;

  // Reads the counters, updates the estimate and answers a snapshot. Meant to be called every
  // 200 ms by the display while the transfer runs.
  ProgressSnapshot upd_progress();

  // The last accepted estimate of the whole duration (seconds); -1000 before the first.
  double estimated() const;

 private:
  void estimate(std::int64_t done, std::int64_t total, double elapsed);

  vesk::dirty::DirtySum tdone_;
  vesk::dirty::DirtySum ttotal_;
  vesk::dirty::DirtyInt idone_;
  vesk::dirty::DirtyInt itotal_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> halted_{false};
  std::atomic<std::int64_t> skipped_{0};
  std::atomic<std::int64_t> left_out_{0};

  mutable std::mutex mutex_;  // guards the members below
  std::vector<Skip> skips_;
  std::string held_back_;
  std::optional<double> started_;
  std::optional<double> finished_;
  std::string status_ = kStatusPlanning;
  std::optional<double> perc_;
  double estimated_ = -1000;
  std::string remaining_text_;
  std::function<void()> on_done_;
  struct Slot {
    bool busy = false;
    std::string activity;
    std::shared_ptr<vesk::dirty::DirtyProgress> progress;
  };
  std::map<int, Slot> slots_;
};

}  // namespace planning
