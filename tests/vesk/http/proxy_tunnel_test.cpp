// HTTPS through a proxy: the CONNECT tunnel, TLS with the target inside it (what the proxy and the
// wire get to see), the tunnels' own pools, and the proxy answers that open no tunnel.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/http_fixture.h"
#include "vesk/http/pool.h"
#include "vesk/http/tunnel_proxy.h"
#include "vesk/net/tls.h"
#include "vesk/net/tls_support.h"

namespace vesk::http {
namespace {

using fixture::TunnelProxy;
using testing_support::http_response;
using testing_support::ScriptServer;

// The target the proxy stands in for; no server listens there.
constexpr int kTargetPort = 8443;

class ProxyTunnelTest : public fixture::HttpFixture {
 protected:
  ProxyTunnelTest() { net::add_trusted_ca_file(ca_.pem_path()); }

  // A fresh HTTPS service whose proxy is `proxy`.
  std::shared_ptr<HttpClient> https_via(const TunnelProxy& proxy,
                                        const std::string& proxy_scheme = "http") {
    env_.vars["https_proxy"] = proxy_scheme + "://" + proxy_host_port(proxy);
    return client("https");
  }
  static std::string proxy_host_port(const TunnelProxy& proxy) {
    return "127.0.0.1:" + std::to_string(proxy.port());
  }
  // Idle tunnels to localhost:port through `proxy`.
  static size_t idle_tunnels(const TunnelProxy& proxy, int port,
                             const std::string& proxy_scheme = "http") {
    return TunnelSocketPool::get({proxy_scheme, "127.0.0.1", proxy.port()}, "localhost", port)
        .idle_count();
  }
  static std::string connect_head(int port) {
    const std::string target = "localhost:" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  }
  // Everything sent after the first piece (the CONNECT head for a plain proxy).
  static std::string after_first(const std::vector<std::string>& sends) {
    std::string wire;
    for (size_t i = 1; i < sends.size(); ++i) wire += sends[i];
    return wire;
  }

  testing_support::TestCa ca_;
  testing_support::Identity localhost_ = ca_.issue("DNS:localhost");
};

TEST_F(ProxyTunnelTest, RequestsTravelEncryptedInOneTunnel) {
  TunnelProxy proxy(localhost_);
  proxy.server().answer(http_response("first"));
  proxy.server().answer(http_response("second"));
  auto https = https_via(proxy);
  fixture::RecordingNet net;
  platform::ScopedNet scoped(net);
  testing_support::LogCapture log("HTTPS");

  auto conn = https->connection("localhost:8443");
  ASSERT_NE(dynamic_cast<TunneledHost*>(conn.get()), nullptr);
  EXPECT_EQ(
      conn->request("GET", "/bucket/secret-key?acl", {}, {{"Authorization", "sig=abc"}})->read(),
      "first");
  EXPECT_EQ(conn->request("PUT", "/bucket/secret-key", Bytes("file contents"))->read(), "second");

  // One tunnel, asked for with nothing but its target, carried both requests in origin form.
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{connect_head(kTargetPort)});
  EXPECT_EQ(proxy.server().connections(), 1);
  EXPECT_EQ(idle_tunnels(proxy, kTargetPort), 1u);
  ASSERT_TRUE(proxy.server().wait_received(2));
  const auto got = proxy.server().received();
  EXPECT_EQ(got[0].request_line(), "GET /bucket/secret-key?acl HTTP/1.1");
  EXPECT_EQ(got[0].header("Host"), "localhost:8443");
  EXPECT_EQ(got[0].header("Authorization"), "sig=abc");
  EXPECT_EQ(got[1].body, "file contents");

  // On the wire: the CONNECT head, then TLS only.
  ASSERT_FALSE(net.sends.empty());
  EXPECT_EQ(net.sends[0], connect_head(kTargetPort));
  const std::string wire = after_first(net.sends);
  for (const char* secret : {"/bucket/", "sig=abc", "file contents"}) {
    EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
  }

  std::vector<std::string> tunnel_lines;
  for (const auto& r : log.records()) {
    if (r.message.starts_with("Tunnel")) tunnel_lines.push_back(r.message);
  }
  EXPECT_EQ(tunnel_lines,
            std::vector<std::string>{"Tunnel to localhost:8443 through " + proxy_host_port(proxy)});
}

TEST_F(ProxyTunnelTest, AnySuccessfulAnswerOpensTheTunnel) {
  const char* const answers[] = {
      fixture::kTunnelEstablished,
      "HTTP/1.0 200 OK\r\nProxy-Agent: test\r\n\r\n",
      // A body the proxy shouldn't have sent: dropped, not taken for the target's bytes.
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 204 No Content\r\n\r\n",
  };
  TunnelProxy proxy(localhost_);
  auto https = https_via(proxy);
  int port = kTargetPort;
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    proxy.answer_connect(answer);
    proxy.server().answer(http_response("inside"));
    EXPECT_EQ(https->connection("localhost", ++port)->request("GET", "/")->read(), "inside");
    EXPECT_EQ(idle_tunnels(proxy, port), 1u);
  }
  EXPECT_EQ(proxy.connects().size(), std::size(answers));  // a tunnel per target
}

