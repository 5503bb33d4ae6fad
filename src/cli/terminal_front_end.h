// The transfer front end of job mode, on standard error (through platform::Env::write_fd).
//
// On a terminal (Env::isatty(2) at start): the title, then one progress line redrawn in place at
// most every kUpdateInterval,
//   "\r<status> | Items remaining: 12 (3.50 MB) | Time remaining: About 5 minutes"
// with " | Skipped: 2" at the end once items were skipped,
// cut to the terminal's width (COLUMNS, else 80) by shortening the status from its start, and
// padded to wipe the previous line; at the end the final line, a line break and the summary.
// While several actions are in flight, the line reads "<n> in flight" instead of the status and
// one line per action follows, "  Copy /docs/a.bin (1.50 MB of 4.00 MB)"; the block is redrawn
// in place with the terminal's cursor-up and clear controls.
// Elsewhere (a log file, a pipe): the title, one line per status the polls see, and the summary:
//   "<title>: Finished successfully (12 actions in 5 seconds)"
//   "<title>: Finished, 2 items skipped (12 actions in 5 seconds)"
//   "<title>: Cancelled (3 actions in 2 seconds)"
//   "<title>: Failed: <error text> (3 actions in 2 seconds)"
// followed, when items were skipped, by the first kSkipsShown of them with their reasons, and by
// the count of entries left out on purpose (links and special files of a backup's source).
// The title, statuses, paths and reasons name files and keys from outside: they are shown through
// vesk::escape_control, so that a name can neither break a line nor move the cursor.
//
// From start to finish, Ctrl-C (or SIGTERM) asks for a cancel instead of killing the process; a
// second one kills it.
//
// A transfer calls it one call at a time; request_cancel() may come from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "planning/transfer.h"
#include "platform/interrupt.h"

namespace cli {

// Skipped items listed after the summary; the log has them all.
inline constexpr std::size_t kSkipsShown = 10;

class TerminalFrontEnd : public planning::TransferFrontEnd {
 public:
  TerminalFrontEnd() = default;

  void start(const std::string& title) override;
  void update(const planning::ProgressSnapshot& snapshot) override;
  void finish(const planning::TransferResult& result,
              const planning::ProgressSnapshot& snapshot) override;
  bool cancel_requested() override;

  // The user asked to stop (job mode wires its interrupt here); thread-safe.
  void request_cancel() { cancel_.store(true); }

 private:
  void draw(const planning::ProgressSnapshot& snapshot);
  std::string fit(const planning::ProgressSnapshot& snapshot) const;
  std::string fit(const planning::InFlight& action) const;
  std::string cut(const std::string& text, const std::string& rest) const;

  std::atomic<bool> cancel_{false};
  std::optional<platform::InterruptGuard> interrupt_;
  bool told_interrupt_ = false;
  std::string title_;
  bool terminal_ = false;
  std::size_t width_ = 80;
  std::optional<double> last_draw_;
  std::size_t last_length_ = 0;  // in characters, of the first line now on the screen
  std::size_t last_lines_ = 0;   // lines of the block now on the screen
  std::string last_status_;
};

}  // namespace cli
