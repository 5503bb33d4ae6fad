/*
 * Creates a file's two progress counters and finishes them together.
 */
#include "vesk/dirty/progress.h"

#include <mutex>

namespace vesk::dirty {

DirtyProgress::DirtyProgress(std::int64_t total)
    : done_(std::make_shared<DirtyInt>(0)), total_(std::make_shared<DirtyInt>(total)) {}

void DirtyProgress::complete() {
  // Re-entrant, as val() and set() lock again.
  std::lock_guard lock(dirty_lock());
  done_->set(total_->val());
}

}  // namespace vesk::dirty
