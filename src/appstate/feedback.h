// Sending a message from the user to the product's feedback endpoint: an HTML form (name, email,
// subject, body) posted over HTTP or HTTPS. The endpoint is a setting ("feedback_url" in the
// settings file); without one the program has no feedback service and never sends anything.
//
// The functions are safe to call from any thread; send_feedback() blocks on the network and is
// meant for a worker thread.
#pragma once

#include <string>

#include "vesk/uri/encode.h"

namespace appstate {

// Bounds on one feedback request, so that a dead endpoint can't keep the form waiting for the
// minutes a storage transfer is allowed: seconds to connect, and seconds of silence from the peer.
inline constexpr double kFeedbackConnectTimeout = 15.0;
inline constexpr double kFeedbackIdleTimeout = 30.0;

// What the user typed into the feedback form.
struct FeedbackMessage {
  std::string name;
  std::string email;
  std::string text;
};

// Accepts "" (no endpoint) and absolute http or https URLs with a host ("https://host[:port]
// [/path][?query]"). Anything else raises ValueError "Invalid feedback URL: %r (expected an
// http:// or https:// address)": other schemes, no host, credentials before the host, a port that
// isn't a number from 1 to 65535, white space or control characters.
void check_feedback_url(const std::string& url);

// The four form fields in the order they are sent: "name", "email", "subject" ("<app name>
// feedback") and "body" (the text followed by "\n\n--\nVersion: <version>\nPlatform: <platform>"),
// with the identity of the App service current on the calling thread.
vesk::uri::QueryPairs feedback_form(const FeedbackMessage& message);

// Posts feedback_form(message), URL-encoded, to `endpoint` (checked as check_feedback_url does;
// "" is refused too): the request target is the URL's path ("/" when it has none) and its query,
// the header "content-type" is "application/x-www-form-urlencoded;charset=utf-8". The response's
// connection is closed afterwards, its body unread. A status other than 200 raises HttpError
// "%d %s" (status, reason); the client's errors (SocketError, DnsError, HttpError, ValueError)
// propagate. Connecting and waiting for the peer are bounded by the timeouts above.
void send_feedback(const std::string& endpoint, const FeedbackMessage& message);

}  // namespace appstate
