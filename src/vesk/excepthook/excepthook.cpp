/*
 * Keeps one process-wide handler for uncaught errors behind a mutex and falls back to a line on
 * standard error. set_handler swaps the handler; handle_uncaught copies it under the lock and then
 * calls the copy. If the handler throws, its error and the original one are both printed.
 */
#include "vesk/excepthook/excepthook.h"

#include <cstdio>
#include <mutex>

#include "vesk/errors.h"
#include "vesk/immortal.h"

namespace vesk::excepthook {

namespace {

struct HandlerSlot {
  std::mutex mutex;
  Handler handler;
};

// Never destroyed: threads may report errors while static destructors run.
HandlerSlot& slot() { return immortal<HandlerSlot>(); }

void print_to_stderr(const char* prefix, const std::exception_ptr& error) {
  ErrorDescription d = describe_error(error);
  std::string line = prefix;
  line += d.type_name;
  if (!d.text.empty()) line += ": " + d.text;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Handler set_handler(Handler handler) {
  std::lock_guard lock(slot().mutex);
  Handler previous = std::move(slot().handler);
  slot().handler = std::move(handler);
  return previous;
}

void handle_uncaught(std::exception_ptr error) noexcept {
  Handler handler;
  {
    // The lock is released before the call, so a handler may itself call set_handler; std::mutex
    // is not recursive.
    std::lock_guard lock(slot().mutex);
    handler = slot().handler;
  }
  if (!handler) {
    print_to_stderr("Uncaught exception: ", error);
    return;
  }
  try {
    handler(error);
  } catch (...) {
    print_to_stderr("Error in the uncaught-error hook: ", std::current_exception());
    print_to_stderr("Original error: ", error);
  }
}

}  // namespace vesk::excepthook
