// Shared helpers of the threading primitives: the one timed-wait loop that every blocking call
// uses, a guard for glibc's thread-cancellation unwinding, and storage for process-wide tables
// that must outlive static destruction.
#pragma once

#include "vesk/immortal.h"

#include <chrono>
#include <memory>
#include <optional>

#include "platform/env.h"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace vesk::threads::detail {

// Waits on `cv` (with `lock` held) until `pred()` holds. `timeout`: nullopt waits without limit;
// zero or less only evaluates `pred` now; a positive number waits up to that many seconds.
// Returns the final value of `pred()`.
//
// Time is measured with Env::monotonic() so that the platform seam governs every deadline; each
// real wait is bounded by the remaining time, so a test clock that jumps ahead ends the wait at
// the next wake-up.
template <typename Cv, typename Lock, typename Pred>
bool wait_until(Cv& cv, Lock& lock, std::optional<double> timeout, Pred pred) {
  if (pred()) return true;
  if (!timeout) {
    cv.wait(lock, pred);
    return true;
  }
  if (!(*timeout > 0)) return false;  // also NaN
  platform::Env& env = platform::Env::get();
  const double deadline = env.monotonic() + *timeout;
  while (!pred()) {
    const double remaining = deadline - env.monotonic();
    if (remaining <= 0) return false;
    cv.wait_for(lock, std::chrono::duration<double>(remaining));
  }
  return true;
}

using vesk::immortal;

}  // namespace vesk::threads::detail

// Catch clause that lets glibc's forced unwinding (thread cancellation, pthread_exit) pass: it
// must never be swallowed by a catch (...) that follows it.
#if defined(__GLIBCXX__)
#define VESK_PASS_FORCED_UNWIND   \
  catch (abi::__forced_unwind&) { \
    throw;                        \
  }
#else
#define VESK_PASS_FORCED_UNWIND
#endif
