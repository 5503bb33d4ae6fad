/*
 * Asks the user's desktop to open a target by running xdg-open, and answers two smaller questions:
 * whether a display is named and where the running executable lies. The opening first checks for a
 * display, then starts the helper with its standard streams on /dev/null, polls it until it ends
 * or its time is up, and turns the exit status into a message. Failures come back in the answer as
 * text.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

extern char** environ;

namespace platform {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value && *value) return true;
  }
  return false;
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently and adds no terminator, so a result that fills all 4096
  // bytes may be incomplete and gives an empty string, like a failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

namespace {

// xdg-open's exit status, as its manual gives them.
std::string xdg_open_failure(int status) {
  switch (status) {
    case 1:
      return "the desktop did not understand the request";
    case 2:
      return "the file or folder does not exist";
    case 3:
      return "no program was found to open it (is a desktop running?)";
    case 4:
      return "the desktop could not open it";
    default:
      return "xdg-open ended with status " + std::to_string(status);
  }
}

}  // namespace

DesktopAnswer open_with_desktop(const std::string& target, double timeout_seconds) {
  if (!display_named()) return {false, "no desktop is running (no display)"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper must not write into our log or wait for our input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // "--" is not understood by every xdg-open; a target starting with "-" is made a path instead.
  std::string argument = target.starts_with("-") ? "./" + target : target;
  std::vector<char*> argv{const_cast<char*>("xdg-open"), argument.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {false, "xdg-open is not installed (package xdg-utils)"};

  // The steady clock keeps the limit right when the wall clock is changed; 2.5 seconds become 2500
  // ms.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the helper still runs, which leads on to the deadline check and a 20
    // ms pause.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {false, "xdg-open could not be waited for"};
    // Tested after waitpid, so a helper that has just ended still counts. The blocking waitpid
    // after the kill collects the child, which would otherwise stay as a zombie.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {false, "the desktop did not answer in time"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};
  if (WIFEXITED(status)) return {false, xdg_open_failure(WEXITSTATUS(status))};
  return {false, "xdg-open was stopped by a signal"};
}

}  // namespace platform
