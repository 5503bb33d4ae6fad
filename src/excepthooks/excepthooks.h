// The error-hook registry: where errors that nobody caught end up. A hook is picked by the
// error's class, the most specific registered class winning:
//
//   any error         logged at error level on "errors": "Uncaught exception", with the error
//   S3Error           the storage-service error box
//   SocketError,
//   DnsError          "Network Error" box
//   WrongPassword     "Bad password" box
//   XMLSyntaxError    "Bad response" box
//   ProcessCancelled  nothing
//
// So errors of the five specific classes are shown or ignored, not logged. Boxes go through the
// UiDialogs service current on the thread that handles the error.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "vesk/dispatch/dispatcher.h"

namespace excepthooks {

using Hook = std::function<void(const std::exception_ptr&)>;

class HookRegistry {
 public:
  void register_hook(const vesk::TypeInfo& type, Hook hook);
  // Calls the hook of the error's most specific registered class.
  void operator()(const std::exception_ptr& error) const;

 private:
  vesk::dispatch::TypeDispatcher<std::shared_ptr<const Hook>> hooks_;
};

// A registry holding the hooks of the table above.
std::shared_ptr<HookRegistry> make_default_registry();

// Makes `registry` the process's uncaught-error handler (vesk::excepthook).
void install(std::shared_ptr<HookRegistry> registry);

// The storage-service error box: title and text for an S3 error (a wrong system clock is
// reported with the server's time).
struct BoxText {
  std::string title;
  std::string message;
};
BoxText s3_error_box(const vesk::S3Error& error);

}  // namespace excepthooks
