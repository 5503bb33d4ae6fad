// Password questions on the terminal, for runs without a window system (job mode).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/terminal.h"
#include "vesk/passwords/passwords.h"

namespace cli {

// Shows the title and the message on lines of their own, then reads the password with echo
// off. Cancelling (Ctrl-C, Ctrl-D) or a missing terminal answer nullopt. The terminal must
// outlive the prompt. Safe for concurrent use: questions are asked one after the other.
class TerminalPasswordPrompt : public vesk::passwords::PasswordPrompt {
 public:
  explicit TerminalPasswordPrompt(platform::Terminal& terminal = platform::Terminal::get())
      : terminal_(terminal) {}

  std::optional<std::string> prompt_password(const std::string& title,
                                             const std::string& message) override;

 private:
  platform::Terminal& terminal_;
};

// Activates the password store for a run without a window system in the current context state:
// a PromptingPasswords that asks on `terminal` when one is attached, else the base store, which
// never asks (a password that nobody gave raises WrongPassword). Answers the instance.
std::shared_ptr<vesk::passwords::Passwords> activate_console_passwords(
    platform::Terminal& terminal = platform::Terminal::get());

}  // namespace cli
