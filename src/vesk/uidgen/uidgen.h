// Sequential ids for rows of the GUI tables: each call answers the next whole number.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::uidgen {

// Answers start, start + 1, ... one per call. Safe for concurrent use: no two calls, from any
// threads, get the same id.
class IntSeqGen {
 public:
  explicit IntSeqGen(std::int64_t start = 0) : next_(start) {}
  IntSeqGen(const IntSeqGen&) = delete;
  IntSeqGen& operator=(const IntSeqGen&) = delete;

  std::int64_t operator()() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> next_;
};

inline IntSeqGen int_seqgen(std::int64_t start = 0) {
  return IntSeqGen(start);
}

}  // namespace vesk::uidgen
