/*
 * Opens a target through the user's desktop on a worker thread and shows a warning when that
 * fails. The coroutine carries the work across the wait, so open_on_desktop() need not keep
 * anything.
 */
#include "gui/desktop_open.h"

#include <wx/weakref.h>
#include <wx/wx.h>

#include "gui/wx_dialogs.h"
#include "platform/desktop.h"
#include "vesk/async/co.h"
#include "vesk/format.h"

namespace gui {

namespace {

// The parameters are values because they must live in the coroutine past the caller's return.
vesk::async::Co<> open_and_report(wxWeakRef<wxWindow> window, std::string target,
                                  std::string what) {
  // Named before the wait: temporaries inside a co_await expression are destroyed twice by
  // GCC 12.
  auto opening =
      vesk::async::defer_to_thread([target] { return platform::open_with_desktop(target); });
  platform::DesktopAnswer answer = co_await vesk::async::WAIT(opening);
  // Tested after the wait, since the window may be destroyed during it.
  if (answer.opened || !window) co_return;
  message_box("Can't open " + what,
              vesk::format("%s could not be opened: %s.\n\nOpen it by hand, or start the program "
                           "on a desktop.",
                           target, answer.reason),
              wxOK | wxICON_WARNING, window.get());
}

}  // namespace

void open_on_desktop(wxWindow* window, std::string target, std::string what) {
  static_cast<void>(open_and_report(window, std::move(target), std::move(what)));
}

}  // namespace gui
