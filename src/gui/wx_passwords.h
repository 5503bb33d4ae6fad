// Password questions as dialogs: the prompt behind the password store of a program with windows.
//
// prompt_password_dialog() shows a modal password-entry dialog without a parent and answers the
// text, or nullopt when it was closed any other way than with OK. It runs on the GUI thread only.
// WxPasswordPrompt runs it there for any caller: directly on the GUI thread; from another thread
// posted to the event loop while the caller waits for the answer (or nullopt when the loop ends
// first).
#pragma once

#include <optional>
#include <string>

#include "vesk/passwords/passwords.h"

namespace gui {

std::optional<std::string> prompt_password_dialog(const std::string& title,
                                                  const std::string& message);

class WxPasswordPrompt : public vesk::passwords::PasswordPrompt {
 public:
  std::optional<std::string> prompt_password(const std::string& title,
                                             const std::string& message) override;
};

// Activates the prompting password store with WxPasswordPrompt in the caller's context.
std::shared_ptr<vesk::passwords::Passwords> activate_wx_passwords();

}  // namespace gui
