#include "cli/console_dialogs.h"

#include "platform/env.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

// A message box's text keeps its line breaks (some are the program's own, as in the box of a
// clock that is off); every other control character is escaped, each line on its own.
std::string shown(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    out += vesk::escape_control(std::string_view(text).substr(start, end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

void write_box(const char* kind, const std::string& title, const std::string& message) {
  platform::Env::get().write_fd(
      2, std::string(kind) + ": " + vesk::escape_control(title) + ": " + shown(message) + "\n");
}

}  // namespace

void ConsoleDialogs::show_error(const std::string& title, const std::string& message) {
  write_box("Error", title, message);
}

void ConsoleDialogs::show_warning(const std::string& title, const std::string& message) {
  write_box("Warning", title, message);
}

}  // namespace cli
