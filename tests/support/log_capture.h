// Collects the records that reach the root log while it lives (tests only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/log/log.h"

namespace testing_support {

struct CapturedRecord {
  std::string logger;
  int level;
  std::string message;
  std::string full_message;
  std::string thread_name;
  std::exception_ptr exc_info;
};

// With a logger name, only that logger's records are kept.
class LogCapture {
 public:
  explicit LogCapture(std::string only_logger = {}) : only_(std::move(only_logger)) {
    handler_ = vesk::log::root_log()->add([this](const vesk::log::LogRecord& r) {
      if (!only_.empty() && r.logger().name() != only_) return;
      std::lock_guard lock(mutex_);
      records_.push_back({r.logger().name(), r.level(), r.message(), r.field("full_message").str(),
                          r.thread_name(), r.exc_info()});
      arrived_.notify_all();
    });
  }
  ~LogCapture() { vesk::log::root_log()->remove(handler_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Waits until a record arrived (a bound makes a missing record fail instead of hang).
  bool wait(double seconds = 10) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return !records_.empty(); });
  }
  std::vector<CapturedRecord> from(const std::string& logger) const {
    std::vector<CapturedRecord> out;
    for (auto& r : records()) {
      if (r.logger == logger) out.push_back(r);
    }
    return out;
  }

 private:
  std::string only_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<CapturedRecord> records_;
  std::shared_ptr<vesk::log::LogHandler> handler_;
};

}  // namespace testing_support
