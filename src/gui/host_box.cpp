/*
 * Hooks show_box into the host's message-box slot. Each call ends in a posted box, a modal one, or
 * the host's fallback line, and the caption falls back to the application name.
 */
#include "gui/host_box.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "boot/metadata.h"
#include "gui/toolkit.h"
#include "gui/wx_dialogs.h"
#include "host/error_box.h"
#include "vesk/threads/ident.h"

namespace gui {

namespace {

int show_box(const std::string& text, const std::optional<std::string>& caption, long style) {
  const std::string title = caption.value_or(boot::kAppName);
  const long wx_style = wxOK | ((style & host::kBoxIconError) != 0 ? wxICON_ERROR : 0);
  if (!vesk::threads::is_main_thread()) {
    if (wxTheApp == nullptr) return host::fallback_message_box(text, caption);
    // The lambda holds its own copies, because the caller's strings may be gone by the time the
    // event loop runs it.
    wxTheApp->CallAfter([title, text, wx_style] { message_box(title, text, wx_style); });
    return host::kBoxOk;
  }
  if (wxTheApp != nullptr) {
    message_box(title, text, wx_style);
    return host::kBoxOk;
  }
  // Start-up, before the toolkit runs: bring it up for this box alone.
  std::unique_ptr<Toolkit> toolkit = Toolkit::start(boot::kAppName);
  if (!toolkit) return host::fallback_message_box(text, caption);
  // `toolkit` has to stay alive until this modal call returns.
  message_box(title, text, wx_style);
  return host::kBoxOk;
}

}  // namespace

void install_host_message_box() {
  host::install_message_box(show_box);
}

}  // namespace gui
