// The debug log window: the last lines of the log in a small frame that opens by itself when a
// warning or an error is logged (log_helpers::DebugLogHandler keeps the lines and decides when).
//
// The frame belongs to the application's top window (when there is one) and floats over it.
// "Hide" closes it; closing it by any means destroys it, and its handler hears of it
// (window_closed()), also when the frame goes with its owner.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>

#include "log_helpers/debug_log_handler.h"

class wxButton;
class wxTextCtrl;

namespace gui {

// The frame; made, used and destroyed on the GUI thread. The toolkit owns it.
class DebugLogWindow : public wxFrame {
 public:
  // Shows the frame at once; `on_gone` runs once, when the frame is destroyed.
  DebugLogWindow(wxWindow* parent, std::function<void()> on_gone);
  ~DebugLogWindow() override;

  // Shows `text` scrolled to its end, drawn once.
  void set_text(const std::string& text);

  // For tests.
  std::string text() const;
  // How often set_text() ran.
  int refreshes() const { return refreshes_; }
  wxButton* hide_button() const { return hide_; }

 private:
  std::function<void()> on_gone_;
  wxTextCtrl* text_ = nullptr;
  wxButton* hide_ = nullptr;
  int refreshes_ = 0;
};

// What `handler` needs from the windows: how to make its window (on the GUI thread; the window
// tells `handler` when it goes) and how to post work there.
log_helpers::DebugLogGui debug_log_gui(std::weak_ptr<log_helpers::DebugLogHandler> handler);

}  // namespace gui
