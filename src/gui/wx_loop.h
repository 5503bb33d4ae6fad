// The event-loop service on the window toolkit: work handed to the GUI thread runs there between
// events.
//
// call_later(0, fn) may be called from any thread: the call is posted to the application object
// and runs in posting order. A positive delay makes a PendingCall, a one-shot toolkit timer that
// stays referenced from one process-wide set until it fires (or the loop ends); timers belong to
// the GUI thread, so other threads may only post with delay 0. exit_main_loop() may come from
// any thread. Posts that come after the toolkit has begun to go are dropped, so a worker that
// finishes during the program's exit does no harm.
#pragma once

#include <functional>

#include "vesk/async/eloop.h"

namespace gui {

class WxLoop : public vesk::async::ELoop {
 public:
  void call_later(double delay_seconds, std::function<void()> fn) override;
  void exit_main_loop() override;

  // Whether the caller is the GUI thread (the main thread).
  static bool on_gui_thread();
  // Whether the toolkit's event loop is running now.
  static bool running();
  // Whether the event loop has ended for good (the toolkit is going away): work posted now never
  // runs. Set by the toolkit when its loop returns.
  static bool ended();
  static void mark_ended();
  // From now on posts are dropped: the toolkit is about to go. Waits for posts in progress.
  static void close_posting();
  // Timers not yet fired; for tests.
  static std::size_t pending_calls();
};

}  // namespace gui
