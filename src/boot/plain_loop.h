// The event loop of runs without a window system (job mode, the command line): the main thread
// runs deferred calls and timers until the run asks the loop to end. The GUI's loop takes its
// place when there is a display; engine code only sees the ELoop service either way.
//
// Thread-safety: call_later() and exit_main_loop() may be called from any thread, with any
// delay (a superset of what ELoop promises); run() belongs to one thread, the main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "vesk/async/eloop.h"

namespace boot {

class PlainLoop : public vesk::async::ELoop {
 public:
  // `fn` runs on the thread in run() once `delay_seconds` have passed (measured with
  // platform::Env::monotonic()). Calls that are due run in the order of their due times, calls
  // due at the same time in the order they were posted.
  void call_later(double delay_seconds, std::function<void()> fn) override;
  void exit_main_loop() override;

  // Runs calls as they fall due until exit_main_loop() is called; answers at once when it has
  // been called already. An error escaping a call goes to vesk::excepthook::handle_uncaught()
  // (as an error escaping a GUI event handler would) and the loop goes on.
  void run();

  // Whether exit_main_loop() has been called.
  bool exiting() const;

 private:
  // (due time, posting number) -> call; the first entry is the next one to run.
  using Queue = std::map<std::pair<double, std::uint64_t>, std::function<void()>>;

  // The next due call, or an empty function once the loop is to end. Waits for it.
  std::function<void()> next_call();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Queue queue_;
  std::uint64_t posted_ = 0;
  bool exit_ = false;
};

}  // namespace boot
