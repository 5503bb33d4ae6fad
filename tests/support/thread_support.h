// Helpers shared by the threading tests: a clock that ends timed waits at once, and a capture of
// the uncaught-error hook (log records: support/log_capture.h).
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "vesk/excepthook/excepthook.h"
#include "support/log_capture.h"
#include "vesk/threads/locks.h"

namespace testing_support {

// Jumps 1000 s ahead on every reading of the monotonic clock, so a timed wait gives up at its
// first check instead of waiting. Counts the readings: zero proves that nothing waited.
class JumpingClock : public platform::EnvWrapper {
 public:
  JumpingClock() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  double monotonic() override {
    std::lock_guard lock(mutex_);
    ++readings_;
    return now_ += 1000;
  }
  int readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  mutable std::mutex mutex_;
  int readings_ = 0;
  double now_ = 0;
  platform::ScopedEnv scoped_;
};

// Collects what reaches vesk::excepthook::handle_uncaught while it lives.
class UncaughtCapture {
 public:
  UncaughtCapture() {
    previous_ = vesk::excepthook::set_handler([this](std::exception_ptr error) {
      {
        std::lock_guard lock(mutex_);
        errors_.push_back(error);
      }
      arrived_.set();
    });
  }
  ~UncaughtCapture() { vesk::excepthook::set_handler(std::move(previous_)); }

  std::vector<std::exception_ptr> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Waits for the first error (tests pass a bound so a missing error fails instead of hanging).
  bool wait(double seconds = 10) const { return arrived_.wait(seconds); }

 private:
  vesk::excepthook::Handler previous_;
  mutable std::mutex mutex_;
  std::vector<std::exception_ptr> errors_;
  vesk::threads::Flag arrived_;
};

}  // namespace testing_support
