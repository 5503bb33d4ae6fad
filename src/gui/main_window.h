// The main window: the bucket browser with the menus through which every other window is reached,
// and a status bar.
#pragma once

#include <wx/frame.h>

#include <memory>
#include <string>

#include "log_helpers/debug_log_handler.h"

namespace gui {

class MainWindow : public wxFrame {
 public:
  // Creates the main window and shows it; the toolkit owns it (it goes when it is closed).
  static MainWindow* open(std::shared_ptr<log_helpers::DebugLogHandler> debug_log);

  explicit MainWindow(std::shared_ptr<log_helpers::DebugLogHandler> debug_log);

 private:
  void on_frame_init();

  std::shared_ptr<log_helpers::DebugLogHandler> debug_log_;
};

}  // namespace gui
