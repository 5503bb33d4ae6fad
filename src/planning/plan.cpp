#include "planning/plan.h"

#include <algorithm>

#include "planning/copy.h"
#include "planning/failure.h"
#include "vesk/format.h"

namespace planning {

using vesk::fs::FileRef;
using vesk::fs::ItemPtr;

Plan::Plan(std::shared_ptr<PlanProcess> process) : process_(std::move(process)) {}

void Plan::add_action(Action action) {
  actions_.put(std::move(action));
  process_->itotal().inc();
}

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
  add_action([this, ref, check_exists] {
    process_->set_status(vesk::format("Creating folder %s", ref.path()));
    for_item(*process_, ref.path_as_dir(), [&] { ref.mkdir(check_exists); });
  });
}

void Plan::delete_item(const ItemPtr& item) {
  if (!first_delete(item)) return;
  if (item->is_folder()) {
    std::vector<ItemPtr> children;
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
  add_action([this, item] {
    process_->set_status(vesk::format("Deleting %s", item->path()));
    for_item(*process_, item->path(), [&] {
      if (item->is_folder()) {
        item->delete_empty();
      } else {
        item->remove();
      }
    });
  });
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

void Plan::copy_folder(const ItemPtr& origin, const FileRef& target_parent) {
  const FileRef folder = target_parent.join(origin->ref().basename());
  mkdir(folder, true);
  std::vector<ItemPtr> children;
  for_item(*process_, origin->path(), [&] { children = origin->items(); });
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
  bool sized = false;
  for_item(*process_, source->path(), [&] {
    size = source->size();
    sized = true;
  });
  if (!sized) return;
  std::shared_ptr<vesk::dirty::DirtyProgress> progress = process_->add_item(size);
  add_action([this, source, target, progress] {
    planning::copy_file(source, target, progress.get(), *process_);
  });
}

std::optional<Plan::Action> Plan::next_action() {
  for (;;) {
    // Once planning is over nobody adds actions (an action adds its followers before it ends),
    // so an empty queue is the end and needs no waiting.
    const bool more_may_come = planning();
    std::optional<Action> action = actions_.try_get(
        more_may_come ? vesk::threads::Timeout(kActionWait) : vesk::threads::Timeout::none());
    if (action || !more_may_come) return action;
    if (process_->cancelled()) return std::nullopt;
  }
}

void Plan::execute() {
  while (!process_->cancelled()) {
    std::optional<Action> action = next_action();
    if (!action || process_->cancelled()) return;
    (*action)();
    actions_.task_done();
    process_->idone().inc();
  }
}

}  // namespace planning
