#include "gui/debug_log_window.h"

#include "gui/wx_loop.h"

namespace gui {

// TODO(progress/debug windows): the window itself.
log_helpers::DebugLogGui debug_log_gui() {
  log_helpers::DebugLogGui gui;
  gui.create_window = []() -> std::shared_ptr<log_helpers::DebugLogWindow> { return nullptr; };
  gui.post = [](long delay_ms, std::function<void()> fn) {
    WxLoop().call_later(static_cast<double>(delay_ms) / 1000, std::move(fn));
  };
  gui.on_gui_thread = [] { return WxLoop::on_gui_thread(); };
  return gui;
}

}  // namespace gui
