#include <unistd.h>

#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/env.h"
#include "platform/notify.h"

namespace platform {

namespace {

// notify-send's body may be read as simple markup: "&", "<" and ">" are written as entities so
// that a file or job name shows as it is.
std::string plain_body(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> session_bus_address() {
  Env& env = Env::get();
  std::optional<std::string> address = env.getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && !address->empty()) return address;
  std::optional<std::string> runtime = env.getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime && !runtime->empty() && runtime->front() == '/'
                              ? *runtime
                              : "/run/user/" + std::to_string(::getuid());
  if (!env.stat(dir + "/bus")) return std::nullopt;
  return "unix:path=" + dir + "/bus";
}

bool notify_desktop(const Notification& notification, int timeout_seconds) {
  std::optional<std::string> bus = session_bus_address();
  if (!bus) return false;
  // "timeout" ends notify-send when the bus doesn't answer; "--" ends its options, so a summary
  // starting with "-" is still the summary.
  const std::vector<std::string> argv = {
      "timeout",
      std::to_string(timeout_seconds),
      "env",
      "DBUS_SESSION_BUS_ADDRESS=" + *bus,
      "notify-send",
      "--app-name=Brenvik",
      notification.critical ? "--urgency=critical" : "--urgency=normal",
      "--",
      notification.summary,
      plain_body(notification.body)};
  return run_command(argv).ok();
}

}  // namespace platform
