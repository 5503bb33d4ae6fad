// Collects the records that reach the root log while it lives (tests only).
#pragma once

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
};

class LogCapture {
 public:
  LogCapture() {
    handler_ = vesk::log::root_log()->add([this](const vesk::log::LogRecord& r) {
      std::lock_guard lock(mutex_);
      records_.push_back({r.logger().name(), r.level(), r.message(), r.field("full_message").str(),
                          r.thread_name()});
    });
  }
  ~LogCapture() { vesk::log::root_log()->remove(handler_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<CapturedRecord> from(const std::string& logger) const {
    std::vector<CapturedRecord> out;
    for (auto& r : records()) {
      if (r.logger == logger) out.push_back(r);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  std::shared_ptr<vesk::log::LogHandler> handler_;
};

}  // namespace testing_support
