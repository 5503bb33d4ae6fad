// Where a transfer of one file counts its bytes: `done` of `total`. The stores count into it while
// they download (fs::OpenOptions::progress); DirtyProgress (progress.h) is the implementation a
// transfer hands them, whose counters join the transfer's totals.
#pragma once

#include <cstdint>

namespace vesk::dirty {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual std::int64_t done() const = 0;
  virtual void inc_done(std::int64_t n) = 0;
  virtual void set_done(std::int64_t value) = 0;
  virtual void set_total(std::int64_t value) = 0;
};

}  // namespace vesk::dirty
