/*
 * Alternates joining and draining until one pass finds neither, and hooks that loop to process
 * exit.
 */
#include "vesk/threads/exit.h"

#include <cstdlib>
#include <mutex>

namespace vesk::threads {

namespace {

void exit_handler() {
  run_exit_sequence();
}

}  // namespace

void run_exit_sequence() {
  for (;;) {
    // Both calls run every pass; short-circuiting them would skip draining after a join.
    const bool joined = detail::join_non_daemon_threads();
    const bool drained = detail::finish_request_threads();
    if (!joined && !drained) return;
  }
}

void detail::ensure_exit_sequence() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&exit_handler); });
}

}  // namespace vesk::threads
