// The HTTPS client end to end: TLS pools, verification and keep-alive over TLS.
#include <gtest/gtest.h>

#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/http_fixture.h"
#include "vesk/http/pool.h"
#include "vesk/net/tls.h"
#include "vesk/net/tls_support.h"

namespace vesk::http {
namespace {

using testing_support::Answer;
using testing_support::http_response;
using testing_support::ScriptServer;
using testing_support::TestCa;

class HttpsTest : public fixture::HttpFixture {};

TEST_F(HttpsTest, RequestsReuseOneVerifiedConnection) {
  TestCa ca;
  net::add_trusted_ca_file(ca.pem_path());
  ScriptServer server(testing_support::tls_transport(ca.issue("DNS:localhost")));
  server.answer(http_response("one"));
  server.answer(
      Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n", true});
  server.answer(http_response(std::string(10000, 'z')));
  auto conn = std::make_shared<SecureHost>("localhost", server.port());
  EXPECT_EQ(conn->scheme(), "https");
  EXPECT_EQ(conn->request("GET", "/1")->read(), "one");
  EXPECT_EQ(conn->request("GET", "/2")->read(), "two");
  EXPECT_EQ(conn->request("PUT", "/3", Bytes("data"))->read(), std::string(10000, 'z'));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(SslSocketPool::get("localhost", server.port()).idle_count(), 1u);
  EXPECT_EQ(SocketPool::get("localhost", server.port()).idle_count(), 0u);  // a pool of its own
  ASSERT_TRUE(server.wait_received(3));
  EXPECT_EQ(server.received()[0].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(server.received()[2].body, "data");
}

TEST_F(HttpsTest, UnverifiedServerIsACertificateError) {
  TestCa untrusted;
  ScriptServer server(testing_support::tls_transport(untrusted.issue("DNS:localhost")));
  auto conn = std::make_shared<SecureHost>("localhost", server.port());
  try {
    conn->request("GET", "/");
    FAIL() << "connected";
  } catch (const CertificateError& e) {
    EXPECT_EQ(e.message(),
              "The server's certificate could not be verified: unable to get local issuer "
              "certificate (localhost)");
  }
  EXPECT_EQ(SslSocketPool::get("localhost", server.port()).idle_count(), 0u);
}

}  // namespace
}  // namespace vesk::http
