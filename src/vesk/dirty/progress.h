// The progress of one file copy as change-tracking counters: `done` bytes of `total`.
//
// A DirtyProgress is the sink handed to a store that counts its own transfer (progress_sink.h)
// and the record the copy loop counts into; the transfer's totals are sums over the counters of
// all its files (planning::PlanProcess::add_item). Safe for concurrent use,
// like the counters themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "vesk/dirty/dirty.h"
#include "vesk/dirty/progress_sink.h"

namespace vesk::dirty {

class DirtyProgress : public ProgressSink {
 public:
  explicit DirtyProgress(std::int64_t total = 0);

  // The counters, shared with the sums they join.
  const std::shared_ptr<DirtyInt>& done_counter() const { return done_; }
  const std::shared_ptr<DirtyInt>& total_counter() const { return total_; }

  // The current values; neither marks a counter clean (see DirtySum).
  std::int64_t done() const override { return done_->val(); }
  std::int64_t total() const { return total_->val(); }

  void inc_done(std::int64_t n) override { done_->inc(n); }
  void set_done(std::int64_t value) override { done_->set(value); }
  void set_total(std::int64_t value) override { total_->set(value); }
  // Marks the copy complete: done becomes total (both read and written under the one lock).
  void complete();

 private:
  std::shared_ptr<DirtyInt> done_;
  std::shared_ptr<DirtyInt> total_;
};

}  // namespace vesk::dirty
