#include "filedb/validate.h"

#include <deque>

#include "vesk/errors.h"

namespace filedb {

ValidationSummary validate_filedb(const TargetStack& target, const ValidationProgress& progress) {
  if (!target) throw vesk::ValueError("No bucket is set");
  const HashingMiddleware::Reconciled before = target.hashing->reconciled();
  ValidationSummary summary;
  auto count_changes = [&] {
    const HashingMiddleware::Reconciled now = target.hashing->reconciled();
    summary.added = now.added - before.added;
    summary.removed = now.removed - before.removed;
  };
  std::deque<vesk::fs::ItemPtr> queue{target.hashing->root()};
  while (!queue.empty()) {
    vesk::fs::ItemPtr folder = std::move(queue.front());
    queue.pop_front();
    count_changes();
    if (progress && !progress(summary, folder->path())) {
      throw vesk::ProcessCancelled("The validation was cancelled");
    }
    for (vesk::fs::ItemPtr& item : folder->items()) {
      if (item->is_folder()) {
        queue.push_back(std::move(item));
      } else {
        ++summary.files;
      }
    }
    ++summary.folders;
  }
  count_changes();
  return summary;
}

}  // namespace filedb
