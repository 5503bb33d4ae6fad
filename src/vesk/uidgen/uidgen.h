// Sequential ids for rows of the GUI tables (each call answers the next whole number), and
// random ids for records that must stay apart from any made elsewhere (uuid4).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

// A random UUID (version 4, variant 1) in its 36-character text form, lower-case hex digits
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", y one of 8, 9, a, b), from platform::Env's random bytes.
std::string uuid4();

}  // namespace vesk::uidgen