TEST_F(ProxyTunnelTest, AnswersThatOpenNoTunnel) {
  context::StateScope scope(context::State::get()->child());
  idle_timeout.set(0.5);  // for the silent proxy
  TunnelProxy proxy(localhost_);
  const struct {
    const char* name;
    std::optional<std::string> answer;
    std::string error;
  } cases[] = {
      {"authentication",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
       "Content-Length: 0\r\n\r\n",
       "SocketError: Proxy refused the tunnel to localhost:8443: 407 Proxy Authentication "
       "Required"},
      {"forbidden", "HTTP/1.0 403 Forbidden\r\n\r\n",
       "SocketError: Proxy refused the tunnel to localhost:8443: 403 Forbidden"},
      {"not HTTP", "hello\r\n\r\n", "HttpError: Bad status line: 'hello\\r\\n'"},
      {"closed", "", "HttpError: Bad status line: ''"},
      {"endless body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n",
       "HttpError: Proxy answer to CONNECT too long: 1000000 bytes"},
      {"silent", std::nullopt,
       "SocketError: timed out: waiting for data from " + proxy_host_port(proxy)},
  };
  auto https = https_via(proxy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.answer_connect(c.answer);
    try {
      https->connection("localhost:8443")->request("GET", "/");
      ADD_FAILURE() << "answered";
    } catch (const Error& e) {
      EXPECT_EQ(e.type_name() + ": " + e.message(), c.error);
    }
    EXPECT_EQ(idle_tunnels(proxy, kTargetPort), 0u);
  }
  EXPECT_EQ(proxy.connects().size(), std::size(cases));
  EXPECT_TRUE(proxy.server().received().empty());
}

TEST_F(ProxyTunnelTest, CertificateMustNameTheTargetNotTheProxy) {
  // The second certificate names the proxy's address: fine for the proxy, wrong for the target.
  for (const char* names : {"DNS:other.example", "IP:127.0.0.1"}) {
    SCOPED_TRACE(names);
    TunnelProxy proxy(ca_.issue(names));
    try {
      https_via(proxy)->connection("localhost:8443")->request("GET", "/");
      ADD_FAILURE() << "connected";
    } catch (const CertificateError& e) {
      EXPECT_EQ(e.message(),
                "The server's certificate could not be verified: hostname mismatch (localhost)");
    }
    EXPECT_EQ(idle_tunnels(proxy, kTargetPort), 0u);
  }
}

TEST_F(ProxyTunnelTest, TunnelsDirectAndPlainProxyConnectionsKeepApart) {
  ScriptServer target(testing_support::tls_transport(localhost_));
  target.answer(http_response("direct"));
  TunnelProxy proxy(localhost_);
  for (const char* body : {"tunnelled", "plain", "tunnelled again"}) {
    proxy.server().answer(http_response(body));
  }
  env_.vars["http_proxy"] = proxy_host_port(proxy);
  auto http = client("http");
  auto https = https_via(proxy);
  const int port = target.port();

  EXPECT_EQ(https->connection("localhost", port)->request("GET", "/a")->read(), "tunnelled");
  EXPECT_EQ(SecureHost("localhost", port).request("GET", "/b")->read(), "direct");
  EXPECT_EQ(http->connection("localhost", port)->request("GET", "/c")->read(), "plain");
  EXPECT_EQ(https->connection("localhost", port)->request("GET", "/d")->read(), "tunnelled again");

  EXPECT_EQ(target.connections(), 1);
  EXPECT_EQ(proxy.server().connections(), 2);  // the tunnel, used twice, and the plain connection
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{connect_head(port)});
  EXPECT_EQ(idle_tunnels(proxy, port), 1u);
  EXPECT_EQ(SslSocketPool::get("localhost", port).idle_count(), 1u);
  EXPECT_EQ(SocketPool::get("127.0.0.1", proxy.port()).idle_count(), 1u);
  ASSERT_TRUE(proxy.server().wait_received(3));
  const auto got = proxy.server().received();
  const std::string plain_target = "http://localhost:" + std::to_string(port) + "/c";
  EXPECT_EQ(got[0].request_line(), "GET /a HTTP/1.1");
  EXPECT_EQ(got[1].request_line(), "GET " + plain_target + " HTTP/1.1");
  EXPECT_EQ(got[2].request_line(), "GET /d HTTP/1.1");
  EXPECT_EQ(got[0].connection, got[2].connection);
}

TEST_F(ProxyTunnelTest, HttpsProxyCarriesTlsInsideTls) {
  const testing_support::Identity proxy_identity = ca_.issue("IP:127.0.0.1");
  TunnelProxy proxy(localhost_, &proxy_identity);
  proxy.server().answer(http_response("inside"));
  auto https = https_via(proxy, "https");
  fixture::RecordingNet net;
  platform::ScopedNet scoped(net);

  EXPECT_EQ(https->connection("localhost:8443")->request("GET", "/bucket/secret-key")->read(),
            "inside");
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{connect_head(kTargetPort)});
  ASSERT_TRUE(proxy.server().wait_received(1));
  EXPECT_EQ(proxy.server().received()[0].request_line(), "GET /bucket/secret-key HTTP/1.1");
  EXPECT_EQ(idle_tunnels(proxy, kTargetPort, "https"), 1u);
  std::string wire;
  for (const std::string& piece : net.sends) wire += piece;
  EXPECT_EQ(wire.find("CONNECT"), std::string::npos);  // even the tunnel's target is encrypted
  EXPECT_EQ(wire.find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace vesk::http
