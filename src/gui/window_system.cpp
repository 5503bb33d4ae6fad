/*
 * Starts the window toolkit and puts a window system on top of it for the boot code, which reaches
 * it through the hook set at the end. Opening activates the event loop, dialogs, password prompts
 * and images in turn, then hands over the toolkit. A debug log has to be attached before the
 * interactive run, which passes the handler and the console choice on to the main window.
 */
#include "gui/window_system.h"

#include <wx/wx.h>

#include "appstate/appstate.h"
#include "boot/metadata.h"
#include "gui/debug_log_window.h"
#include "gui/images.h"
#include "gui/main_window.h"
#include "gui/toolkit.h"
#include "gui/transfer_progress_window.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_passwords.h"
#include "vesk/errors.h"

namespace gui {

namespace {

constexpr const char* kPasswordTitle = "Protected application";
constexpr const char* kPasswordText =
    "This application is protected. Enter the password to proceed:";

class WxWindowSystem : public boot::WindowSystem {
 public:
  explicit WxWindowSystem(std::unique_ptr<Toolkit> toolkit) : toolkit_(std::move(toolkit)) {}

  void attach_debug_log(const std::shared_ptr<log_helpers::DebugLogHandler>& handler,
                        bool open) override {
    debug_log_ = handler;
    console_ = open;
    handler->set_gui(debug_log_gui(handler));
    // "--console": the window opens once the loop runs, over the main window.
    if (open) WxLoop().call_later(0, [handler] { handler->make_win(); });
  }

  int run_interactive() override {
    appstate::MyConfig& cfg = appstate::cfg();
    std::optional<std::string> stored = cfg.settings()->password;
    // Asked before the main window is made: a dismissed prompt throws out of here, so no main
    // window opens.
    if (stored) {
      ask_application_password(*stored, prompt_password_dialog);
      cfg.release_immutable();
    }
    MainWindow* window = MainWindow::open(debug_log_);
    if (console_) window->process_args = {"--console"};
    toolkit_->run();
    return 0;
  }

  std::shared_ptr<planning::TransferFrontEnd> job_front_end() override {
    return make_window_front_end(nullptr);
  }

  void run_loop() override { toolkit_->run(); }

 private:
  // Declared first and so destroyed last: the toolkit is cleaned up after the log handler
  // reference is dropped.
  std::unique_ptr<Toolkit> toolkit_;
  std::shared_ptr<log_helpers::DebugLogHandler> debug_log_;
  bool console_ = false;  // "--console"
};

}  // namespace

void ask_application_password(const std::string& stored, const PromptFn& prompt) {
  // A wrong answer prompts again, without limit; only a prompt that returns no answer ends the
  // loop by throwing.
  for (;;) {
    std::optional<std::string> answer = prompt(kPasswordTitle, kPasswordText);
    if (!answer) throw vesk::WrongPassword();
    if (*answer == stored) return;
  }
}

std::unique_ptr<boot::WindowSystem> open_window_system(const std::string& argv0) {
  std::unique_ptr<Toolkit> toolkit = Toolkit::start(argv0);
  // Without a display, null is returned before anything is activated.
  if (!toolkit) return nullptr;
  vesk::async::ELoop::activate<WxLoop>();
  vesk::dialogs::UiDialogs::activate<WxDialogs>();
  activate_wx_passwords();
  try {
    ImageFolderSource::activate(open_image_source());
  } catch (const vesk::Error& e) {
    // Started from the desktop, nobody reads standard error: say it where it is seen.
    message_box(boot::kAppName, std::string("The program is not installed completely. ") + e.what(),
                wxOK | wxICON_ERROR);
    // Unwinding destroys the local toolkit, so the message box has to come before this.
    throw;
  }
  return std::make_unique<WxWindowSystem>(std::move(toolkit));
}

void add_window_hooks(boot::EntryHooks& hooks) {
  hooks.open_window_system = open_window_system;
}

}  // namespace gui
