/*
 * Wraps a connected platform socket in an OpenSSL client session and hands it out as an ordinary
 * socket. tls_connect builds a TlsSocket and runs its handshake; after that, send and recv pass
 * plain bytes to OpenSSL, whose records travel through a custom BIO that calls the wrapped socket.
 * An exception of that socket waits in the Channel while OpenSSL returns, and fail raises it
 * again. Connections share one client context, and add_trusted_ca_file extends that context's
 * certificate store.
 */
#include "vesk/net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <exception>
#include <utility>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"

namespace vesk::net {

namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BioMethodFree {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// OpenSSL's reasons for the failure at hand, taken from (and emptying) this thread's error queue.
std::string openssl_reasons() {
  std::string reasons;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (!reasons.empty()) reasons += "; ";
    reasons += reason ? std::string(reason) : format("OpenSSL error %d", code);
  }
  return reasons;
}

// The process's one client context.
class ClientContext {
 public:
  ClientContext() : ctx_(SSL_CTX_new(TLS_client_method())) {
    if (!ctx_) throw SocketError("Can't create the TLS context: " + openssl_reasons());
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // SSL_VERIFY_PEER makes a client abort the handshake when verification fails; without a
    // callback, OpenSSL's own verdict stands.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // Without a system store only added authorities are trusted; every server then fails the
    // verification with a clear reason.
    if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) ERR_clear_error();
  }
  SSL_CTX* get() const { return ctx_.get(); }

 private:
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
};

ClientContext& client_context() {
  return immortal<ClientContext>();
}

// What the BIO of a TLS socket writes to and reads from. Errors of the socket can't travel
// through OpenSSL, so the BIO keeps the first one here and the TLS socket raises it.
struct Channel {
  platform::Socket* socket = nullptr;
  std::exception_ptr error;
  bool eof = false;
};

int bio_write(BIO* bio, const char* data, size_t size, size_t* written) {
  auto* channel = static_cast<Channel*>(BIO_get_data(bio));
  try {
    channel->socket->send(std::string_view(data, size));
    *written = size;
    return 1;
  } catch (...) {
    channel->error = std::current_exception();
    return 0;
  }
}

int bio_read(BIO* bio, char* data, size_t size, size_t* read) {
  auto* channel = static_cast<Channel*>(BIO_get_data(bio));
  try {
    *read = channel->socket->recv(data, size);
    channel->eof = *read == 0;
    // 0 covers both the end and a failure; eof and error in the channel tell them apart
    // afterwards.
    return *read > 0 ? 1 : 0;
  } catch (...) {
    channel->error = std::current_exception();
    *read = 0;
    return 0;
  }
}

