// The dialog service: how the engine shows an error or a warning to the user without knowing
// whether a window system is there. The GUI activates its own implementation at start-up; a
// run without a display activates the command line's (cli/console_dialogs.h). UiDialogs has no
// default instance, and its own operations raise NotImplementedError.
#pragma once

#include <string>

#include "vesk/context/service.h"

namespace vesk::dialogs {

class UiDialogs : public context::ServiceStub<UiDialogs> {
 public:
  static constexpr const char* kServiceName = "UiDialogs";
  virtual void show_error(const std::string& title, const std::string& message);
  virtual void show_warning(const std::string& title, const std::string& message);
};

}  // namespace vesk::dialogs
