#include "vesk/http/pool.h"

#include <map>
#include <memory>
#include <tuple>

#include "vesk/format.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/tunnel.h"
#include "vesk/immortal.h"
#include "vesk/net/tls.h"

namespace vesk::http {

namespace {

struct PoolLog {
  log::Logger logger{"vesk.http.pool", nullptr, "info"};
};

enum class Kind { kPlain, kTls, kTunnel };

// (kind, host, port, then the proxy's scheme, host and port for a tunnel, empty otherwise).
using PoolKey = std::tuple<Kind, std::string, int, std::string, std::string, int>;

class Registry {
 public:
  // The pool of `key`, made from `args` on first use.
  template <typename Pool, typename... Args>
  Pool& get(const PoolKey& key, const Args&... args) {
    std::lock_guard lock(mutex_);
    auto& slot = pools_[key];
    if (!slot) slot = std::make_unique<Pool>(args...);
    return static_cast<Pool&>(*slot);
  }

 private:
  std::mutex mutex_;
  std::map<PoolKey, std::unique_ptr<SocketPool>> pools_;
};

Registry& registry() {
  return immortal<Registry>();
}

}  // namespace

SocketPool& SocketPool::get(const std::string& host, int port) {
  return registry().get<SocketPool>(PoolKey{Kind::kPlain, host, port, "", "", 0}, host, port);
}

SslSocketPool& SslSocketPool::get(const std::string& host, int port) {
  return registry().get<SslSocketPool>(PoolKey{Kind::kTls, host, port, "", "", 0}, host, port);
}

TunnelSocketPool& TunnelSocketPool::get(const ProxyAddress& proxy, const std::string& host,
                                        int port) {
  return registry().get<TunnelSocketPool>(
      PoolKey{Kind::kTunnel, host, port, proxy.scheme, proxy.host, proxy.port}, proxy, host, port);
}

SocketPool::SocketPool(std::string host, int port) : host_(std::move(host)), port_(port) {}

log::Logger& SocketPool::log() {
  return immortal<PoolLog>().logger;
}

void SocketPool::debug(const std::string& message) const {
  log().debug("[%s:%d] %s", host_, port_, message);
}

net::SocketPtr SocketPool::take() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return nullptr;
  net::SocketPtr socket = std::move(items_.front());
  items_.pop_front();
  return socket;
}

net::SocketPtr SocketPool::connect() {
  const double idle = idle_timeout.get();
  while (net::SocketPtr socket = take()) {
    debug(format("Got connection from pool: %s", socket->describe()));
    if (net::is_connected(*socket)) {
      socket->set_idle_timeout(idle);
      return socket;
    }
    debug("Discarding disconnected socket");
  }
  // A new connection goes straight to the caller: queued first, another thread could take it,
  // and a TLS server's post-handshake messages could make it look closed to is_connected.
  debug("Creating new connection...");
  net::SocketPtr socket = open(connect_timeout.get(), idle);
  debug("Created new connection");
  return socket;
}

void SocketPool::return_(net::SocketPtr socket) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(socket));
}

size_t SocketPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

net::SocketPtr SocketPool::open(double connect_timeout, double idle_timeout) {
  return platform::Net::get().connect_tcp(host(), port(), connect_timeout, idle_timeout);
}

net::SocketPtr SslSocketPool::open(double connect_timeout, double idle_timeout) {
  net::SocketPtr socket = SocketPool::open(connect_timeout, idle_timeout);
  debug("Wrapping SSL socket");
  return net::tls_connect(std::move(socket), host());
}

TunnelSocketPool::TunnelSocketPool(ProxyAddress proxy, std::string host, int port)
    : SocketPool(std::move(host), port), proxy_(std::move(proxy)) {}

net::SocketPtr TunnelSocketPool::open(double connect_timeout, double idle_timeout) {
  net::SocketPtr socket =
      platform::Net::get().connect_tcp(proxy_.host, proxy_.port, connect_timeout, idle_timeout);
  if (proxy_.scheme == "https") socket = net::tls_connect(std::move(socket), proxy_.host);
  Host::https_log().debug("Tunnel to %s:%d through %s:%d", host(), port(), proxy_.host,
                          proxy_.port);
  open_tunnel(*socket, host(), port());
  debug("Wrapping SSL socket");
  return net::tls_connect(std::move(socket), host());
}

}  // namespace vesk::http
