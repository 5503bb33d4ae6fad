// Connection objects: where requests go. Host speaks plain HTTP to one (host, port), SecureHost
// speaks HTTPS, TunneledHost speaks HTTPS to a target through a tunnel a proxy opened, and
// ProxiedHost sends requests for a plain-HTTP target through a proxy's connection object.
// They hold no socket of their own (sockets live in the pools), so they are cheap to make, and
// they are immutable, so any thread may use them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vesk/http/http.h"
#include "vesk/http/parse.h"
#include "vesk/http/pool.h"
#include "vesk/log/log.h"

namespace vesk::http {

// Sends a request body: a byte string as one chunk, a chunk sequence chunk by chunk, each chunk
// whole, reporting its length on the progress channel "http.upload" after it was sent. With a
// `content_length`, a chunk sequence must deliver exactly that many bytes (ValueError "Request
// body is longer than its Content-Length" / "... shorter ...": the server would misread the
// connection otherwise).
void send_body(platform::Socket& socket, Body& body, std::optional<std::int64_t> content_length);

class Host : public Connection {
 public:
  // `host` in its wire form (lower-cased IDNA, see to_idna); brackets are added where needed.
  Host(std::string host, int port);

  // Writes the request (debug line "%s %s%s" on the "HTTP" channel; header names normalised;
  // "Host", "Accept-Encoding: identity" and, for a byte-string body, "Content-Length" added when
  // missing; the head sent in one piece, then the body) on a socket from the pool and answers the
  // response, whose body has not been read yet. A chunk-sequence body needs a "Content-Length"
  // header (ValueError otherwise: chunked request bodies are never sent). Errors of the socket
  // propagate and the socket is closed.
  std::unique_ptr<Response> request(const std::string& method, const std::string& url,
                                    Body body = {}, Headers headers = {}) override;

  const std::string& scheme() const override { return scheme_; }
  const std::string& host() const override { return host_; }
  int port() const override { return port_; }
  int default_port() const { return default_port_; }
  // The host, with ":port" when the port is not the scheme's default.
  const std::string& host_repr() const { return host_repr_; }
  SocketPool& socket_pool() const { return pool_; }

  // The log channels: "HTTP", and "HTTPS" below it.
  static const log::Logger& http_log();
  static const log::Logger& https_log();

 protected:
  Host(std::string host, int port, std::string scheme, int default_port, SocketPool& pool,
       const log::Logger& log);

 private:
  std::string host_header(const std::string& url) const;

  std::string scheme_;
  std::string host_;
  int port_;
  int default_port_;
  std::string host_repr_;
  SocketPool& pool_;
  const log::Logger& log_;
};

class SecureHost : public Host {
 public:
  SecureHost(std::string host, int port);
  // A client key and certificate: never set by this program, so always "".
  const std::string& key_file() const { return key_file_; }
  const std::string& cert_file() const { return cert_file_; }

 private:
  std::string key_file_;
  std::string cert_file_;
};

// HTTPS to (host, port) through a proxy: each new connection asks the proxy for a tunnel to the
// target (CONNECT, see tunnel.h) and runs TLS with the target inside it, with the target's name
// sent and its certificate checked against the target's name, not the proxy's. Requests then go
// exactly as SecureHost sends them (request targets in origin form, "/path?query"), so the proxy
// relays only ciphertext. Sockets live in a TunnelSocketPool of their own per (proxy, host, port).
// A proxy of scheme "https" is reached over TLS itself, and the target's TLS runs inside that.
class TunneledHost : public Host {
 public:
  // `proxy` as parse_proxy answers it; its host is converted to the wire form like `host`.
  // ValueError "Unsupported scheme: %r" for a proxy scheme other than "http" and "https".
  TunneledHost(const ProxyAddress& proxy, std::string host, int port);

  const ProxyAddress& proxy() const { return proxy_; }

 private:
  ProxyAddress proxy_;
};

// Requests for scheme://host[:port] sent through a proxy: the proxy gets the absolute URL made of
// the scheme, "://", the host, ":" and the port when one was given, and the request target. Meant
// for "http" targets: the proxy reads every request in clear, so HTTPS targets go through a
// TunneledHost instead.
class ProxiedHost : public Connection {
 public:
  ProxiedHost(std::shared_ptr<Connection> proxy_host, std::string scheme, std::string host,
              std::optional<int> port);

  std::unique_ptr<Response> request(const std::string& method, const std::string& url,
                                    Body body = {}, Headers headers = {}) override;

  const std::string& scheme() const override { return scheme_; }
  const std::string& host() const override { return host_; }
  // The given port, else the scheme's default.
  int port() const override;
  const std::shared_ptr<Connection>& proxy_host() const { return proxy_host_; }

 private:
  std::shared_ptr<Connection> proxy_host_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
};

// The default port of "http" (80) and "https" (443); ValueError "Unsupported scheme: %r" else.
int default_port_of(const std::string& scheme);

}  // namespace vesk::http
