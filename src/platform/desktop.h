// The desktop around the program: where the executable lies, and handing a folder or a web
// address to the user's desktop (its file manager, its browser) through xdg-open.
#pragma once

#include <string>

namespace platform {

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY, not empty).
bool display_named();

// The running executable's absolute path (/proc/self/exe); empty when the system doesn't say.
std::string executable_path();

// How a request to the desktop ended.
struct DesktopAnswer {
  bool opened = false;
  // When not opened: what went wrong, for the user ("no desktop is running to open it", ...).
  std::string reason;
};

// Asks the desktop to open `target` (a local path or a URL) with the user's default program and
// waits up to `timeout_seconds` for the request to be handed over (xdg-open returns once the
// program has been started). Blocks: call it off the GUI thread. Without a display, or when
// xdg-open is missing, fails, or takes longer, `opened` is false and `reason` says why; the
// helper is then killed, never left behind.
DesktopAnswer open_with_desktop(const std::string& target, double timeout_seconds = 15);

}  // namespace platform
