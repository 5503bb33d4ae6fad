// Running another program and waiting for it: its standard input from a string, its standard
// output captured, its exit status answered. The scheduler back ends use it for systemctl and
// crontab.
//
// run_command() goes through the current CommandRunner: the POSIX one unless a test installed
// another with ScopedCommandRunner (a fake systemctl, a crontab stand-in). Runners are safe for
// concurrent use.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct CommandResult {
  // The exit status; 127 when the program could not be started, 128 + n when signal n ended it.
  int status = 0;
  std::string output;  // what the program wrote to its standard output
  std::string error;   // and to its standard error
  bool ok() const { return status == 0; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv[0] (looked up in PATH) with the arguments argv[1..], feeding `input` to its
  // standard input; its standard output and error are captured. Never raises for the program's own
  // failure (see `status`); IOError when the system can't make the pipes.
  virtual CommandResult run(const std::vector<std::string>& argv, const std::string& input) = 0;
};

CommandRunner& posix_command_runner();

// Installs `runner` for the scope (tests only; not thread-safe against concurrent calls that
// start during installation).
class ScopedCommandRunner {
 public:
  explicit ScopedCommandRunner(CommandRunner& runner);
  ~ScopedCommandRunner();
  ScopedCommandRunner(const ScopedCommandRunner&) = delete;
  ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;

 private:
  CommandRunner* previous_;
};

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace platform
