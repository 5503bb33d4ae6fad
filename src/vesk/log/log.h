// Named loggers. Every component logs through its own logger ("main", "appstate", "errors",
// "threads", "HTTP", "S3", "filedb", "plan_backup", …) into the root log:
//
//   Logger log("filedb");
//   log.info("Flushed %d records", n);
//   log.error_exc(std::current_exception(), "Flush failed");
//
// With no arguments after it, the first argument is the message as it is; with arguments, it is
// a %-format applied to them. The message that results is written through escape_control
// (vesk/utf8.h): names and texts from outside can't start a line of their own in a log file or
// send control sequences to a terminal that shows the log. A logger drops records below its own
// minimum before building them.
// Loggers are safe to use from every thread.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/format.h"
#include "vesk/log/handlers.h"
#include "vesk/log/level.h"

namespace vesk::log {

class Logger : public LogHandler {
 public:
  // A logger feeding `parent` (the root log when null).
  explicit Logger(std::string name, std::shared_ptr<LogHandler> parent = nullptr, int min_level = 0);
  Logger(std::string name, std::shared_ptr<LogHandler> parent, std::string_view min_level);

  const std::string& name() const { return name_; }
  const std::shared_ptr<LogHandler>& parent() const { return parent_; }

  template <typename... Args>
  void debug(std::string_view fmt, Args&&... args) const { emit(DEBUG, nullptr, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void info(std::string_view fmt, Args&&... args) const { emit(INFO, nullptr, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void warning(std::string_view fmt, Args&&... args) const { emit(WARNING, nullptr, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void error(std::string_view fmt, Args&&... args) const { emit(ERROR, nullptr, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void critical(std::string_view fmt, Args&&... args) const { emit(CRITICAL, nullptr, fmt, std::forward<Args>(args)...); }
  // With an error attached (it appears as the record's traceback).
  template <typename... Args>
  void error_exc(std::exception_ptr exc, std::string_view fmt, Args&&... args) const {
    emit(ERROR, std::move(exc), fmt, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void critical_exc(std::exception_ptr exc, std::string_view fmt, Args&&... args) const {
    emit(CRITICAL, std::move(exc), fmt, std::forward<Args>(args)...);
  }

  // The common path of the level operations.
  void log(int level, std::exception_ptr exc, std::string_view fmt, const std::vector<FmtArg>* args) const;

 protected:
  void process(const LogRecord& record) override { parent_->handle_rec(record); }

 private:
  template <typename... Args>
  void emit(int level, std::exception_ptr exc, std::string_view fmt, Args&&... args) const {
    if (level < min_level()) return;
    if constexpr (sizeof...(Args) == 0) {
      log(level, std::move(exc), fmt, nullptr);
    } else {
      std::vector<FmtArg> list{FmtArg(std::forward<Args>(args))...};
      log(level, std::move(exc), fmt, &list);
    }
  }

  std::string name_;
  std::shared_ptr<LogHandler> parent_;
};

// A logger that discards everything.
class NullLogger : public Logger {
 public:
  NullLogger();
};

}  // namespace vesk::log
