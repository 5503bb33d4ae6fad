// Helpers shared by the threading tests: a clock that ends timed waits at once, and captures of
// the uncaught-error hook and of log records.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/log/log.h"
#include "vesk/threads/locks.h"

namespace vesk::testing {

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

// Collects what reaches excepthook::handle_uncaught while it lives.
class UncaughtCapture {
 public:
  UncaughtCapture() {
    previous_ = excepthook::set_handler([this](std::exception_ptr error) {
      {
        std::lock_guard lock(mutex_);
        errors_.push_back(error);
      }
      arrived_.set();
    });
  }
  ~UncaughtCapture() { excepthook::set_handler(std::move(previous_)); }

  std::vector<std::exception_ptr> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Waits for the first error (tests pass a bound so a missing error fails instead of hanging).
  bool wait(double seconds = 10) const { return arrived_.wait(seconds); }

 private:
  excepthook::Handler previous_;
  mutable std::mutex mutex_;
  std::vector<std::exception_ptr> errors_;
  threads::Flag arrived_;
};

struct CapturedRecord {
  int level;
  std::string message;
  std::exception_ptr exc_info;
};

// Collects the records of one logger that reach the root log while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string logger_name) : name_(std::move(logger_name)) {
    handler_ = log::root_log()->add([this](const log::LogRecord& record) {
      if (record.logger().name() != name_) return;
      {
        std::lock_guard lock(mutex_);
        records_.push_back({record.level(), record.message(), record.exc_info()});
      }
      arrived_.set();
    });
  }
  ~LogCapture() { log::root_log()->remove(handler_); }

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  bool wait(double seconds = 10) const { return arrived_.wait(seconds); }

 private:
  std::string name_;
  std::shared_ptr<log::LogHandler> handler_;
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  threads::Flag arrived_;
};

}  // namespace vesk::testing
