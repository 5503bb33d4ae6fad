#include "vesk/dialogs/ui_dialogs.h"

#include "platform/env.h"
#include "vesk/errors.h"

namespace vesk::dialogs {

void UiDialogs::show_error(const std::string&, const std::string&) {
  throw NotImplementedError("UiDialogs.show_error");
}

void UiDialogs::show_warning(const std::string&, const std::string&) {
  throw NotImplementedError("UiDialogs.show_warning");
}

void ConsoleDialogs::show_error(const std::string& title, const std::string& message) {
  platform::Env::get().write_fd(2, "Error: " + title + ": " + message + "\n");
}

void ConsoleDialogs::show_warning(const std::string& title, const std::string& message) {
  platform::Env::get().write_fd(2, "Warning: " + title + ": " + message + "\n");
}

}  // namespace vesk::dialogs
