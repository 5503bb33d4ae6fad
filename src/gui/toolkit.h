// The window toolkit's life in this process: started once on the main thread when a display can
// be opened, its event loop run there, and cleaned up at the end.
//
//   std::unique_ptr<gui::Toolkit> toolkit = gui::Toolkit::start(argv0);
//   if (!toolkit) { /* no display: run without windows */ }
//   toolkit->run();   // until the last window closes or the loop is asked to end
//
// Errors that escape an event handler go to the error hooks (vesk::excepthook) and the loop goes
// on with the next event. The toolkit's own log messages go to standard error instead of message
// boxes.
#pragma once

#include <memory>
#include <string>

namespace gui {

class Toolkit {
  struct Private {};

 public:
  explicit Toolkit(Private) {}

  // Starts the toolkit for the program `argv0`: null when no display is named or the named one
  // can't be opened (a warning from the toolkit may then be on standard error). At most one
  // instance at a time, made and used on the main thread.
  static std::unique_ptr<Toolkit> start(const std::string& argv0);

  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  ~Toolkit();

  // Runs the event loop until the last top-level window has closed or the loop is asked to end.
  void run();
};

}  // namespace gui
