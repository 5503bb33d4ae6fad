// The network part of the platform seam: TCP connections. Everything that resolves names or
// touches a socket goes through the current Net, so tests can count or refuse connections.
//
// Net::get() answers the process-wide instance (the POSIX implementation unless a test installed
// another one with ScopedNet). Net implementations are safe for concurrent use; a Socket has one
// owner at a time.
//
// Failures are raised as vesk errors: DnsError when a host name doesn't resolve, SocketError for
// every other failure of a socket, with the system's message or "timed out". Sockets never raise
// SIGPIPE: writing to a connection the peer has closed is a SocketError like any other.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A connected stream socket. Waits are bounded by the socket's idle time-out: the longest time
// to wait for the peer to send or to take more bytes (not a limit on a whole transfer). A time-out
// of 0 or less waits without limit. The descriptor is closed by close() or the destructor.
class Socket {
 public:
  virtual ~Socket() = default;

  // Sends every byte of `data`; SocketError when the connection fails or the peer takes nothing
  // for longer than the idle time-out.
  virtual void send(std::string_view data) = 0;
  // Receives 1 to `size` (> 0) bytes, waiting at most the idle time-out for the first of them;
  // 0 once the peer has closed its side.
  virtual size_t recv(char* buf, size_t size) = 0;
  // Whether a recv would answer at once (bytes have come, or the peer has closed), waiting at most
  // `timeout` seconds for it (0: just look).
  virtual bool poll_readable(double timeout) = 0;

  virtual void set_idle_timeout(double seconds) = 0;
  virtual double idle_timeout() const = 0;

  // Closing twice is harmless; any use after closing raises SocketError.
  virtual void close() = 0;
  virtual bool is_closed() const = 0;
  // The descriptor, -1 once closed.
  virtual int fd() const = 0;
  // For log lines: "<socket fd=7 example.com:443>".
  virtual std::string describe() const = 0;
};

// Forwards every call to the socket it owns; tests override what they need (send(), mostly).
class SocketWrapper : public Socket {
 public:
  explicit SocketWrapper(std::unique_ptr<Socket> inner) : inner_(std::move(inner)) {}
  void send(std::string_view data) override { inner_->send(data); }
  size_t recv(char* buf, size_t size) override { return inner_->recv(buf, size); }
  bool poll_readable(double timeout) override { return inner_->poll_readable(timeout); }
  void set_idle_timeout(double seconds) override { inner_->set_idle_timeout(seconds); }
  double idle_timeout() const override { return inner_->idle_timeout(); }
  void close() override { inner_->close(); }
  bool is_closed() const override { return inner_->is_closed(); }
  int fd() const override { return inner_->fd(); }
  std::string describe() const override { return inner_->describe(); }

 private:
  std::unique_ptr<Socket> inner_;
};

class Net {
 public:
  virtual ~Net() = default;

  // The process-wide instance.
  static Net& get();

  // Resolves `host` (a name or an IPv4/IPv6 address) and connects to `port` on the first of its
  // addresses that accepts, trying each in turn and waiting at most `connect_timeout` seconds for
  // each (0 or less: no limit). DnsError when the name doesn't resolve; SocketError with the last
  // address's failure otherwise. The socket starts with `idle_timeout`.
  virtual std::unique_ptr<Socket> connect_tcp(const std::string& host, int port,
                                              double connect_timeout, double idle_timeout) = 0;
};

// Forwards every call to another Net; tests override what they need.
class NetWrapper : public Net {
 public:
  explicit NetWrapper(Net& target) : target_(target) {}
  Net& target() { return target_; }
  std::unique_ptr<Socket> connect_tcp(const std::string& host, int port, double connect_timeout,
                                      double idle_timeout) override {
    return target_.connect_tcp(host, port, connect_timeout, idle_timeout);
  }

 private:
  Net& target_;
};

// Installs `net` as the process-wide instance for the scope (tests only; not thread-safe against
// Net::get() calls that start during installation).
class ScopedNet {
 public:
  explicit ScopedNet(Net& net);
  ~ScopedNet();
  ScopedNet(const ScopedNet&) = delete;
  ScopedNet& operator=(const ScopedNet&) = delete;

 private:
  Net* previous_;
};

// The POSIX implementation.
Net& posix_net();

}  // namespace platform
