#include "vesk/dirty/dirty.h"

#include "vesk/immortal.h"

namespace vesk::dirty {

threads::RLock& dirty_lock() {
  // Never destroyed: a worker may still count while static objects are being destroyed.
  return immortal<threads::RLock>();
}

DirtySum::DirtySum() : link_(std::make_shared<Link>(Link{this})) {}

DirtySum::~DirtySum() {
  std::lock_guard lock(dirty_lock());
  link_->sum = nullptr;
}

std::shared_ptr<DirtyInt> DirtySum::add_item(std::shared_ptr<DirtyInt> member) {
  if (!member) member = std::make_shared<DirtyInt>();
  std::lock_guard lock(dirty_lock());
  if (std::int64_t counted = member->prev_val(); counted != 0) inc(counted);
  if (member->dirty()) member_changed(member);
  // The callback holds the member weakly: a member holding itself would never be freed.
  std::weak_ptr<DirtyInt> weak_member = member;
  member->set_callback([link = link_, weak_member](DirtyValue<std::int64_t>&) {
    std::shared_ptr<DirtyInt> changed = weak_member.lock();
    if (link->sum && changed) link->sum->member_changed(changed);
  });
  return member;
}

void DirtySum::member_changed(const std::shared_ptr<DirtyInt>& member) {
  std::lock_guard lock(dirty_lock());
  dirty_items_.insert(member);
  mark_dirty();
}

std::pair<std::int64_t, std::int64_t> DirtySum::read_change() {
  // A sum with a changed member is itself marked changed (under the same lock), so an unchanged
  // sum has nothing to re-add and takes the unlocked path.
  if (auto unchanged = read_if_clean()) return *unchanged;
  std::lock_guard lock(dirty_lock());
  for (const auto& member : dirty_items_) val_ += member->read_diff();
  dirty_items_.clear();
  return take_change();
}

}  // namespace vesk::dirty
