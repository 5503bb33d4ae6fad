#include "gui/main_window.h"

#include <wx/wx.h>

#include "gui/images.h"
#include "vesk/app/app.h"
#include "vesk/format.h"

namespace gui {

MainWindow* MainWindow::open(std::shared_ptr<log_helpers::DebugLogHandler> debug_log) {
  // The toolkit owns its top-level windows and deletes them when they are closed.
  auto* window = new MainWindow(std::move(debug_log));
  window->Show();
  return window;
}

MainWindow::MainWindow(std::shared_ptr<log_helpers::DebugLogHandler> debug_log)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxSize(600, 500)),
      debug_log_(std::move(debug_log)) {
  SetMinSize(wxSize(450, 300));
  on_frame_init();
}

void MainWindow::on_frame_init() {
  SetIcon(icon("appicon"));
  wxStatusBar* status = CreateStatusBar(2, wxSTB_DEFAULT_STYLE | wxSTB_SIZEGRIP);
  auto app = vesk::app::App::get();
  status->SetStatusText(
      wxString::FromUTF8(vesk::format("%s, version: %s", app->name(), app->version())), 1);
  SetTitle(wxString::FromUTF8(app->name()));
}

}  // namespace gui
