// TCP sockets on POSIX. Sockets are non-blocking; every wait is a poll() bounded by the connect or
// idle time-out, so a dead peer ends in "timed out" instead of a hang.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/net.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"

namespace platform {

namespace {

[[noreturn]] void raise_socket_error(const std::string& what, int code) {
  throw vesk::SocketError(vesk::format("[Errno %d] %s: %s", code, std::strerror(code), what), code);
}

[[noreturn]] void raise_timeout(const std::string& what) {
  throw vesk::SocketError(vesk::format("timed out: %s", what), ETIMEDOUT);
}

// Waits until `events` are ready on `fd` or `timeout` seconds have passed (a negative time-out
// waits without limit). Answers whether the descriptor is ready; hang-ups and errors count as
// ready, since the next operation reports them.
bool wait_for(int fd, short events, double timeout, const std::string& what) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout < 0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(forever ? 0 : timeout));
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      wait_ms = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left * 1000), 2e9));
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, wait_ms);
    if (rc > 0) return true;
    if (rc == 0) {
      if (forever || Clock::now() >= deadline) return false;
      continue;  // poll woke a little early
    }
    if (errno != EINTR) raise_socket_error(what, errno);
  }
}

// A time-out setting as wait_for() takes it: 0 or less means no limit.
double as_wait(double seconds) {
  return seconds > 0 ? seconds : -1;
}

class PosixSocket : public Socket {
 public:
  PosixSocket(int fd, std::string peer, double idle_timeout)
      : fd_(fd), peer_(std::move(peer)), idle_timeout_(idle_timeout) {}
  ~PosixSocket() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixSocket(const PosixSocket&) = delete;
  PosixSocket& operator=(const PosixSocket&) = delete;

  void send(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(check_open(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(fd_, POLLOUT, as_wait(idle_timeout_), "sending to " + peer_)) {
          raise_timeout("sending to " + peer_);
        }
      } else if (errno != EINTR) {
        raise_socket_error("sending to " + peer_, errno);
      }
    }
  }

  size_t recv(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(check_open(), buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(fd_, POLLIN, as_wait(idle_timeout_), "receiving from " + peer_)) {
          raise_timeout("waiting for data from " + peer_);
        }
      } else if (errno != EINTR) {
        raise_socket_error("receiving from " + peer_, errno);
      }
    }
  }

  bool poll_readable(double timeout) override {
    return wait_for(check_open(), POLLIN, std::max(timeout, 0.0), "polling " + peer_);
  }

  void set_idle_timeout(double seconds) override { idle_timeout_ = seconds; }
  double idle_timeout() const override { return idle_timeout_; }

  void close() override {
    if (fd_ < 0) return;
    ::close(fd_);  // the descriptor is gone even when close() reports an error
    fd_ = -1;
  }
  bool is_closed() const override { return fd_ < 0; }
  int fd() const override { return fd_; }
  std::string describe() const override { return vesk::format("<socket fd=%d %s>", fd_, peer_); }

 private:
  int check_open() const {
    if (fd_ < 0) throw vesk::SocketError("[Errno 9] Bad file descriptor: socket is closed", EBADF);
    return fd_;
  }

  int fd_;
  std::string peer_;
  double idle_timeout_;
};

struct AddrInfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfoPtr resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  AddrInfoPtr owned(found);
  if (rc == EAI_SYSTEM) raise_socket_error("resolving " + host, errno);
  if (rc != 0) {
    throw vesk::DnsError(vesk::format("[Errno %d] %s: %s", rc, ::gai_strerror(rc), host), rc);
  }
  return owned;
}

// A descriptor that is closed unless released.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Connects a non-blocking socket to one address; answers the descriptor, or -1 with `error` set
// (an errno value, ETIMEDOUT for the time-out).
int connect_one(const addrinfo& addr, double connect_timeout, const std::string& what, int& error) {
  FdGuard fd{
      ::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol)};
  if (fd.fd < 0) {
    error = errno;
    return -1;
  }
  int rc;
  do {
    rc = ::connect(fd.fd, addr.ai_addr, addr.ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return -1;
    }
    if (!wait_for(fd.fd, POLLOUT, as_wait(connect_timeout), what)) {
      error = ETIMEDOUT;
      return -1;
    }
    socklen_t len = sizeof error;
    if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return -1;
  }
  // Request heads and body chunks are sent whole, so Nagle's delay would only add latency.
  int one = 1;
  ::setsockopt(fd.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd.release();
}

class PosixNet : public Net {
 public:
  std::unique_ptr<Socket> connect_tcp(const std::string& host, int port, double connect_timeout,
                                      double idle_timeout) override {
    const std::string peer = vesk::format("%s:%d", host, port);
    const std::string what = "connecting to " + peer;
    AddrInfoPtr addrs = resolve(host, port);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* a = addrs.get(); a; a = a->ai_next) {
      int fd = connect_one(*a, connect_timeout, what, error);
      if (fd >= 0) return std::make_unique<PosixSocket>(fd, peer, idle_timeout);
    }
    if (error == ETIMEDOUT) raise_timeout(what);
    raise_socket_error(what, error);
  }
};

std::atomic<Net*> g_net{nullptr};

}  // namespace

Net& posix_net() {
  return vesk::immortal<PosixNet>();
}

Net& Net::get() {
  Net* net = g_net.load(std::memory_order_acquire);
  return net ? *net : posix_net();
}

ScopedNet::ScopedNet(Net& net) : previous_(g_net.exchange(&net)) {}
ScopedNet::~ScopedNet() {
  g_net.store(previous_);
}

}  // namespace platform
