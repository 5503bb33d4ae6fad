// Ctrl-C during a long command: while an InterruptGuard lives, the first SIGINT or SIGTERM only
// sets a flag, which the transfer front end turns into a cancel, so the run stops between files
// and cleans up after itself. A second signal ends the process as usual (the handler resets
// itself on its first call).
//
// One guard at a time; the flag is an atomic, safe to read from any thread.
#pragma once

#include <signal.h>

namespace platform {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether a signal arrived since the guard was made.
  bool requested() const;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace platform
