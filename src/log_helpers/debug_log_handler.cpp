/*
 * Collects formatted log lines and passes their joined text to a window through the GUI's
 * callbacks. process stores each record's line, posts make_win for warnings and above, then calls
 * upd_win. That call reposts itself until it runs on the GUI thread and the refresh interval has
 * passed.
 */
#include "log_helpers/debug_log_handler.h"

#include <cmath>

#include "platform/env.h"
#include "vesk/log/level.h"

namespace log_helpers {

DebugLogHandler::DebugLogHandler() : LeafLogHandler(vesk::log::kDefaultFormat, 0) {}

void DebugLogHandler::set_gui(DebugLogGui gui) {
  std::lock_guard lock(lock_);
  gui_ = std::move(gui);
}

std::vector<std::string> DebugLogHandler::lines() const {
  std::lock_guard lock(lock_);
  return {data_.begin(), data_.end()};
}

void DebugLogHandler::process(const vesk::log::LogRecord& record) {
  std::string line = record.fill("%(level_name)s-%(logger_name)s");
  if (!record.is_main_thread()) line += record.fill("[%(thread_name)s]");
  line += record.fill(": %(full_message)s");
  {
    std::lock_guard lock(lock_);
    data_.push_back(std::move(line));
    // With 101 lines this erases the first 51 and leaves 50.
    if (data_.size() > kMaxLines) data_.erase(data_.begin(), data_.end() - kKeptLines);
    if (record.level() >= vesk::log::WARNING && gui_.post) {
      // The captured shared_ptr keeps the handler alive until the GUI runs this, so a shared_ptr
      // must own the handler.
      gui_.post(0, [self = shared_from_this()] { self->make_win(); });
    }
  }
  upd_win();
}

std::shared_ptr<DebugLogWindow> DebugLogHandler::make_win() {
  std::lock_guard lock(lock_);
  if (!window_ && gui_.create_window) {
    window_ = gui_.create_window();
    refresh_locked();
  }
  return window_;
}

void DebugLogHandler::upd_win() {
  std::lock_guard lock(lock_);
  if (!window_) return;
  if (gui_.on_gui_thread && !gui_.on_gui_thread()) {
    gui_.post(0, [self = shared_from_this()] { self->upd_win(); });
    return;
  }
  double now = platform::Env::get().monotonic();
  // A refresh 0.1 seconds after the last waits about 200 ms; a remainder under 1 ms rounds down to
  // 0 and refreshes now.
  long delay_ms = static_cast<long>(std::floor((last_upd_ + kUpdateRate - now) * 1000));
  if (delay_ms > 0) {
    // One pending refresh is enough, as it shows whatever lines exist when it runs.
    if (!upd_scheduled_) {
      upd_scheduled_ = true;
      gui_.post(delay_ms, [self = shared_from_this()] { self->upd_win(); });
    }
    return;
  }
  last_upd_ = now;
  upd_scheduled_ = false;
  refresh_locked();
}

// The caller holds lock_ and has checked that window_ is set.
void DebugLogHandler::refresh_locked() {
  std::string text;
  for (const auto& line : data_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  window_->set_text(text);
}

void DebugLogHandler::window_closed() {
  std::lock_guard lock(lock_);
  window_.reset();
}

}  // namespace log_helpers
