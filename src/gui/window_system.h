// The program with windows: what the application entry gets when a display can be opened.
//
// open_window_system() starts the toolkit and activates, in the caller's context, the event loop
// (WxLoop), the message boxes (WxDialogs) and the password questions (WxPasswordPrompt); it makes
// the icon folder the active image source. Null when no display can be opened: the entry then
// runs without windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "boot/entry.h"

namespace gui {

std::unique_ptr<boot::WindowSystem> open_window_system(const std::string& argv0);

// The interactive program's password question: asks with `prompt` ("Protected application",
// "This application is protected. Enter the password to proceed:") until the answer equals
// `stored`, as often as needed; a cancelled question raises WrongPassword.
using PromptFn =
    std::function<std::optional<std::string>(const std::string& title, const std::string& message)>;
void ask_application_password(const std::string& stored, const PromptFn& prompt);

// Adds the window system to the entry's hooks.
void add_window_hooks(boot::EntryHooks& hooks);

}  // namespace gui
