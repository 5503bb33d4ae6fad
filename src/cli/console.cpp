/*
 * Reads secrets from the terminal's hidden prompt or the next input line, and uses such an answer
 * to unlock a protected configuration. Successive piped answers take successive lines.
 */
#include "cli/console.h"

#include <istream>

#include "appstate/values.h"
#include "vesk/errors.h"

namespace cli {

std::optional<std::string> read_secret(Console& console, const std::string& prompt) {
  if (console.in_is_terminal) return console.terminal.read_secret(prompt);
  std::string line;
  if (!std::getline(console.in, line)) return std::nullopt;
  // std::getline removes only the "\n" of a "\r\n" ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void require_app_password(appstate::Config& config, Console& console) {
  if (!config.immutable()) return;
  std::optional<std::string> stored = config.settings()->password;
  if (!stored) return;
  const std::string prompt = std::string(kProtectedTitle) + "\n" + kProtectedText + " ";
  for (;;) {
    std::optional<std::string> answer = read_secret(console, prompt);
    if (!answer) throw vesk::WrongPassword();
    if (*answer == *stored) {
      config.release_immutable();
      return;
    }
    // A second try would consume the next line, which may be the command's own value.
    if (!console.in_is_terminal) throw vesk::WrongPassword();
    console.err << "The password you've entered is invalid. Try again.\n";
  }
}

}  // namespace cli