long bio_ctrl(BIO* bio, int cmd, long, void*) {
  // Nothing is buffered here, but the handshake flushes its messages and would fail if it were
  // answered 0.
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return static_cast<Channel*>(BIO_get_data(bio))->eof ? 1 : 0;
  return 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

class SocketBioMethod {
 public:
  SocketBioMethod()
      : method_(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vesk socket")) {
    if (!method_) throw SocketError("Can't create the TLS transport: " + openssl_reasons());
    BIO_meth_set_write_ex(method_.get(), bio_write);
    BIO_meth_set_read_ex(method_.get(), bio_read);
    BIO_meth_set_ctrl(method_.get(), bio_ctrl);
    BIO_meth_set_create(method_.get(), bio_create);
  }
  const BIO_METHOD* get() const { return method_.get(); }

 private:
  std::unique_ptr<BIO_METHOD, BioMethodFree> method_;
};

class TlsSocket : public platform::Socket {
 public:
  TlsSocket(SocketPtr socket, std::string host)
      : inner_(std::move(socket)), host_(std::move(host)) {
    channel_.socket = inner_.get();
    ERR_clear_error();
    ssl_.reset(SSL_new(client_context().get()));
    BIO* bio = ssl_ ? BIO_new(immortal<SocketBioMethod>().get()) : nullptr;
    if (!bio) throw SocketError("Can't start TLS: " + openssl_reasons());
    BIO_set_data(bio, &channel_);
    SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns the BIO now
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    // The parser doubles as the test: an IP address is accepted and later compared with the
    // addresses in the certificate, while other text is refused and takes the name branch.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1) {
      // A name, not an address: it is also sent for the server to pick its certificate.
      ERR_clear_error();
      SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_.get(), host_.c_str()) != 1 ||
          SSL_set_tlsext_host_name(ssl_.get(), host_.c_str()) != 1) {
        throw SocketError(format("Can't check the name %r: %s", host_, openssl_reasons()));
      }
    }
  }
  // The BIO holds the address of channel_, so the object has to stay where it was built; deleting
  // the copies also rules out implicit moves.
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  void handshake() {
    // SSL_get_error and openssl_reasons look at the thread's error queue, so leftovers of earlier
    // work would be blamed on this call. send and recv clear it for the same reason.
    ERR_clear_error();
    if (SSL_connect(ssl_.get()) != 1) fail("TLS handshake with " + host_ + " failed");
  }

  void send(std::string_view data) override {
    check_open();
    // Empty data never reaches OpenSSL, and a partial write just goes round again: with 10 bytes
    // offered and 4 written, the next round offers the last 6.
    while (!data.empty()) {
      ERR_clear_error();
      size_t written = 0;
      if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) {
        fail("TLS write to " + host_ + " failed");
      }
      data.remove_prefix(written);
    }
  }

  size_t recv(char* buf, size_t size) override {
    check_open();
    ERR_clear_error();
    size_t read = 0;
    if (SSL_read_ex(ssl_.get(), buf, size, &read) == 1) return read;
    int code = SSL_get_error(ssl_.get(), 0);
    if (code == SSL_ERROR_ZERO_RETURN) return 0;
    // The transport ended with no error stored by the BIO and none queued by OpenSSL: a bare end
    // of the connection, reported as a normal one.
    if (code == SSL_ERROR_SYSCALL && !channel_.error && ERR_peek_error() == 0) return 0;
    fail("TLS read from " + host_ + " failed");
  }

  bool poll_readable(double timeout) override {
    check_open();
    // Bytes already taken off the wrapped socket may sit inside OpenSSL, where polling that socket
    // alone would miss them and wait out the time-out.
    return SSL_has_pending(ssl_.get()) == 1 || inner_->poll_readable(timeout);
  }

  void set_idle_timeout(double seconds) override { inner_->set_idle_timeout(seconds); }
  double idle_timeout() const override { return inner_->idle_timeout(); }
  // The connection just ends: no closing message is sent (which would have to wait for the peer).
  void close() override { inner_->close(); }
  bool is_closed() const override { return inner_->is_closed(); }
  int fd() const override { return inner_->fd(); }
  std::string describe() const override { return "<tls " + inner_->describe().substr(1); }

 private:
  void check_open() const {
    if (inner_->is_closed()) {
      throw SocketError("[Errno 9] Bad file descriptor: socket is closed", 9);
    }
  }

  // Turns a failed OpenSSL call into an exception, looking first for the socket's own exception,
  // then for a rejected certificate, then at OpenSSL's reasons. The socket comes first because
  // OpenSSL knows its failure only as a BIO that returned 0.
  [[noreturn]] void fail(const std::string& what) {
    if (channel_.error) {
      ERR_clear_error();
      // Taking the exception out leaves the channel empty, so a later failure can't raise this one
      // again.
      std::rethrow_exception(std::exchange(channel_.error, nullptr));
    }
    std::string reasons = openssl_reasons();
    // This is still X509_V_OK when the handshake broke off before the certificate was checked, so
    // such failures get the general error below.
    long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      throw CertificateError(format("The server's certificate could not be verified: %s (%s)",
                                    X509_verify_cert_error_string(verify), host_));
    }
    if (reasons.empty()) reasons = "the connection was closed by the peer";
    throw SocketError(what + ": " + reasons);
  }

  SocketPtr inner_;
  std::string host_;
  Channel channel_;  // declared before ssl_: the BIO inside ssl_ points to it
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

SocketPtr tls_connect(SocketPtr socket, const std::string& host) {
  auto tls = std::make_unique<TlsSocket>(std::move(socket), host);
  tls->handshake();
  return tls;
}

void add_trusted_ca_file(const std::string& path) {
  std::string pem;
  {
    auto file = platform::Env::get().open(path, platform::OpenOptions{});
    char buf[4096];
    while (size_t n = file->read(buf, sizeof buf)) pem.append(buf, n);
  }
  // The BIO reads the text in place without copying it, so pem must outlive it and stay unchanged.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509_STORE* store = SSL_CTX_get_cert_store(client_context().get());
  int added = 0;
  ERR_clear_error();
  while (bio) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    // The store takes its own reference, so cert is still released at the end of each round.
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      throw IOError(format("Can't trust the certificates of %s: %s", path, openssl_reasons()));
    }
    ++added;
  }
  ERR_clear_error();  // the end of the PEM text is reported as an error
  if (added == 0) throw IOError(format("No certificate in %s", path));
}

}  // namespace vesk::net
