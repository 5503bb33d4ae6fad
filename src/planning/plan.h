// A transfer's plan: a queue of small actions (make a folder, copy a file, delete an item) that a
// planner fills and execute() then runs, several at once.
//
//   plan.copy(localfs()->lookup("/home/bob/Documents/"), target->ref("/bob/"));
//   plan.delete_item(target->lookup("/bob/old.txt"));
//   plan.finish_planning();
//   plan.execute();
//
// Folder creation and deletion are scheduled once per place, however many callers ask. Planning
// checks for a cancel before each child of a folder it copies or deletes, execution before each
// action.
//
// Execution runs up to transfers_setting() actions at a time, each worker on its own thread in
// its own copy of the report callbacks. The plan's own actions name the place they change, so an
// action starts only after the earlier ones it depends on (the creation of its folder, the
// deletion of the same name, the deletions below a folder before the folder's own: see
// schedule.h). One item that fails (a folder that can't be listed or made, a file whose size can't
// be read, a deletion the store refuses) is skipped and counted (failure.h) and the rest of the
// plan goes on; what ends the transfer propagates from planning and from execute(). Planning
// methods run on the transfer's worker thread (the queue itself is safe for concurrent use, the
// bookkeeping of scheduled places is locked); the plan must outlive its execution.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "planning/process.h"
#include "planning/schedule.h"
#include "vesk/context/setting.h"
#include "vesk/fs/base.h"
#include "vesk/fs/fileref.h"

namespace planning {

// While planning goes on, execute() waits this long (seconds) for the next action at a time.
inline constexpr double kActionWait = 0.5;

// How many actions a plan runs at once (requests in flight); the setting "transfers".
inline constexpr int kDefaultTransfers = 4;
inline constexpr int kMaxTransfers = 32;
const vesk::context::Setting<int>& transfers_setting();

class Plan {
 public:
  using Action = std::function<void()>;

  explicit Plan(std::shared_ptr<PlanProcess> process);
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  PlanProcess& process() const { return *process_; }
  const std::shared_ptr<PlanProcess>& process_ptr() const { return process_; }

  // Queues `action` and counts it in itotal. Without a place, the action waits for everything
  // queued before it and everything queued after it waits for it (schedule.h).
  void add_action(Action action, std::optional<Place> place = std::nullopt);

  // Once per reference: an action that sets the status "Creating folder <path>" and makes the
  // folder (and missing ancestors; with `check_exists`, an existing folder is fine).
  void mkdir(const vesk::fs::FileRef& ref, bool check_exists = false);

  // Once per item. A file: an action "Deleting <path>" that removes it. A folder: its children
  // first (listed now, recursively), then an action "Deleting <path>" that removes the emptied
  // folder. ("delete" is a C++ keyword.)
  void delete_item(const vesk::fs::ItemPtr& item);

  // A file to copy_file, a folder to copy_folder (the target is then the parent to copy into).
  void copy(const vesk::fs::ItemPtr& source, const vesk::fs::FileRef& target);
  void copy(const vesk::fs::ItemPtr& source, const vesk::fs::ItemPtr& target);

  // Copies the folder `origin` into `target_parent`: the folder of the same name is made there
  // (with existence check) and the children follow, files as copies, folders recursively.
  // Children are taken in the order of their names, so a plan is the same each time.
  void copy_folder(const vesk::fs::ItemPtr& origin, const vesk::fs::FileRef& target_parent);

  // Schedules the copy of the file `source`. To a reference that can only be a folder (its path
  // ends with the separator): the folder is made (once, with existence check) and the file goes
  // into it under its own name. To a folder item: into it under the source's name. Otherwise to
  // exactly the target. The source's size joins the transfer's total now.
  void copy_file(const vesk::fs::ItemPtr& source, const vesk::fs::FileRef& target);
  void copy_file(const vesk::fs::ItemPtr& source, const vesk::fs::ItemPtr& target);

  bool planning() const { return planning_.load(); }
  // No more actions will be added: execute() ends once every action is done.
  void finish_planning();

  // Runs the queued actions, up to transfers_setting() at once, until all are done and planning
  // has finished, or until the process is cancelled (checked before each action; a cancel ends
  // execution without an error once the actions in flight have stopped). Each action done counts
  // in idone. The plan's own actions skip what fails for one item. An error that escapes an
  // action stops the others in flight (PlanProcess::halt) and, once all workers have stopped,
  // propagates; the actions done stay done.
  void execute();

 private:
  struct ItemLess {
    bool operator()(const vesk::fs::ItemPtr& a, const vesk::fs::ItemPtr& b) const {
      return *a < *b;
    }
  };
  // Whether the place is new to the set (it is recorded then).
  bool first_mkdir(const vesk::fs::FileRef& ref);
  bool first_delete(const vesk::fs::ItemPtr& item);
  void schedule_copy(const vesk::fs::ItemPtr& source, const vesk::fs::FileRef& target);
  // One worker: takes and runs actions on slot `slot` until the schedule ends or the process is
  // cancelled or halted. An error that escapes an action goes to `stop` (before anything waiting
  // for that action may start) and ends the worker.
  void work(int slot, const std::function<void(std::exception_ptr)>& stop);

  const std::shared_ptr<PlanProcess> process_;
  ActionSchedule schedule_;
  std::atomic<bool> planning_{true};

  std::mutex sets_mutex_;  // guards the two sets
  std::set<vesk::fs::ItemPtr, ItemLess> delete_set_;
  std::unordered_set<vesk::fs::FileRef> mkdir_set_;
};

}  // namespace planning
