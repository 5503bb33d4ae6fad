/*
 * Sends an uncaught error to the hook registered for its class, which logs it, shows a dialog or
 * ignores it. make_default_registry() fills the registry, and install() makes it the process's
 * handler. From then on each uncaught error is described to learn its class, and the matching hook
 * is called with the original exception pointer.
 */
#include "excepthooks/excepthooks.h"

#include "vesk/dialogs/ui_dialogs.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/log/log.h"

namespace excepthooks {

namespace {

const vesk::log::Logger& errors_log() {
  static const vesk::log::Logger log("errors");
  return log;
}

// The returned hook owns its title and message. The dialog service is looked up when an error
// arrives, not at registration.
Hook show_error(std::string title, std::string message) {
  return [title = std::move(title), message = std::move(message)](const std::exception_ptr&) {
    vesk::dialogs::UiDialogs::get()->show_error(title, message);
  };
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Moves past the inserted text, so a replacement that contains the searched text is not replaced
  // again. `from` must not be empty.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

void HookRegistry::register_hook(const vesk::TypeInfo& type, Hook hook) {
  hooks_.register_type(type, std::make_shared<const Hook>(std::move(hook)));
}

void HookRegistry::operator()(const std::exception_ptr& error) const {
  vesk::ErrorDescription d = vesk::describe_error(error);
  (*hooks_.lookup(d.type))(error);
}

BoxText s3_error_box(const vesk::S3Error& error) {
  if (error.title() != "RequestTimeTooSkewed") return {error.title(), error.detail()};
  std::string server_time;
  if (const auto& doc = error.error_elem()) {
    // A missing document, a missing element and an empty one all leave the string empty and are
    // reported as "unknown".
    if (const vesk::etree::Element* elem = doc->find_local("ServerTime")) server_time = elem->text();
  }
  if (server_time.empty()) {
    server_time = "unknown";
  } else {
    // "2020-01-02T03:04:05Z" becomes "2020-01-02 03:04:05 UTC". "T" has to be replaced first, or
    // the one in " UTC" would be turned into a space.
    server_time = replace_all(replace_all(server_time, "T", " "), "Z", " UTC");
  }
  return {"System time is off",
          "Please correct time and timezone settings.\n\nServer time is " + server_time};
}

std::shared_ptr<HookRegistry> make_default_registry() {
  auto registry = std::make_shared<HookRegistry>();
  // Registered for the root class, so it takes errors that have no closer match.
  registry->register_hook(vesk::TypeInfo::object(), [](const std::exception_ptr& error) {
    errors_log().error_exc(error, "Uncaught exception");
  });
  // An exception_ptr can't be inspected directly; rethrowing it is how the hook reaches the
  // S3Error's fields.
  registry->register_hook(vesk::S3Error::static_type(), [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const vesk::S3Error& e) {
      BoxText box = s3_error_box(e);
      vesk::dialogs::UiDialogs::get()->show_error(box.title, box.message);
    }
  });
  Hook network = show_error("Network Error", "Please check your proxy and firewall settings.");
  registry->register_hook(vesk::SocketError::static_type(), network);
  registry->register_hook(vesk::DnsError::static_type(), network);
  registry->register_hook(vesk::WrongPassword::static_type(),
                          show_error("Bad password", "You can't proceed without providing a valid password"));
  registry->register_hook(
      vesk::XMLSyntaxError::static_type(),
      show_error("Bad response",
                 "Couldn't parse XML response from S3. Make sure your network and proxy work properly."));
  // The empty hook is needed: without an entry of its own, a cancellation would go to a less
  // specific hook.
  registry->register_hook(vesk::ProcessCancelled::static_type(), [](const std::exception_ptr&) {});
  return registry;
}

void install(std::shared_ptr<HookRegistry> registry) {
  // The handler shares ownership, so the registry lives at least as long as the handler does.
  vesk::excepthook::set_handler(
      [registry = std::move(registry)](std::exception_ptr error) { (*registry)(error); });
}

}  // namespace excepthooks
