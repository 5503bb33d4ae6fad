// The boot log: standard output and standard error of the desktop program, which nobody reads
// when it was started from a desktop launcher, go into a log file instead, and the user is told
// once where to find it.
//
// install() points descriptors 1 and 2 at a pipe that a thread of the log reads. Nothing is
// created while nothing is written. The first bytes open the file (appending, mode 0600) and
// alert the user through host::message_box, once:
//   - opened: "See the logfile '<file>' for details"; from then on the descriptors write into the
//     file directly (so that what a crash writes is kept), and at exit the file is handed to the
//     desktop (xdg-open, only where a display is named);
//   - not opened: "The logfile '<file>' could not be opened:\n <reason>"; all output is then
//     dropped, and no further attempt is made.
// The alerts have the caption "Errors occurred" and no icon. While the file is not open its name
// may change (set_fname_if_unopened): the application moves it into its settings folder once it
// knows where that is.
//
// Process-wide and installed at most once, on the main thread, before other threads run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"

namespace boot {

class BootLog {
 public:
  // Diverts descriptors 1 and 2 and answers the log; IOError when the system refuses (they are
  // left as they were). A second call answers the first log.
  static BootLog& install(const std::string& fname);
  // The installed log; none when install() was not called.
  static BootLog* active();

  // Moves the file to `fname` when it is not open yet; answers whether it did.
  bool set_fname_if_unopened(const std::string& fname);
  std::string fname() const;
  // Whether the first output has come (and the file was opened, or could not be).
  bool opened() const;
  bool failed() const;

  // The process's one log is made by install(); State is known only there.
  struct State;
  explicit BootLog(State& state) : state_(state) {}

 private:
  State& state_;
};

// Where the desktop program's boot log starts: the executable's path with ".log" appended.
std::string boot_log_name(const std::string& module_path);

// Opens (or creates, mode 0600) a file that the program's output is appended to; IOError.
std::unique_ptr<platform::File> open_output_log(const std::string& path);

}  // namespace boot
