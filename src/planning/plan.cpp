/*
 * Turns copies, deletions and folder creations into queued actions and runs them on several
 * workers. The planning calls walk the items, list folders and ask sizes at once, but leave the
 * changes to actions, each queued with the place it touches. execute runs one slot on the calling
 * thread and the others on threads of their own, all taking from the same schedule. An error that
 * concerns one item is skipped through for_item; any other stops all slots and is rethrown by
 * execute.
 */
#include "planning/plan.h"

#include <algorithm>
#include <mutex>

#include "planning/copy.h"
#include "planning/failure.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"
#include "vesk/immortal.h"
#include "vesk/report/report.h"
#include "vesk/threads/detail/wait.h"
#include "vesk/threads/thread.h"

namespace planning {

using vesk::fs::FileRef;
using vesk::fs::ItemPtr;

namespace {

struct TransfersSetting {
  vesk::context::Setting<int> setting{"transfers", kDefaultTransfers};
};

Place place_of(const FileRef& ref) {
  return {ref.fs().get(), ref.path()};
}

Place place_of(const ItemPtr& item) {
  return {item->fs().get(), item->path()};
}

}  // namespace

const vesk::context::Setting<int>& transfers_setting() {
  return vesk::immortal<TransfersSetting>().setting;
}

Plan::Plan(std::shared_ptr<PlanProcess> process) : process_(std::move(process)) {}

void Plan::add_action(Action action, std::optional<Place> place) {
  schedule_.put(std::move(action), std::move(place));
  process_->itotal().inc();
}

void Plan::finish_planning() {
  planning_.store(false);
  schedule_.close();
}

// True only for the first ref of its kind: copying two files into the same folder asks for that
// folder twice but queues one action.
bool Plan::first_mkdir(const FileRef& ref) {
  std::lock_guard lock(sets_mutex_);
  return mkdir_set_.insert(ref).second;
}

bool Plan::first_delete(const ItemPtr& item) {
  std::lock_guard lock(sets_mutex_);
  return delete_set_.insert(item).second;
}

void Plan::mkdir(const FileRef& ref, bool check_exists) {
  if (!first_mkdir(ref)) return;
  add_action(
      [this, ref, check_exists] {
        process_->set_status(vesk::format("Creating folder %s", ref.path()));
        for_item(*process_, ref.path_as_dir(), [&] { ref.mkdir(check_exists); });
      },
      place_of(ref));
}

void Plan::delete_item(const ItemPtr& item) {
  if (!first_delete(item)) return;
  if (item->is_folder()) {
    std::vector<ItemPtr> children;
    // for_item swallows an error that concerns this item alone, so an empty list of children could
    // mean an empty folder or a failed listing. This flag tells them apart.
    bool listed = false;
    for_item(*process_, item->path(), [&] {
      children = item->items();
      listed = true;
    });
    if (!listed) return;  // what can't be listed can't be emptied: the folder stays
    for (const ItemPtr& child : children) {
      process_->check_if_cancelled();
      delete_item(child);
    }
  }
  // Queued after the children, because delete_empty needs them gone: a folder d holding a and b
  // queues a, b, d.
  add_action(
      [this, item] {
        process_->set_status(vesk::format("Deleting %s", item->path()));
        for_item(*process_, item->path(), [&] {
          if (item->is_folder()) {
            item->delete_empty();
          } else {
            item->remove();
          }
        });
      },
      place_of(item));
}

void Plan::copy(const ItemPtr& source, const FileRef& target) {
  if (source->is_folder()) {
    copy_folder(source, target);
  } else {
    copy_file(source, target);
  }
}

void Plan::copy(const ItemPtr& source, const ItemPtr& target) {
  if (source->is_folder()) {
    copy_folder(source, target->ref());
  } else {
    copy_file(source, target);
  }
}

// The folder is made inside target_parent under its own name: copying "x/docs" to "y" fills
// "y/docs".
void Plan::copy_folder(const ItemPtr& origin, const FileRef& target_parent) {
  const FileRef folder = target_parent.join(origin->ref().basename());
  mkdir(folder, true);
  std::vector<ItemPtr> children;
  // When listing fails the children stay empty, so the folder is still created but nothing is
  // copied into it.
  for_item(*process_, origin->path(), [&] { children = origin->items(); });
  // Sorting by name makes the order of the queue independent of the order in which a store lists
  // its items.
  std::sort(children.begin(), children.end(),
            [](const ItemPtr& a, const ItemPtr& b) { return a->basename() < b->basename(); });
  for (const ItemPtr& child : children) {
    process_->check_if_cancelled();
    if (child->is_folder()) {
      copy_folder(child, folder);
    } else {
      copy_file(child, folder.join(child->basename()));
    }
  }
}

// A target that could be a file is taken as the exact name to write. Otherwise it is a folder,
// which is created if need be and receives the source under its own basename.
void Plan::copy_file(const ItemPtr& source, const FileRef& target) {
  if (target.could_be_file()) return schedule_copy(source, target);
  mkdir(target, true);
  schedule_copy(source, target.join(source->basename()));
}

void Plan::copy_file(const ItemPtr& source, const ItemPtr& target) {
  if (target->is_folder()) return schedule_copy(source, target->ref().join(source->basename()));
  schedule_copy(source, target->ref());
}

void Plan::schedule_copy(const ItemPtr& source, const FileRef& target) {
  std::int64_t size = 0;
  // Tells a file of 0 bytes, which is copied, from one whose size can't be read, which is skipped
  // without queuing an action.
  bool sized = false;
  for_item(*process_, source->path(), [&] {
    size = source->size();
    sized = true;
  });
  if (!sized) return;
  std::shared_ptr<vesk::dirty::DirtyProgress> progress = process_->add_item(size);
  add_action(
      [this, source, target, progress] {
        process_->track(progress);
        // Qualified because the member Plan::copy_file would otherwise hide the free function. The
        // captured shared_ptr keeps the raw progress pointer valid during the call.
        planning::copy_file(source, target, progress.get(), *process_);
      },
      place_of(target));
}

void Plan::work(int slot, const std::function<void(std::exception_ptr)>& stop) {
  try {
    PlanProcess::SlotScope scope(*process_, slot);
    while (!process_->check_if_cancelled(false)) {
      std::optional<ActionSchedule::Taken> taken = schedule_.take(kActionWait);
      if (!taken) {
        // Getting nothing isn't the end by itself, since planning may still add actions; only an
        // ended schedule lets the worker leave.
        if (schedule_.ended()) break;
        continue;
      }
      // The destructor runs on each way out of this turn, including the breaks, so a taken action
      // is always reported finished to the schedule.
      struct Finish {
        Plan& plan;
        ActionSchedule::Id id;
        ~Finish() {
          plan.process_->end_action();
          plan.schedule_.finish(id);
        }
      } finish{*this, taken->id};
      // A cancel may have come while take was waiting; the action is then dropped before it
      // starts.
      if (process_->check_if_cancelled(false)) break;
      process_->begin_action();
      try {
        taken->action();
      }
      VESK_PASS_FORCED_UNWIND
      catch (...) {
        // Stopped before the action counts as finished, so that nothing waiting for it starts.
        stop(std::current_exception());
        break;
      }
      // Counts skipped items too, since their errors were dealt with inside the action; one that
      // ends the transfer isn't counted.
      process_->idone().inc();
    }
  }
  VESK_PASS_FORCED_UNWIND
  catch (...) {
    stop(std::current_exception());
  }
}

void Plan::execute() {
  // At least 1, so the calling thread always works. With 3 workers, threads take slots 1 and 2 and
  // slot 0 runs here.
  const int workers = std::clamp(transfers_setting().get(), 1, kMaxTransfers);
  std::mutex error_mutex;
  std::exception_ptr first_error;
  // The first error is kept, then the others in flight are stopped: what they raise then (a
  // cancel) is a consequence, not the outcome.
  auto stop = [&](std::exception_ptr error) {
    {
      std::lock_guard lock(error_mutex);
      if (!first_error) first_error = std::move(error);
    }
    process_->halt();
    schedule_.halt();
  };
  auto run_slot = [&](int slot) { work(slot, stop); };
  // These threads use stop, run_slot and the error variables by reference, so both ways out of
  // this function join them first.
  std::vector<vesk::threads::Thread::Ptr> threads;
  try {
    for (int slot = 1; slot < workers; ++slot) {
      threads.push_back(vesk::threads::Thread::create(
          [&run_slot, slot] {
            try {
              vesk::report::Report::Fork fork;  // the copies' callbacks stay this worker's
              run_slot(slot);
            }
            VESK_PASS_FORCED_UNWIND
            catch (...) {
              vesk::excepthook::handle_uncaught(std::current_exception());
            }
          },
          vesk::format("transfer-%d", slot)));
      threads.back()->start();
    }
    // The first slot forks too: a worker's fork copies the callbacks current when its thread
    // starts, and without this it could copy those of a copy already running here (whose
    // registrations end with that copy).
    vesk::report::Report::Fork fork;
    run_slot(0);
  } catch (...) {
    // Reached when setting up a thread fails, for example, as work passes its own errors to stop.
    // Halting first keeps the joins from waiting for the whole remaining queue.
    schedule_.halt();
    process_->halt();
    for (const vesk::threads::Thread::Ptr& thread : threads) thread->join();
    throw;
  }
  for (const vesk::threads::Thread::Ptr& thread : threads) thread->join();
  // Read without the mutex, because no worker is left after the joins.
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace planning
