// The event-loop service: how any component hands work to the GUI thread without knowing the GUI
// toolkit. The GUI layer activates its implementation at start-up; headless runs activate their
// own. There is no default instance: ELoop::get() raises RuntimeError
// "ELoop service doesn't have a default instance" where none was activated.
#pragma once

#include <functional>

#include "vesk/context/service.h"

namespace vesk::async {

class ELoop : public context::ServiceStub<ELoop> {
 public:
  static constexpr const char* kServiceName = "ELoop";

  // Runs `fn` on the GUI thread after `delay_seconds` (0: at the next turn of the loop, in the
  // order of posting). A delay of 0 may be posted from any thread; longer delays only from the
  // GUI thread.
  virtual void call_later(double delay_seconds, std::function<void()> fn) = 0;

  // Asks the main loop to end: the loop returns once the call it is running (if any) has
  // returned, and what was still pending is dropped. Safe to call from any thread; a scheduled
  // run posts it to end the application after the run. Loops that can't be ended (the base)
  // raise NotImplementedError.
  virtual void exit_main_loop();
};

inline void ELoop::exit_main_loop() {
  throw NotImplementedError(format("%s can't end its loop", kServiceName));
}

}  // namespace vesk::async
