/*
 * Turns what the workers report into one ProgressSnapshot for a display. A transfer runs from
 * enter() to leave(); between them a worker thread opens a SlotScope, and a thread-local pointer
 * to it lets begin_action(), set_status(), track() and end_action() find the slot without being
 * told. Plain counters live outside mutex_, while texts, times and slots are guarded by it.
 * upd_progress() joins both and also moves the time estimate on, so it changes state rather than
 * just reading it.
 */
#include "planning/process.h"

#include <algorithm>
#include <cmath>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"

namespace planning {

std::string items_text(const ProgressSnapshot& snapshot) {
  if (snapshot.items_remaining <= 0) return "-";
  std::string text = std::to_string(snapshot.items_remaining);
  if (snapshot.bytes_remaining != 0) {
    text += vesk::format(" (%s)", vesk::humanize::humanize_size(snapshot.bytes_remaining));
  }
  return text;
}

std::string in_flight_bytes_text(const InFlight& action) {
  if (action.bytes_total <= 0) return "";
  return vesk::format(" (%s of %s)", vesk::humanize::humanize_size(action.bytes_done),
                      vesk::humanize::humanize_size(action.bytes_total));
}

PlanProcess::PlanProcess(std::string status) : status_(std::move(status)) {}

// The new record's own counters are added to both sums, so whoever copies the file updates only
// the returned record and the transfer's totals follow.
std::shared_ptr<vesk::dirty::DirtyProgress> PlanProcess::add_item(std::int64_t total) {
  auto progress = std::make_shared<vesk::dirty::DirtyProgress>(total);
  tdone_.add_item(progress->done_counter());
  ttotal_.add_item(progress->total_counter());
  return progress;
}

namespace {

// The slot the calling thread runs actions on, if any.
thread_local const PlanProcess::SlotScope* current_slot = nullptr;

}  // namespace

// Scopes on one thread form a stack through outer_. They must end on the thread that made them,
// innermost first, or current_slot would point to a scope that no longer exists.
PlanProcess::SlotScope::SlotScope(PlanProcess& process, int slot)
    : process_(process), slot_(slot), outer_(current_slot) {
  current_slot = this;
}

PlanProcess::SlotScope::~SlotScope() {
  current_slot = outer_;
  std::lock_guard lock(process_.mutex_);
  process_.slots_.erase(slot_);
}

// On a thread without a slot, or with one of another process, this does nothing, so the same code
// can also run outside a worker. Replacing the whole Slot clears the previous action's activity
// and file.
void PlanProcess::begin_action() {
  if (!current_slot || &current_slot->process_ != this) return;
  std::lock_guard lock(mutex_);
  slots_[current_slot->slot_] = Slot{true, {}, nullptr};
}

// The entry stays in the map as an idle slot; upd_progress() passes over it until the next
// begin_action().
void PlanProcess::end_action() {
  if (!current_slot || &current_slot->process_ != this) return;
  std::lock_guard lock(mutex_);
  slots_[current_slot->slot_] = Slot{};
}

// Call it after begin_action(), which resets the slot and would drop a record set earlier.
void PlanProcess::track(std::shared_ptr<vesk::dirty::DirtyProgress> progress) {
  if (!current_slot || &current_slot->process_ != this) return;
  std::lock_guard lock(mutex_);
  slots_[current_slot->slot_].progress = std::move(progress);
}

std::string PlanProcess::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void PlanProcess::set_status(std::string status) {
  std::lock_guard lock(mutex_);
  if (current_slot && &current_slot->process_ == this) {
    Slot& slot = slots_[current_slot->slot_];
    // The text is copied here before the move below empties it. Between actions the slot is not
    // busy, and only the overall status changes.
    if (slot.busy) slot.activity = status;
  }
  status_ = std::move(status);
}

void PlanProcess::set_on_done(std::function<void()> on_done) {
  std::lock_guard lock(mutex_);
  on_done_ = std::move(on_done);
}

// The count goes on when the list is full: after 1001 skips, skipped() gives 1001 and skips()
// holds 1000 entries.
void PlanProcess::skip(std::string path, std::string reason) {
  skipped_.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (skips_.size() < kSkipsKept) skips_.push_back({std::move(path), std::move(reason)});
}

void PlanProcess::hold_back(std::string note) {
  std::lock_guard lock(mutex_);
  held_back_ = std::move(note);
}

std::string PlanProcess::held_back() const {
  std::lock_guard lock(mutex_);
  return held_back_;
}

std::vector<Skip> PlanProcess::skips() const {
  std::lock_guard lock(mutex_);
  return skips_;
}

void PlanProcess::enter() {
  std::lock_guard lock(mutex_);
  started_ = platform::Env::get().monotonic();
}

// Must be called without mutex_ held, since held_back() and set_status() lock it themselves. After
// a halt() pass the error that caused it: the ProcessCancelled that other workers then raise would
// mark the transfer as cancelled.
void PlanProcess::leave(std::exception_ptr error) {
  bool cancelled_now = false;
  if (error) {
    try {
      // Rethrowing is how the type of a stored exception is found out.
      std::rethrow_exception(error);
    } catch (const vesk::ProcessCancelled&) {
      cancelled_now = true;
    } catch (...) {
      set_status(vesk::describe_error(error).text);
    }
  }
  if (cancelled_now) cancel();
  // A cancelled transfer keeps the last activity as its status; the cancel shows in the snapshot's
  // flag and remaining text.
  if (!error && !cancelled()) {
    const std::int64_t skipped = skipped_.load();
    const bool held_back = !this->held_back().empty();
    std::string status =
        skipped == 0
            ? std::string(held_back ? "Finished" : kStatusSucceeded)
            : vesk::format(kStatusIncomplete, vesk::humanize::humanize_count(skipped, "item"));
    if (held_back) status += std::string(", ") + kStatusHeldBack;
    set_status(std::move(status));
  }
  // The callback is copied under the lock but run after it is released, so it may call status() or
  // upd_progress() without a deadlock. It already sees the finish time.
  std::function<void()> on_done;
  {
    std::lock_guard lock(mutex_);
    finished_ = platform::Env::get().monotonic();
    on_done = on_done_;
  }
  if (on_done) on_done();
}

std::optional<double> PlanProcess::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::optional<double> PlanProcess::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool PlanProcess::check_if_cancelled(bool throw_exception) const {
  if (!cancelled() && !halted_.load()) return false;
  if (throw_exception) throw vesk::ProcessCancelled("The transfer was cancelled");
  return true;
}

double PlanProcess::estimated() const {
  std::lock_guard lock(mutex_);
  return estimated_;
}

// With mutex_ held: the time text of a running transfer.
void PlanProcess::estimate(std::int64_t done, std::int64_t total, double elapsed) {
  // The check for zero also protects the division by done below.
  if (elapsed < kCalculatingPeriod || done == 0) {
    remaining_text_ = kTextCalculating;
    return;
  }
  perc_ = static_cast<double>(done) / static_cast<double>(total);
  // Assumes a steady pace: 25 of 100 units after 5 s give a whole of 20 s, so 15 s remain.
  const double whole = elapsed * static_cast<double>(total) / static_cast<double>(done);
  // Small changes are ignored to keep the shown time from jumping. With 20 accepted, 28 changes
  // nothing and 31 replaces it. The start value of -1000 lets the first real estimate through. A
  // kept estimate can fall behind the elapsed time; the negative remainder then reads as almost
  // done.
  if (std::abs(whole - estimated_) > kEstimateTolerance) estimated_ = whole;
  const double remaining = estimated_ - elapsed;
  remaining_text_ = remaining <= kAlmostDone
                        ? std::string(kTextAlmostDone)
                        : "About " + vesk::humanize::humanize_timedelta(remaining, true);
}

// The counters are read one after another before the lock is taken, so a snapshot taken while
// workers run is not one exact instant.
ProgressSnapshot PlanProcess::upd_progress() {
  ProgressSnapshot snap;
  snap.bytes_done = tdone_.read();
  const std::int64_t bytes_total = ttotal_.read();
  snap.items_done = idone_.read();
  const std::int64_t items_total = itotal_.read();
  snap.items_remaining = std::max<std::int64_t>(items_total - snap.items_done, 0);
  snap.bytes_remaining = std::max<std::int64_t>(bytes_total - snap.bytes_done, 0);
  // With 20480 of 102400 bytes and 3 of 10 actions done, this gives 51200 of 204800, a share of
  // 0.25.
  const std::int64_t done = snap.bytes_done + kActionWeight * snap.items_done;
  const std::int64_t total = bytes_total + kActionWeight * items_total;
  snap.cancelled = cancelled();
  snap.skipped = skipped_.load();
  snap.left_out = left_out_.load();

  const double now = platform::Env::get().monotonic();
  std::lock_guard lock(mutex_);
  if (started_) {
    snap.started = true;
    snap.finished = finished_.has_value();
    snap.elapsed = finished_.value_or(now) - *started_;
    // After the finish no new estimate is made, so perc_ keeps the value of the last one.
    if (finished_) {
      remaining_text_ = snap.cancelled ? kTextCancelled : kTextDone;
    } else {
      estimate(done, total, snap.elapsed);
    }
  }
  snap.status = status_;
  // The map is ordered by slot number, so entries keep their order between snapshots. A busy slot
  // whose action has set no status yet is left out.
  for (const auto& [index, slot] : slots_) {
    if (!slot.busy || slot.activity.empty()) continue;
    InFlight entry{slot.activity};
    if (slot.progress) {
      entry.bytes_done = slot.progress->done();
      entry.bytes_total = slot.progress->total();
    }
    snap.in_flight.push_back(std::move(entry));
  }
  snap.remaining_text = remaining_text_;
  snap.perc = perc_;
  return snap;
}

}  // namespace planning
