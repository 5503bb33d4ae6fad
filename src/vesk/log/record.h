// One log record: the fields given when it was made, plus fields computed on first use and then
// kept ("level_name", "level_name_3ch", "logger_name", "thread_name", "traceback",
// "full_message", "timestamp_fmt", "timestamp_str"). Handlers fill their formats from it with
// "%(field)s"; an unknown field raises KeyError.
//
// A record is made and handled on the logging thread; it is not shared between threads.
#pragma once

#include <exception>
#include <map>
#include <string>

#include "vesk/format.h"

namespace vesk::log {

class Logger;

class LogRecord {
 public:
  LogRecord(const Logger& logger, int level, std::string message, std::exception_ptr exc_info,
            double timestamp, std::string thread_name, bool main_thread);

  const Logger& logger() const { return logger_; }
  int level() const { return level_; }
  const std::string& message() const { return message_; }
  const std::exception_ptr& exc_info() const { return exc_info_; }
  double timestamp() const { return timestamp_; }
  const std::string& thread_name() const { return thread_name_; }
  bool is_main_thread() const { return main_thread_; }

  // A field by name, given or computed.
  FmtArg field(const std::string& name) const;
  // `fmt` filled with the record's fields.
  std::string fill(std::string_view fmt) const;

 private:
  FmtArg compute(const std::string& name) const;

  const Logger& logger_;
  int level_;
  std::string message_;
  std::exception_ptr exc_info_;
  double timestamp_;
  std::string thread_name_;
  bool main_thread_;
  mutable std::map<std::string, FmtArg, std::less<>> computed_;
};

}  // namespace vesk::log
