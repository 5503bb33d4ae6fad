/*
 * Routes SIGINT and SIGTERM to a handler that stores to one process-wide atomic, and restores the
 * saved handlers on destruction.
 */
#include "platform/interrupt.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt(int) { g_requested.store(true); }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so a signal during setup isn't lost.
  g_requested.store(false);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interrupted system calls such as read() instead of failing them with EINTR.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

bool InterruptGuard::requested() const { return g_requested.load(); }

}  // namespace platform
