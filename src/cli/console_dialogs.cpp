#include "cli/console_dialogs.h"

#include "platform/env.h"

namespace cli {

void ConsoleDialogs::show_error(const std::string& title, const std::string& message) {
  platform::Env::get().write_fd(2, "Error: " + title + ": " + message + "\n");
}

void ConsoleDialogs::show_warning(const std::string& title, const std::string& message) {
  platform::Env::get().write_fd(2, "Warning: " + title + ": " + message + "\n");
}

}  // namespace cli
