/*
 * Runs the TLS client against a scripted server in the same process, using certificates issued by
 * authorities made for each test. It covers certificate checks, a peer that does not speak TLS,
 * the idle time-out and the detection of closed connections. Authorities are added to a store
 * shared by the whole process and stay there, so a test that expects an unknown authority depends
 * on its own one having a distinct name.
 */
#include "vesk/net/tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/net/tls_support.h"

namespace vesk::net {
namespace {

using testing_support::Answer;
using testing_support::ScriptServer;
using testing_support::TestCa;
using testing_support::tls_transport;

// The host is passed twice: once to open the TCP connection and once as the name that the
// certificate must match.
SocketPtr connect_to(const ScriptServer& server, const std::string& host, double idle = 10) {
  return tls_connect(platform::Net::get().connect_tcp(host, server.port(), 10, idle), host);
}

// The handshake's error as "<class>: <text>" ("" when it succeeded).
std::string handshake_error(const ScriptServer& server, const std::string& host) {
  try {
    connect_to(server, host);
  } catch (const SocketError& e) {
    // Certificate errors are caught here as well, since they derive from SocketError. type_name()
    // tells the two apart in the text.
    return e.type_name() + ": " + e.message();
  }
  return "";
}

// Reads until recv returns 0, the end of the data. A time-out throws instead, so it cannot be
// mistaken for the end.
std::string recv_all(platform::Socket& socket) {
  std::string out;
  char buf[100];
  while (size_t n = socket.recv(buf, sizeof buf)) out.append(buf, n);
  return out;
}

TEST(Tls, TrustsAnAuthorityOnlyOnceAdded) {
  TestCa ca;
  ScriptServer server(tls_transport(ca.issue("DNS:localhost")));
  // Runs before the authority is added. The server drops the failed handshake, so the GET sent
  // later is still its first request.
  EXPECT_EQ(handshake_error(server, "localhost"),
            "CertificateError: The server's certificate could not be verified: unable to get "
            "local issuer certificate (localhost)");

  add_trusted_ca_file(ca.pem_path());
  server.answer(Answer{"HTTP/1.1 200 OK\r\n\r\nsecret", false, true});
  SocketPtr socket = connect_to(server, "localhost");
  socket->send("GET / HTTP/1.1\r\n\r\n");
  // The server closes without TLS's closing message: that still reads as the end.
  EXPECT_EQ(recv_all(*socket), "HTTP/1.1 200 OK\r\n\r\nsecret");
  ASSERT_TRUE(server.wait_received(1));
  EXPECT_EQ(server.received()[0].request_line(), "GET / HTTP/1.1");
  EXPECT_EQ(socket->describe().rfind("<tls socket fd=", 0), 0u) << socket->describe();
}

TEST(Tls, CertificateMustNameTheHost) {
  TestCa ca;
  // With the authority accepted up front, a failure in the table below can come from the name
  // alone.
  add_trusted_ca_file(ca.pem_path());
  const struct {
    const char* alt_names;
    const char* host;
    const char* error;
  } cases[] = {
      {"DNS:localhost", "localhost", ""},
      {"DNS:other.example", "localhost", "hostname mismatch"},
      {"DNS:*.localhost", "localhost", "hostname mismatch"},
      {"IP:127.0.0.1", "127.0.0.1", ""},
      {"DNS:localhost", "127.0.0.1", "IP address mismatch"},
      {"DNS:127.0.0.1", "127.0.0.1", "IP address mismatch"},
  };
  // A wildcard needs a label in its place, so *.localhost does not cover plain localhost. An
  // address must be listed as an IP entry; the same digits in a DNS entry do not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alt_names) + " for " + c.host);
    ScriptServer server(tls_transport(ca.issue(c.alt_names)));
    std::string error = handshake_error(server, c.host);
    if (*c.error) {
      EXPECT_EQ(error, std::string("CertificateError: The server's certificate could not be "
                                   "verified: ") +
                           c.error + " (" + c.host + ")");
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(Tls, ANonTlsPeerFailsTheHandshake) {
  // A plain HTTP server that greets every connection with an error page.
  ScriptServer server([](int fd) {
    // The stream writes plain text straight away, so the client receives HTTP where it expects the
    // server's part of the handshake.
    auto stream = std::make_unique<testing_support::PlainStream>(fd);
    stream->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return stream;
  });
  std::string error = handshake_error(server, "localhost");
  // Just the start is compared, because the rest of the message comes from the TLS library.
  EXPECT_EQ(error.rfind("SocketError: TLS handshake with localhost failed: ", 0), 0u) << error;
}

TEST(Tls, IdleConnectionsAndTimeouts) {
  TestCa ca;
  add_trusted_ca_file(ca.pem_path());
  ScriptServer server(tls_transport(ca.issue("DNS:localhost")));
  server.answer(Answer{"HTTP/1.1 200 OK\r\n\r\n"});
  Answer hold;
  hold.hold = true;
  server.answer(hold);

  SocketPtr socket = connect_to(server, "localhost", 0.2);
  socket->send("GET / HTTP/1.1\r\n\r\n");
  // 19 is the exact length of the first answer: 15 characters and two line ends of 2 bytes each.
  char buf[19];
  // One recv may return less than asked for. The whole answer has to be taken before the check
  // below, so that nothing is left pending.
  size_t got = 0;
  while (got < sizeof buf) got += socket->recv(buf + got, sizeof buf - got);
  EXPECT_TRUE(is_connected(*socket));  // idle, nothing pending

  // The second request gets no answer: the idle time-out ends the wait.
  socket->send("GET / HTTP/1.1\r\n\r\n");
  auto start = std::chrono::steady_clock::now();
  try {
    socket->recv(buf, 1);
    FAIL() << "received";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.message().rfind("timed out: waiting for data from localhost:", 0), 0u)
        << e.message();
  }
  // The bound lies well above the idle limit of 0.2 s to allow for slow machines, but below the
  // helper's default of 10 s.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);

  server.stop();  // closes the connection
  // Waits for the server's close to arrive; without this the next check could run too early and
  // still see a live connection.
  ASSERT_TRUE(socket->poll_readable(10));
  EXPECT_FALSE(is_connected(*socket));
  socket->close();
  EXPECT_FALSE(is_connected(*socket));
  EXPECT_THROW(socket->send("x"), SocketError);
}

TEST(Tls, TrustedFileMustHoldCertificates) {
  testing_support::TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which writes the text out
  // before the file is read.
  std::ofstream(dir / "empty.pem") << "nothing here\n";
  // A readable file without a certificate is an error, not a silent success that adds nothing. A
  // missing file has its own error class.
  EXPECT_THROW(add_trusted_ca_file(dir / "empty.pem"), IOError);
  EXPECT_THROW(add_trusted_ca_file(dir / "missing.pem"), NotFoundError);
}

}  // namespace
}  // namespace vesk::net
