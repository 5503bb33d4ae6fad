// Desktop notifications: a short message shown by the user's desktop (its notification server on
// the session bus), sent with notify-send. A program started by cron or by a systemd timer has no
// session bus address in its environment; the bus is then found at the usual socket of the
// user's session.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The session bus: DBUS_SESSION_BUS_ADDRESS when set, else "unix:path=<dir>/bus" when that socket
// exists, <dir> being XDG_RUNTIME_DIR or else /run/user/<uid>; none without a session.
std::optional<std::string> session_bus_address();

struct Notification {
  std::string summary;  // one line, shown as plain text
  std::string body;     // a few lines, plain text (escaped here for servers that read markup)
  bool critical = false;
};

// Shows `notification` and answers whether the desktop took it. False without a session bus,
// without notify-send, or when it fails or takes more than `timeout_seconds` (it is ended then).
// Blocks until then: don't call it on a GUI thread.
bool notify_desktop(const Notification& notification, int timeout_seconds = 10);

}  // namespace platform
