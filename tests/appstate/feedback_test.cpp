// The feedback sender against a scripted HTTP receiver on the loopback: what arrives (target,
// content type, the four form fields, the body's signature), and the failures (a non-200 status,
// nobody listening, no endpoint).
#include "appstate/feedback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "appstate/config_fixture.h"
#include "platform/process.h"
#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/uri/encode.h"

namespace {

using testing_support::Answer;
using testing_support::ScriptServer;

// The fields of a form body, decoded.
std::map<std::string, std::string> form_fields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  // With "a=1&b=2" (7 bytes) the passes start at 0 and 4, then start becomes 8 and the loop ends.
  // Because of the <=, an empty body or a trailing '&' yields one more field with an empty name,
  // which a check on the number of fields would catch.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped '&' or '=' inside a value can't be taken for
    // a separator. A pair without '=' becomes a name with an empty value, and a repeated name
    // keeps its last value.
    fields[vesk::uri::urlunquote(pair.substr(0, eq), true)] =
        eq == std::string::npos ? "" : vesk::uri::urlunquote(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return fields;
}

// A loopback port on which nobody listens.
int closed_port() {
  // The address keeps port 0, which makes bind() choose a free port, and getsockname() reads the
  // choice back. listen() is never called, and after the close a connection to that port is
  // refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class FeedbackTest : public appstate_tests::ConfigTestBase {
 protected:
  // The values hold characters that a form body must escape: '&', '%', '+', '@', spaces, a line
  // break and a two-byte UTF-8 letter. A missed escape would split a field or change its text.
  const appstate::FeedbackMessage message_{"Ann & Bob", "ann@example.org",
                                           "Backups are 100% fine+fast, merci \xc3\xa9\nBye"};
};

TEST_F(FeedbackTest, TheReceiverGetsTheFormAtTheEndpointsPath) {
  struct Case {
    const char* path;  // after http://127.0.0.1:PORT
    const char* target;
  };
  // An endpoint without a path is requested as "/", and a query string stays in the target, since
  // the form itself travels in the body.
  for (const Case& c : {Case{"", "/"}, Case{"/", "/"}, Case{"/feedback/send", "/feedback/send"},
                        Case{"/form?from=app&v=1", "/form?from=app&v=1"}}) {
    SCOPED_TRACE(c.path);
    // A new server for each case keeps the count of received requests at one.
    ScriptServer server;
    server.answer(testing_support::http_response("Thanks"));
    appstate::send_feedback("http://" + server.host_port() + c.path, message_);
    // ASSERT, not EXPECT, because the next line indexes the first request.
    ASSERT_EQ(server.received().size(), 1u);
    const testing_support::Received got = server.received()[0];
    EXPECT_EQ(got.request_line(), std::string("POST ") + c.target + " HTTP/1.1");
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
    std::map<std::string, std::string> fields = form_fields(got.body);
    // Has to be checked before the lookups below: operator[] on a map adds a missing name with an
    // empty value and would change the count.
    EXPECT_EQ(fields.size(), 4u) << got.body;
    EXPECT_EQ(fields["name"], "Ann & Bob");
    EXPECT_EQ(fields["email"], "ann@example.org");
    EXPECT_EQ(fields["subject"], "Brenvik feedback");
    // The signature follows the user's text after a blank line and a "--" line, and reaches the
    // receiver in the same field.
    EXPECT_EQ(fields["body"], message_.text + "\n\n--\nVersion: 1.1 r3448\nPlatform: " +
                                  platform::system_description());
  }
}

TEST_F(FeedbackTest, AnythingButStatus200Fails) {
  struct Case {
    const char* status;
    const char* what;
  };
  // 201 is among the failures although HTTP counts it as a success: only 200 means the feedback
  // was taken. The error text is the status code with its reason phrase.
  for (const Case& c :
       {Case{"500 Internal Server Error", "500 Internal Server Error"},
        Case{"201 Created", "201 Created"}, Case{"404 Not Found", "404 Not Found"}}) {
    SCOPED_TRACE(c.status);
    ScriptServer server;
    server.answer(testing_support::http_response("oops", "", c.status));
    try {
      appstate::send_feedback("http://" + server.host_port() + "/", message_);
      ADD_FAILURE() << "no error";
    } catch (const vesk::HttpError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    // One request per call shows that a refused message isn't sent again.
    EXPECT_EQ(server.received().size(), 1u);
  }
}

// The reply's body is never waited for: a receiver that announces more than it sends doesn't
// hold the sender.
TEST_F(FeedbackTest, TheConnectionIsClosedWithoutReadingTheReply) {
  ScriptServer server;
  // Announces 1000000 bytes and sends the 7 of "partial". A sender that read the body would go on
  // waiting for the other 999993.
  server.answer("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
  appstate::send_feedback("http://" + server.host_port() + "/", message_);
  EXPECT_TRUE(server.wait_closed(1, 5)) << "the sender closes its side";
}

TEST_F(FeedbackTest, NetworkFailuresAndMissingEndpointsFail) {
  EXPECT_THROW(
      appstate::send_feedback("http://127.0.0.1:" + std::to_string(closed_port()) + "/", message_),
      vesk::SocketError);
  // In turn: no endpoint, a scheme that isn't HTTP, and an address without a host. These are
  // ValueError, so a caller can tell a wrong setting from the SocketError of a network failure.
  for (const char* endpoint : {"", "mailto:feedback@example.org", "https:///path"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_THROW(appstate::send_feedback(endpoint, message_), vesk::ValueError);
  }
}

TEST_F(FeedbackTest, EndpointAddressesAreChecked) {
  // The empty address passes this check although send_feedback() refuses it: having no endpoint is
  // a valid setting, but nothing can be sent to it. The scheme may be in capitals and an IPv6 host
  // stands in brackets.
  for (const char* good : {"", "http://h", "https://feedback.example.org/form?x=1",
                           "http://[::1]:8080/", "HTTPS://Example.org"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(appstate::check_feedback_url(good));
  }
  // One flaw each: no scheme, another scheme, no host, a user name, port 0, a port that is no
  // number, a space, and a trailing line break.
  for (const char* bad :
       {"example.org", "ftp://example.org/", "http://", "http://u@example.org/",
        "http://example.org:0/", "http://example.org:x/", "http://a b/", "http://example.org/\n"}) {
    SCOPED_TRACE(bad);
    try {
      appstate::check_feedback_url(bad);
      ADD_FAILURE() << "accepted";
    } catch (const vesk::ValueError& e) {
      // rfind() with position 0 can match only at the start, so this tests the prefix and leaves
      // the rest of the message open.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid feedback URL: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
