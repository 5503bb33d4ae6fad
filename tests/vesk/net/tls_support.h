// TLS for the scripted test server (tests only): a certificate authority made at test time, the
// server certificates it issues, and a Transport that runs the server side of TLS on accepted
// connections. Keys are P-256, which is quick to generate even under the sanitizers.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/script_server.h"
#include "support/temp_dir.h"

namespace testing_support {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

// A key and its certificate.
struct Identity {
  KeyPtr key;
  CertPtr cert;
};

// A certificate authority of its own; writes its certificate to a PEM file in a fresh folder.
// Each one has a name of its own: trusted authorities are looked up by name, and the process's
// trust store keeps every authority a test added.
class TestCa {
 public:
  TestCa() {
    static std::atomic<int> count{0};
    ca_ = make("Brenvik Test CA " + std::to_string(++count), nullptr, "critical,CA:TRUE", "");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), ca_.cert.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    std::ofstream(pem_path()) << std::string(data, static_cast<size_t>(size));
  }

  // The CA's certificate as a PEM file.
  std::string pem_path() const { return dir_ / "ca.pem"; }

  // A server certificate for `alt_names`, such as "DNS:localhost" or "IP:127.0.0.1".
  Identity issue(const std::string& alt_names) {
    return make("server", &ca_, "critical,CA:FALSE", alt_names);
  }

 private:
  Identity make(const std::string& common_name, const Identity* issuer, const char* constraints,
                const std::string& alt_names) {
    Identity out;
    out.key.reset(EVP_EC_gen("P-256"), PkeyFree());
    out.cert.reset(X509_new(), CertFree());
    check(out.key && out.cert, "key");
    X509* x = out.cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, out.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    const Identity& signer = issuer ? *issuer : out;
    X509_set_issuer_name(x, X509_get_subject_name(signer.cert.get()));
    add_ext(signer.cert.get(), x, NID_basic_constraints, constraints);
    if (!issuer) add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!alt_names.empty()) add_ext(signer.cert.get(), x, NID_subject_alt_name, alt_names);
    check(X509_sign(x, signer.key.get(), EVP_sha256()) > 0, "sign");
    return out;
  }

  static void add_ext(X509* issuer, X509* subject, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(subject, ext, -1);
    X509_EXTENSION_free(ext);
  }

  TempDir dir_;
  Identity ca_;
  long serial_ = 0;
};

// The server side of TLS over an accepted descriptor. Closing sends no closing message, like many
// servers that end a body by closing.
class TlsServerStream : public ServerStream {
 public:
  TlsServerStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsServerStream() override {
    SSL_free(ssl_);
    ::close(fd_);
  }
  long read(char* buf, size_t size) override {
    size_t n = 0;
    return SSL_read_ex(ssl_, buf, size, &n) == 1 ? static_cast<long>(n) : -1;
  }
  bool write(std::string_view data) override {
    size_t n = 0;
    return data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1;
  }
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  SSL* ssl_;
  int fd_;
};

// A Transport presenting `identity`; connections whose handshake fails are dropped.
inline Transport tls_transport(const Identity& identity) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  check(ctx && SSL_CTX_use_certificate(ctx.get(), identity.cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) == 1,
        "server context");
  return [ctx](int fd) -> std::unique_ptr<ServerStream> {
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<TlsServerStream>(ssl, fd);
  };
}

}  // namespace testing_support
