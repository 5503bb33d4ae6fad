// The dialog service of a run without a window system: messages go to standard error.
#pragma once

#include <string>

#include "vesk/dialogs/ui_dialogs.h"

namespace cli {

// Writes "Error: title: message" / "Warning: title: message" lines to standard error, control
// characters escaped (vesk::escape_control) except the line breaks of the message. Safe to use
// from any thread.
class ConsoleDialogs : public vesk::dialogs::UiDialogs {
 public:
  void show_error(const std::string& title, const std::string& message) override;
  void show_warning(const std::string& title, const std::string& message) override;
};

}  // namespace cli
