/*
 * Queues deferred calls under one mutex, ordered by due time, and runs them one at a time on the
 * thread inside run(). Posting a call or asking for the end wakes that thread, which then looks at
 * the queue and the exit flag afresh.
 */
#include "boot/plain_loop.h"

#include <chrono>
#include <exception>

#include "platform/env.h"
#include "vesk/excepthook/excepthook.h"

namespace boot {

void PlainLoop::call_later(double delay_seconds, std::function<void()> fn) {
  if (!fn) return;
  double due = platform::Env::get().monotonic() + (delay_seconds > 0 ? delay_seconds : 0);
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::make_pair(due, posted_++), std::move(fn));
  }
  changed_.notify_all();
}

void PlainLoop::exit_main_loop() {
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  changed_.notify_all();
}

bool PlainLoop::exiting() const {
  std::lock_guard lock(mutex_);
  return exit_;
}

std::function<void()> PlainLoop::next_call() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (exit_) return {};
    if (!queue_.empty()) {
      double wait = queue_.begin()->first.first - platform::Env::get().monotonic();
      if (wait <= 0) {
        // The call leaves the queue before it runs, and the lock is released on return, so the
        // call may itself post calls or end the loop.
        std::function<void()> fn = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        return fn;
      }
      // An earlier call posted meanwhile or a spurious wake-up only leads back to the top, where
      // the wait is worked out again.
      changed_.wait_for(lock, std::chrono::duration<double>(wait));
    } else {
      changed_.wait(lock);
    }
  }
}

void PlainLoop::run() {
  while (std::function<void()> fn = next_call()) {
    try {
      fn();
    } catch (...) {
      vesk::excepthook::handle_uncaught(std::current_exception());
    }
  }
  // Pending calls are dropped, outside the lock: destroying one may post another.
  Queue dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
}

}  // namespace boot
