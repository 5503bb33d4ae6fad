/*
 * Walks the target's folders breadth first and sums up what changed in the records meanwhile.
 * Nothing is compared here: the figures are differences in the hashing layer's counters, refreshed
 * before each folder and once at the end.
 */
#include "filedb/validate.h"

#include <deque>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"

namespace filedb {

ValidationSummary validate_filedb(const TargetStack& target, const ValidationProgress& progress) {
  if (!target) throw vesk::ValueError("No bucket is set");
  // The counters may not start at zero: 5 added before and 8 now gives 3.
  const HashingMiddleware::Reconciled before = target.hashing->reconciled();
  ValidationSummary summary;
  auto count_changes = [&] {
    const HashingMiddleware::Reconciled now = target.hashing->reconciled();
    summary.added = now.added - before.added;
    summary.removed = now.removed - before.removed;
  };
  // Starts below the cache, whose stored listings could keep the walk from reaching the hashing
  // layer.
  std::deque<vesk::fs::ItemPtr> queue{target.hashing->root()};
  while (!queue.empty()) {
    vesk::fs::ItemPtr folder = std::move(queue.front());
    queue.pop_front();
    count_changes();
    // Asked before the folder is listed, so a cancelled walk stops between folders.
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
  // Picks up changes from the last folder, listed after the loop's final count.
  count_changes();
  return summary;
}

std::string describe(const ValidationSummary& summary) {
  using vesk::humanize::humanize_count;
  std::string text = vesk::format("Checked %s and %s: ", humanize_count(summary.folders, "folder"),
                                  humanize_count(summary.files, "file"));
  if (!summary.changed()) return text + "the file database matches the target";
  return text + vesk::format(
                    "%s added (stored without one; uploaded again by the next run), %s removed "
                    "(no longer stored)",
                    humanize_count(summary.added, "record"),
                    humanize_count(summary.removed, "record"));
}

}  // namespace filedb
