// Idle connections, one pool per (host, port) for the whole process: requests take a socket from
// the pool and give it back when its response has been read to the end on a connection that
// stays open. Plain, TLS and tunnelled pools live in one registry, told apart by their kind (and,
// for tunnels, by the proxy), so a socket never serves a request it wasn't opened for.
//
// Pools are never destroyed (the registry is never emptied), so references to them stay valid for
// the life of the process. Pools and the registry are safe for concurrent use: taking from and
// appending to the idle queue are single steps under the pool's lock, and two threads asking for
// the same pool get the same one. There is no limit on connections per host: a thread that finds
// no idle socket opens a new one.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "vesk/http/parse.h"
#include "vesk/log/log.h"
#include "vesk/net/socket.h"

namespace vesk::http {

class SocketPool {
 public:
  // The process's pool of plain TCP connections to (host, port), made on first use.
  static SocketPool& get(const std::string& host, int port);

  SocketPool(std::string host, int port);
  virtual ~SocketPool() = default;
  SocketPool(const SocketPool&) = delete;
  SocketPool& operator=(const SocketPool&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // A connected socket for one request: the oldest idle socket that is still connected (dead ones
  // are dropped on the way), else a new connection, opened with the connect time-out of the
  // calling thread's context. Either way the socket gets the context's idle time-out.
  net::SocketPtr connect();
  // Puts a socket back at the end of the idle queue.
  void return_(net::SocketPtr socket);
  // Sockets in the idle queue now.
  size_t idle_count() const;

  // The pools' log channel "vesk.http.pool" (minimum level info, so its debug lines show only
  // when a developer lowers it). Lines read "[host:port] message".
  static log::Logger& log();

 protected:
  // Opens a new connection (the TLS pool also runs the handshake).
  virtual net::SocketPtr open(double connect_timeout, double idle_timeout);
  void debug(const std::string& message) const;

 private:
  net::SocketPtr take();

  const std::string host_;
  const int port_;
  mutable std::mutex mutex_;
  std::deque<net::SocketPtr> items_;
};

// Idle TLS connections to (host, port); the certificate must name `host`.
class SslSocketPool : public SocketPool {
 public:
  static SslSocketPool& get(const std::string& host, int port);

  using SocketPool::SocketPool;

  // A client key and certificate: never presented by this program, so always "".
  const std::string& key_file() const { return key_file_; }
  const std::string& cert_file() const { return cert_file_; }

 protected:
  net::SocketPtr open(double connect_timeout, double idle_timeout) override;

 private:
  std::string key_file_;
  std::string cert_file_;
};

// Idle TLS connections to (host, port) that run inside a tunnel through `proxy` (see tunnel.h):
// a new one connects to the proxy (over TLS when the proxy's scheme is "https", so that TLS to the
// target then runs inside TLS to the proxy), asks it for the tunnel, and runs the TLS handshake
// with the target inside, checking the target's certificate against `host`. One pool per
// (proxy, host, port): a tunnel is never mixed with direct connections to the same target, with
// tunnels to other targets, or with the proxy's own connections.
class TunnelSocketPool : public SocketPool {
 public:
  // `proxy` and `host` in their wire form (lower-cased IDNA, no brackets).
  static TunnelSocketPool& get(const ProxyAddress& proxy, const std::string& host, int port);

  TunnelSocketPool(ProxyAddress proxy, std::string host, int port);

  const ProxyAddress& proxy() const { return proxy_; }

 protected:
  net::SocketPtr open(double connect_timeout, double idle_timeout) override;

 private:
  const ProxyAddress proxy_;
};

}  // namespace vesk::http
