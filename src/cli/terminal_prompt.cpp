/*
 * Asks for passwords on the terminal, and installs a password store that asks only when a terminal
 * is available.
 */
#include "cli/terminal_prompt.h"

namespace cli {

std::optional<std::string> TerminalPasswordPrompt::prompt_password(const std::string& title,
                                                                   const std::string& message) {
  // Whatever read_secret answers, nullopt included, is passed on unchanged.
  return terminal_.read_secret(title + "\n" + message + "\nPassword: ");
}

std::shared_ptr<vesk::passwords::Passwords> activate_console_passwords(
    platform::Terminal& terminal) {
  using vesk::passwords::Passwords;
  if (!terminal.available()) return Passwords::activate<Passwords>();
  return Passwords::activate<vesk::passwords::PromptingPasswords>(
      std::make_shared<TerminalPasswordPrompt>(terminal));
}

}  // namespace cli
