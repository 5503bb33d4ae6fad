#include "gui/toolkit.h"

#include <wx/wx.h>

#include <exception>
#include <vector>

#include "gui/file_icons.h"
#include "gui/wx_loop.h"
#include "platform/desktop.h"
#include "vesk/excepthook/excepthook.h"

namespace gui {

namespace {

class App : public wxApp {
 public:
  bool OnInit() override { return true; }

  // Called inside the handler that caught the error: report it and go on with the next event.
  bool OnExceptionInMainLoop() override {
    vesk::excepthook::handle_uncaught(std::current_exception());
    return true;
  }
  void OnUnhandledException() override {
    vesk::excepthook::handle_uncaught(std::current_exception());
  }
};

}  // namespace

std::unique_ptr<Toolkit> Toolkit::start(const std::string& argv0) {
  if (!platform::display_named()) return nullptr;
  // The toolkit owns its application object and deletes it in wxEntryCleanup (or when the start
  // fails).
  wxApp::SetInstance(std::make_unique<App>().release());
  std::string name = argv0;
  std::vector<char*> argv{name.data(), nullptr};
  int argc = 1;
  if (!wxEntryStart(argc, argv.data())) return nullptr;
  wxInitAllImageHandlers();
  // The toolkit's log goes to standard error (the log file of a program started from the
  // desktop), never into message boxes of its own.
  std::unique_ptr<wxLog> previous(
      wxLog::SetActiveTarget(std::make_unique<wxLogStderr>().release()));
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return nullptr;
  }
  return std::make_unique<Toolkit>(Private{});
}

Toolkit::~Toolkit() {
  finish_desktop_types();
  WxLoop::mark_ended();
  WxLoop::close_posting();
  if (wxTheApp) wxTheApp->OnExit();
  wxEntryCleanup();
}

void Toolkit::run() {
  wxTheApp->OnRun();
  WxLoop::mark_ended();
}

}  // namespace gui
