// Where errors that nobody catches go: errors escaping a thread's function, a GUI event handler
// or the application entry are handed to handle_uncaught(). The error-hook registry installs
// itself here at start-up; until then errors are written to standard error.
// Safe to call from any thread.
#pragma once

#include <exception>
#include <functional>

namespace vesk::excepthook {

using Handler = std::function<void(std::exception_ptr)>;

// Installs the process-wide handler; returns the previous one. An empty handler restores the
// default (standard error).
Handler set_handler(Handler handler);

// Hands an uncaught error to the handler. Errors raised inside the handler are reported on
// standard error as errors of the handler itself; nothing escapes.
void handle_uncaught(std::exception_ptr error) noexcept;

}  // namespace vesk::excepthook
