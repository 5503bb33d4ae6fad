// The debug log: the last lines of the root log kept in memory and shown in a small window that
// opens by itself when a warning or an error is logged.
//
// This is the window-independent part. The GUI supplies a DebugLogGui: how to create the window
// (on the GUI thread) and how to post work to the GUI thread. Without a GUI the handler only
// keeps lines.
//
// Lines: "LEVEL-logger[thread]: message", the thread part only for records not made on the main
// thread. At most 100 lines are kept: a 101st trims the list to the last 50. The window is
// refreshed at most once every 0.3 seconds, and the last change always reaches it.
//
// Thread-safety: the line list and the window field are guarded by one re-entrant lock; the
// window is only touched on the GUI thread (requests from other threads are posted there).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/log/handlers.h"

namespace log_helpers {

// The window, implemented by the GUI. Called on the GUI thread only.
class DebugLogWindow {
 public:
  virtual ~DebugLogWindow() = default;
  // Shows `text` and scrolls to its end.
  virtual void set_text(const std::string& text) = 0;
};

struct DebugLogGui {
  // Creates and shows the window.
  std::function<std::shared_ptr<DebugLogWindow>()> create_window;
  // Runs `fn` on the GUI thread after `delay_ms` milliseconds (0: at the next loop turn).
  std::function<void(long delay_ms, std::function<void()> fn)> post;
  // Whether the caller is the GUI thread.
  std::function<bool()> on_gui_thread;
};

class DebugLogHandler : public vesk::log::LeafLogHandler,
                        public std::enable_shared_from_this<DebugLogHandler> {
 public:
  static constexpr size_t kMaxLines = 100;
  static constexpr size_t kKeptLines = 50;
  static constexpr double kUpdateRate = 0.3;

  DebugLogHandler();

  // Connects the GUI; until then no window is made.
  void set_gui(DebugLogGui gui);

  std::vector<std::string> lines() const;
  // The window, created (and refreshed) when there is none. GUI thread only.
  std::shared_ptr<DebugLogWindow> make_win();
  // Refreshes the window, at most once every 0.3 seconds.
  void upd_win();
  // The window tells the handler it was closed (by "Hide" or any other means).
  void window_closed();

 protected:
  void process(const vesk::log::LogRecord& record) override;

 private:
  void refresh_locked();

  mutable std::recursive_mutex lock_;
  std::deque<std::string> data_;
  DebugLogGui gui_;
  std::shared_ptr<DebugLogWindow> window_;
  double last_upd_ = 0;
  bool upd_scheduled_ = false;
};

}  // namespace log_helpers
