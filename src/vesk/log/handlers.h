// Log handlers. Every handler has a minimum level and drops records below it; a record passes
// the minimum of its logger, of every logger above it, of the root log and of each output.
//
// root_log() is the process-wide MultiHandler (minimum 0) that every logger feeds by default; it
// holds stdout_log() until start-up replaces it with the run's log file and the debug log.
//
// Handlers are called from every thread. A MultiHandler's list may change while records pass
// (it is copied under a lock); a StreamHandler writes each record with one write call, so lines
// of different threads never interleave. A failure inside a handler propagates to the code that
// logged.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/log/record.h"

namespace platform {
class File;
}

namespace vesk::log {

class LogHandler {
 public:
  explicit LogHandler(int min_level = 0) : min_level_(min_level) {}
  virtual ~LogHandler() = default;
  LogHandler(const LogHandler&) = delete;
  LogHandler& operator=(const LogHandler&) = delete;

  // Drops a record below the minimum, processes it otherwise.
  void handle_rec(const LogRecord& record) {
    if (record.level() < min_level()) return;
    process(record);
  }
  int min_level() const { return min_level_.load(std::memory_order_relaxed); }
  void set_min_level(int level) { min_level_.store(level, std::memory_order_relaxed); }

 protected:
  virtual void process(const LogRecord& record) = 0;

 private:
  std::atomic<int> min_level_;
};

inline constexpr const char* kDefaultFormat = "[%(level_name_3ch)s] %(logger_name)s: %(full_message)s\n";

// A handler that formats records into lines.
class LeafLogHandler : public LogHandler {
 public:
  explicit LeafLogHandler(std::string format = kDefaultFormat, int min_level = 0)
      : LogHandler(min_level), format_(std::move(format)) {}
  const std::string& format() const { return format_; }

 private:
  std::string format_;
};

// Writes the filled format, UTF-8 encoded, with one call of `writer` per record.
class StreamHandler : public LeafLogHandler {
 public:
  using Writer = std::function<void(std::string_view)>;
  explicit StreamHandler(Writer writer, std::string format = kDefaultFormat, int min_level = 0)
      : LeafLogHandler(std::move(format), min_level), writer_(std::move(writer)) {}
  // A handler writing to an open file, which it then owns.
  StreamHandler(std::shared_ptr<platform::File> file, std::string format, int min_level = 0);

 protected:
  void process(const LogRecord& record) override;

 private:
  Writer writer_;
};

// Writes to the process's standard output as it is at the moment of each write.
class StdoutHandler : public StreamHandler {
 public:
  StdoutHandler();
};

class CallbackHandler : public LogHandler {
 public:
  using Callback = std::function<void(const LogRecord&)>;
  explicit CallbackHandler(Callback cb, int min_level = 0) : LogHandler(min_level), cb_(std::move(cb)) {}

 protected:
  void process(const LogRecord& record) override { cb_(record); }

 private:
  Callback cb_;
};

// Passes each record to its handlers in order.
class MultiHandler : public LogHandler {
 public:
  explicit MultiHandler(int min_level = 0) : LogHandler(min_level) {}
  // Adds a handler and returns it.
  std::shared_ptr<LogHandler> add(std::shared_ptr<LogHandler> handler);
  // Wraps a callable in a CallbackHandler first.
  std::shared_ptr<LogHandler> add(CallbackHandler::Callback cb);
  void remove(const std::shared_ptr<LogHandler>& handler);
  std::vector<std::shared_ptr<LogHandler>> handlers() const;

 protected:
  void process(const LogRecord& record) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<std::shared_ptr<LogHandler>>> handlers_ =
      std::make_shared<const std::vector<std::shared_ptr<LogHandler>>>();
};

class NullHandler : public LogHandler {
 protected:
  void process(const LogRecord&) override {}
};

const std::shared_ptr<MultiHandler>& root_log();
const std::shared_ptr<StdoutHandler>& stdout_log();

}  // namespace vesk::log
