/*
 * Checks the feedback address and posts the user's message to it as a single URL-encoded form. The
 * check and the sending share one parser, so they accept the same addresses, except that an empty
 * one passes the check and is refused when sending. The form's subject and footer come from the
 * App service. The request runs in a child context state that carries its timeouts.
 */
#include "appstate/feedback.h"

#include <memory>

#include "vesk/app/app.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/http.h"
#include "vesk/http/parse.h"
#include "vesk/uri/classes.h"

namespace appstate {

namespace {

using vesk::format;

constexpr const char* kFormContentType = "application/x-www-form-urlencoded;charset=utf-8";

[[noreturn]] void invalid_url(const std::string& url) {
  throw vesk::ValueError(
      format("Invalid feedback URL: %r (expected an http:// or https:// address)", url));
}

// The parsed endpoint; `url` must not be empty.
std::unique_ptr<vesk::uri::Uri> parse_endpoint(const std::string& url) {
  // Looks at the raw text before any parsing. The unsigned type matters: with a signed char, UTF-8
  // bytes from 0x80 up would be negative and count as control characters.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) invalid_url(url);
  }
  std::unique_ptr<vesk::uri::Uri> uri;
  try {
    uri = vesk::uri::Uri::parse(url);
  } catch (const vesk::ValueError&) {
    invalid_url(url);
  }
  const std::string scheme = uri->scheme().value_or("");
  const std::string netloc = uri->netloc().value_or("");
  if ((scheme != "http" && scheme != "https") || netloc.empty() ||
      netloc.find('@') != std::string::npos) {
    invalid_url(url);
  }
  // The parsed host serves only this check. A refusal inside the block is itself a ValueError, so
  // the handler below catches it and raises the same message again.
  try {
    vesk::http::HostPort host = vesk::http::parse_host(netloc, scheme == "http" ? 80 : 443);
    if (host.host.empty() || host.port < 1) invalid_url(url);
  } catch (const vesk::ValueError&) {
    invalid_url(url);
  }
  return uri;
}

}  // namespace

void check_feedback_url(const std::string& url) {
  if (!url.empty()) parse_endpoint(url);
}

vesk::uri::QueryPairs feedback_form(const FeedbackMessage& message) {
  auto app = vesk::app::App::get();
  return {
      {"name", message.name},
      {"email", message.email},
      {"subject", format("%s feedback", app->name())},
      {"body", message.text + format("\n\n--\nVersion: %s\nPlatform: %s", app->version(),
                                     vesk::app::App::platform())},
  };
}

void send_feedback(const std::string& endpoint, const FeedbackMessage& message) {
  if (endpoint.empty()) invalid_url(endpoint);
  std::unique_ptr<vesk::uri::Uri> uri = parse_endpoint(endpoint);
  // The request target can't be empty: an address with no path and the query x=1 gives "/?x=1".
  std::string target = uri->path().value_or(std::string());
  if (target.empty()) target.push_back('/');
  if (uri->query()) target += "?" + *uri->query();
  const std::string form = vesk::uri::dict_to_query(feedback_form(message));

  // The bounds hold for this request only: a state of its own on top of the caller's.
  vesk::context::StateScope scope(vesk::context::State::get()->child());
  // Set after `scope` is in place, or the values would land in the caller's state.
  vesk::http::connect_timeout.set(kFeedbackConnectTimeout);
  vesk::http::idle_timeout.set(kFeedbackIdleTimeout);
  // The scheme and netloc can be dereferenced unchecked, because parse_endpoint() refuses an
  // address that lacks either.
  std::shared_ptr<vesk::http::Connection> connection =
      *uri->scheme() == "http" ? vesk::http::HTTP::get()->connection(*uri->netloc())
                               : vesk::http::HTTPS::get()->connection(*uri->netloc());
  std::unique_ptr<vesk::http::Response> response = connection->request(
      "POST", target, vesk::http::Bytes(form), {{"content-type", kFormContentType}});
  const int status = response->status();
  const std::string reason = response->reason();
  // Nothing of the answer is needed beyond its status.
  response->discard();
  // Other success codes count as failures too, 204 for example.
  if (status != 200) throw vesk::HttpError(format("%d %s", status, reason));
}

}  // namespace appstate
