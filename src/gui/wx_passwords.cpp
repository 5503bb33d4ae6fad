#include "gui/wx_passwords.h"

#include <wx/textdlg.h>
#include <wx/wx.h>

#include "gui/wx_loop.h"
#include "vesk/threads/deferred.h"

namespace gui {

std::optional<std::string> prompt_password_dialog(const std::string& title,
                                                  const std::string& message) {
  wxPasswordEntryDialog dialog(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(title));
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  wxString value = dialog.GetValue();
  std::string text = value.utf8_string();
  // The dialog's copy goes with the dialog; ours is the caller's.
  dialog.SetValue(wxString());
  return text;
}

std::optional<std::string> WxPasswordPrompt::prompt_password(const std::string& title,
                                                             const std::string& message) {
  if (WxLoop::on_gui_thread()) return prompt_password_dialog(title, message);
  if (WxLoop::ended()) return std::nullopt;
  auto call = vesk::threads::make_deferred_call(
      [title, message] { return prompt_password_dialog(title, message); });
  WxLoop().call_later(0, [call] { call->execute(); });
  // The loop may end (the last window closed) before it runs the question: nobody answers then.
  while (!call->wait(0.25)) {
    if (WxLoop::ended()) return std::nullopt;
  }
  return call->get();
}

std::shared_ptr<vesk::passwords::Passwords> activate_wx_passwords() {
  return vesk::passwords::Passwords::activate<vesk::passwords::PromptingPasswords>(
      std::make_shared<WxPasswordPrompt>());
}

}  // namespace gui
