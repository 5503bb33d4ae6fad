// The HTTP and HTTPS clients with the desktop's proxy variables.
#include <gtest/gtest.h>

#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/http_fixture.h"

namespace vesk::http {
namespace {

using testing_support::http_response;
using testing_support::ScriptServer;

class HttpServiceTest : public fixture::HttpFixture {};

TEST_F(HttpServiceTest, RequestsGoToTheProxyWithAbsoluteTargets) {
  ScriptServer proxy;
  env_.vars["http_proxy"] = "http://" + proxy.host_port() + "/";
  auto http = client();
  EXPECT_EQ(http->proxy(), env_.vars["http_proxy"]);
  const struct {
    const char* target;
    const char* request_line;
    const char* host_header;
    int port;
  } cases[] = {
      {"example.com:8080", "GET http://example.com:8080/p?q=1 HTTP/1.1", "example.com:8080", 8080},
      {"Example.com", "GET http://example.com/p?q=1 HTTP/1.1", "example.com", 80},
      {"b\xc3\xbc"
       "cher.example",
       "GET http://xn--bcher-kva.example/p?q=1 HTTP/1.1", "xn--bcher-kva.example", 80},
      {"[fd00::1]:81", "GET http://[fd00::1]:81/p?q=1 HTTP/1.1", "[fd00::1]:81", 81},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    proxy.answer(http_response("via proxy"));
    auto conn = http->connection(c.target);
    ASSERT_NE(dynamic_cast<ProxiedHost*>(conn.get()), nullptr);
    EXPECT_EQ(conn->port(), c.port);
    EXPECT_EQ(conn->request("GET", "/p?q=1", {}, {{"x-amz-date", "now"}})->read(), "via proxy");
    ASSERT_TRUE(proxy.wait_received(++n));
    const auto got = proxy.received().back();
    EXPECT_EQ(got.request_line(), c.request_line);
    EXPECT_EQ(got.header("Host"), c.host_header);
    EXPECT_EQ(got.header("X-Amz-Date"), "now");
  }
  EXPECT_EQ(proxy.connections(), 1);  // the proxy's connection is pooled like any other
}

TEST_F(HttpServiceTest, EachSchemeReadsItsOwnVariables) {
  ScriptServer proxy;
  env_.vars["http_proxy"] = "unused.invalid:1";
  env_.vars["HTTPS_PROXY"] = proxy.host_port();  // the bare host:port form
  proxy.answer(http_response("", "", "403 Forbidden"));
  auto https = client("https");
  EXPECT_EQ(https->proxy(), proxy.host_port());
  // HTTPS targets are asked for as tunnels (proxy_tunnel_test.cpp has the rest).
  EXPECT_THROW(https->connection("bucket.s3.example.com")->request("GET", "/key"), SocketError);
  ASSERT_TRUE(proxy.wait_received(1));
  EXPECT_EQ(proxy.received()[0].request_line(), "CONNECT bucket.s3.example.com:443 HTTP/1.1");
  EXPECT_EQ(client("http")->proxy(), "unused.invalid:1");

  env_.vars["https_proxy"] = "lower.example:3128";  // the lower-case name comes first
  EXPECT_EQ(client("https")->proxy(), "lower.example:3128");
  env_.vars.clear();
  EXPECT_EQ(client("https")->proxy(), "");
  EXPECT_NE(dynamic_cast<SecureHost*>(client("https")->connection("h").get()), nullptr);
  auto direct = client("https")->connection(
      "B\xc3\x9c"
      "CHER.example:8443");
  EXPECT_EQ(direct->host(), "xn--bcher-kva.example");
  EXPECT_EQ(direct->port(), 8443);
  EXPECT_EQ(client("http")->connection("h", 81)->port(), 81);
  EXPECT_EQ(client("http")->connection("h")->port(), 80);
}

TEST_F(HttpServiceTest, NoProxyListsHostsReachedDirectly) {
  env_.vars["http_proxy"] = "proxy.example:3128";
  const struct {
    const char* no_proxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "a.b.example.com", true},
      {".example.com", "example.com", true},
      {"*.example.com", "s3.example.com", true},
      {"example.com", "badexample.com", false},
      {"localhost, 127.0.0.1 ,.lan", "127.0.0.1", true},
      {"localhost, 127.0.0.1 ,.lan", "nas.lan", true},
      {"localhost, 127.0.0.1 ,.lan", "127.0.0.2", false},
      {"EXAMPLE.COM", "Example.Com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host);
    env_.vars["no_proxy"] = c.no_proxy;
    auto conn = client()->connection(c.host);
    EXPECT_EQ(dynamic_cast<ProxiedHost*>(conn.get()) == nullptr, c.direct);
  }
}

TEST_F(HttpServiceTest, UnusableProxySettingsAreRefused) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"socks5://p:1080",
       "Invalid proxy setting http_proxy='socks5://p:1080': "
       "Unsupported proxy scheme: 'socks5'"},
      {"proxy:port", "Invalid proxy setting http_proxy='proxy:port': nonnumeric port: 'port'"},
      {"http://ann:s3cr3t@proxy:3128",
       "Invalid proxy setting http_proxy='http://ann:****@proxy:3128': Proxy credentials are "
       "not supported: remove 'user:password@' from the proxy"},
      {"http://ann:s3/cr3t@proxy:3128",
       "Invalid proxy setting http_proxy='http://ann:****@proxy:3128': Proxy credentials are "
       "not supported: remove 'user:password@' from the proxy"},
      {"socks5://ann:s3cr3t@p:1080",
       "Invalid proxy setting http_proxy='socks5://ann:****@p:1080': "
       "Unsupported proxy scheme: 'socks5'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env_.vars["http_proxy"] = c.value;
    try {
      client();
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::http
