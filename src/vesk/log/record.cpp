/*
 * Resolves the named fields of a log record and fills handler formats with them. fill() asks
 * field() for each name; field() answers the given values directly and turns to compute() for the
 * rest, keeping each result. Computed fields can build on one another by calling field() again.
 */
#include "vesk/log/record.h"

#include <ctime>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/log/level.h"
#include "vesk/log/log.h"
#include "vesk/log/traceback.h"

namespace vesk::log {

namespace {
constexpr const char* kTimestampFmt = "%Y-%m-%d %H:%M:%S";
}

// The logger is held by reference and must outlive the record; Logger::log() meets this by passing
// its record on before it returns.
LogRecord::LogRecord(const Logger& logger, int level, std::string message,
                     std::exception_ptr exc_info, double timestamp, std::string thread_name,
                     bool main_thread)
    : logger_(logger),
      level_(level),
      message_(std::move(message)),
      exc_info_(std::move(exc_info)),
      timestamp_(timestamp),
      thread_name_(std::move(thread_name)),
      main_thread_(main_thread) {}

FmtArg LogRecord::field(const std::string& name) const {
  if (name == "level") return level_;
  if (name == "message") return message_;
  if (name == "timestamp") return timestamp_;
  if (name == "logger") return logger_.name();
  if (name == "thread") return thread_name_;
  // Without an error the value is an empty FmtArg, as for "traceback" below.
  if (name == "exc_info") return exc_info_ ? FmtArg(format_exc_only(exc_info_)) : FmtArg();
  if (auto it = computed_.find(name); it != computed_.end()) return it->second;
  FmtArg value = compute(name);
  // Kept so that several handlers filling from one record build a traceback only once. The map is
  // changed without a lock, even though the method is const.
  computed_.emplace(name, value);
  return value;
}

FmtArg LogRecord::compute(const std::string& name) const {
  if (name == "level_name") return level_name(level_);
  if (name == "level_name_3ch") return level_name_3ch(level_);
  if (name == "logger_name") return logger_.name();
  if (name == "thread_name") return thread_name_;
  if (name == "traceback") return exc_info_ ? FmtArg(format_exc(exc_info_)) : FmtArg();
  if (name == "full_message") {
    if (!exc_info_) return message_;
    // Going through field() stores the traceback as well, for formats that name it separately.
    return message_ + "\n" + field("traceback").str();
  }
  if (name == "timestamp_fmt") return kTimestampFmt;
  if (name == "timestamp_str") {
    // The cast drops the fraction of a second: 59.9 is shown as 59.
    std::tm tm = platform::Env::get().local_time(static_cast<std::time_t>(timestamp_));
    char buf[64];
    // A four-digit year gives 19 characters, well within the buffer.
    size_t n = std::strftime(buf, sizeof buf, field("timestamp_fmt").str().c_str(), &tm);
    return std::string(buf, n);
  }
  // Thrown before field() stores anything, so an unknown name leaves no entry.
  throw KeyError(repr_text(name));
}

std::string LogRecord::fill(std::string_view fmt) const {
  return format_named(fmt, [this](const std::string& name) { return field(name); });
}

}  // namespace vesk::log
