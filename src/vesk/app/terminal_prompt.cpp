/*
 * Chooses the password service for console runs: one that asks through the terminal when it is
 * available, else plain Passwords.
 */
#include "vesk/app/terminal_prompt.h"

namespace vesk::app {

std::optional<std::string> TerminalPasswordPrompt::prompt_password(const std::string& title,
                                                                   const std::string& message) {
  // Title and message each start a line of their own; the label comes last.
  return terminal_.read_secret(title + "\n" + message + "\nPassword: ");
}

std::shared_ptr<passwords::Passwords> activate_console_passwords(platform::Terminal& terminal) {
  using passwords::Passwords;
  if (!terminal.available()) return Passwords::activate<Passwords>();
  return Passwords::activate<passwords::PromptingPasswords>(
      std::make_shared<TerminalPasswordPrompt>(terminal));
}

}  // namespace vesk::app
