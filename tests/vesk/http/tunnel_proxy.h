// A proxy for the tunnel tests (tests only), built as a Transport of the scripted server. On each
// connection it reads the first request head. A CONNECT is recorded and answered with the next
// scripted tunnel answer; after a 2xx answer the proxy plays the target itself: it runs the server
// side of TLS inside the tunnel with the target's certificate, and the scripted server converses
// over that as over any TLS connection, so its received() are the requests that travelled inside
// the tunnel. Holding the target's certificate is what lets it stand in for the target; a client
// that checked the proxy's name instead, or sent anything in clear, fails the tests. Any other
// request goes to the scripted server in clear, as a plain proxy gets it.
//
// With an identity of its own, the proxy itself speaks TLS, and tunnels run TLS inside TLS.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/script_server.h"
#include "vesk/net/tls_support.h"

namespace vesk::http::fixture {

using testing_support::Identity;
using testing_support::ServerStream;

inline constexpr const char* kTunnelEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

inline std::shared_ptr<SSL_CTX> server_context(const Identity& identity) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  testing_support::check(ctx && SSL_CTX_use_certificate(ctx.get(), identity.cert.get()) == 1 &&
                             SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) == 1,
                         "server context");
  return ctx;
}

// A stream that first hands out bytes that were read before it was made.
class PrefixedStream : public ServerStream {
 public:
  PrefixedStream(std::string prefix, std::unique_ptr<ServerStream> inner)
      : prefix_(std::move(prefix)), inner_(std::move(inner)) {}
  long read(char* buf, size_t size) override {
    if (prefix_.empty()) return inner_->read(buf, size);
    size_t n = std::min(size, prefix_.size());
    prefix_.copy(buf, n);
    prefix_.erase(0, n);
    return static_cast<long>(n);
  }
  bool write(std::string_view data) override { return inner_->write(data); }
  void shutdown() override { inner_->shutdown(); }

 private:
  std::string prefix_;
  std::unique_ptr<ServerStream> inner_;
};

// One accepted connection while the proxy decides what it is: owns the descriptor and, for a TLS
// proxy, the TLS session with the client, until a stream takes them over.
class ProxyLink {
 public:
  explicit ProxyLink(int fd) : fd_(fd) {}
  ~ProxyLink() {
    if (outer_) SSL_free(outer_);
    if (fd_ >= 0) ::close(fd_);
  }
  ProxyLink(const ProxyLink&) = delete;
  ProxyLink& operator=(const ProxyLink&) = delete;

  bool accept_tls(SSL_CTX* ctx) {
    outer_ = SSL_new(ctx);
    SSL_set_fd(outer_, fd_);
    if (SSL_accept(outer_) == 1) return true;
    ERR_clear_error();
    return false;
  }

  // The head up to its empty line, read byte by byte so that nothing after it is taken.
  bool read_head(std::string& head) {
    char c;
    while (!head.ends_with("\r\n\r\n")) {
      if (head.size() > 65536 || !read_byte(c)) return false;
      head += c;
    }
    return true;
  }

  bool write(std::string_view data) {
    if (outer_) {
      size_t n = 0;
      return SSL_write_ex(outer_, data.data(), data.size(), &n) == 1;
    }
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits until the client hangs up (bounded by the server's read time-out).
  void hold() {
    char c;
    while (read_byte(c)) {
    }
  }

  // The connection in clear, for the scripted server.
  std::unique_ptr<ServerStream> release() {
    if (outer_) {
      return std::make_unique<testing_support::TlsServerStream>(std::exchange(outer_, nullptr),
                                                                std::exchange(fd_, -1));
    }
    return std::make_unique<testing_support::PlainStream>(std::exchange(fd_, -1));
  }

  // Runs the target's side of TLS inside the tunnel; null when the client gives up.
  std::unique_ptr<ServerStream> accept_inside(SSL_CTX* ctx) {
    SSL* inner = SSL_new(ctx);
    if (outer_) {
      BIO* through_outer = BIO_new(BIO_f_ssl());
      BIO_set_ssl(through_outer, std::exchange(outer_, nullptr), BIO_CLOSE);
      SSL_set_bio(inner, through_outer, through_outer);
    } else {
      SSL_set_fd(inner, fd_);
    }
    // The stream owns the inner session (which owns the outer one through its BIO) and the fd.
    auto stream = std::make_unique<testing_support::TlsServerStream>(inner, std::exchange(fd_, -1));
    if (SSL_accept(inner) == 1) return stream;
    ERR_clear_error();
    return nullptr;
  }

 private:
  bool read_byte(char& c) {
    if (outer_) {
      size_t n = 0;
      return SSL_read_ex(outer_, &c, 1, &n) == 1;
    }
    return ::recv(fd_, &c, 1, 0) == 1;
  }

  int fd_;
  SSL* outer_ = nullptr;
};

class TunnelProxy {
 public:
  // `target`: the certificate presented inside tunnels. `own`: the proxy's certificate, when the
  // proxy itself speaks TLS.
  explicit TunnelProxy(const Identity& target, const Identity* own = nullptr)
      : state_(std::make_shared<State>()),
        server_(transport(state_, server_context(target), own ? server_context(*own) : nullptr)) {}

  testing_support::ScriptServer& server() { return server_; }
  int port() const { return server_.port(); }

  // The raw answer to the next CONNECT; nullopt sends nothing. Unscripted ones get
  // kTunnelEstablished.
  void answer_connect(std::optional<std::string> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->answers.push_back(std::move(bytes));
  }
  // The CONNECT heads received so far, with their final empty line.
  std::vector<std::string> connects() const {
    std::lock_guard lock(state_->mutex);
    return state_->connects;
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> connects;

    std::optional<std::string> next(const std::string& head) {
      std::lock_guard lock(mutex);
      connects.push_back(head);
      if (answers.empty()) return kTunnelEstablished;
      std::optional<std::string> answer = std::move(answers.front());
      answers.pop_front();
      return answer;
    }
  };

  static testing_support::Transport transport(std::shared_ptr<State> state,
                                              std::shared_ptr<SSL_CTX> target,
                                              std::shared_ptr<SSL_CTX> own) {
    return [state, target, own](int fd) -> std::unique_ptr<ServerStream> {
      ProxyLink link(fd);
      std::string head;
      if ((own && !link.accept_tls(own.get())) || !link.read_head(head)) return nullptr;
      if (!head.starts_with("CONNECT ")) {
        return std::make_unique<PrefixedStream>(head, link.release());
      }
      std::optional<std::string> answer = state->next(head);
      if (!answer) {
        link.hold();
        return nullptr;
      }
      const bool opened = answer->size() > 9 && (*answer)[9] == '2';  // "HTTP/1.x 2.."
      if (!link.write(*answer) || !opened) return nullptr;
      return link.accept_inside(target.get());
    };
  }

  std::shared_ptr<State> state_;
  testing_support::ScriptServer server_;
};

}  // namespace vesk::http::fixture
