// The program's message box, available from its first instruction on: the error box of start-up
// and the alert of the boot log.
//
// message_box() shows a modal box through the function that the window system installs
// (install_message_box); before one is installed, where none can be, or without a display, the
// text goes to the fallback descriptor (standard error, or what standard error was before the
// boot log took it over) as one line "caption: text". It answers the id of the button that closed
// the box (1, OK, for the fallback). Safe to call from any thread: the installed function decides
// how a box is shown off the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Styles of a box: one OK button, and an icon.
inline constexpr long kBoxPlain = 0x00;
inline constexpr long kBoxIconError = 0x10;
inline constexpr int kBoxOk = 1;

// Shows `text` with `caption` (nothing: the default caption, the program's name) and `style`.
using MessageBoxFunction = std::function<int(
    const std::string& text, const std::optional<std::string>& caption, long style)>;

void install_message_box(MessageBoxFunction function);
int message_box(const std::string& text, const std::optional<std::string>& caption = std::nullopt,
                long style = kBoxPlain);

// The fallback itself: one line on the fallback descriptor; answers OK.
int fallback_message_box(const std::string& text, const std::optional<std::string>& caption);

// Where the fallback writes; 2 until the boot log changes it.
void set_fallback_fd(int fd);

// The error box's text: the system's text for `code` (none for 0) on its own line, then `text`,
// cut to 1,023 bytes (never inside a UTF-8 sequence).
std::string error_box_text(int code, std::string_view text);

// Shows error_box_text(code, text) as an error box where a display is named, else on the
// fallback descriptor.
void show_error_box(int code, std::string_view text);

}  // namespace host
