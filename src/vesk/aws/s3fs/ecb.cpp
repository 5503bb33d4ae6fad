#include "vesk/aws/s3fs/ecb.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>

#include "vesk/crypto/openssl_error.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"

namespace vesk::aws::s3fs {

namespace {

constexpr size_t kAesKeySize = 32;
constexpr size_t kMaxUpdate = size_t{1} << 30;  // EVP takes lengths as int

// Blowfish lives in OpenSSL's legacy provider. Loading it into the default library context
// would also stop OpenSSL from loading its default provider on its own, so it gets a context
// of its own. Made on first use and kept for the life of the process (immortal: OpenSSL's own
// clean-up at exit must not meet a context we still free).
class LegacyCiphers {
 public:
  LegacyCiphers() {
    ctx_.reset(OSSL_LIB_CTX_new());
    if (!ctx_) crypto::raise_openssl_error("OSSL_LIB_CTX_new");
    provider_.reset(OSSL_PROVIDER_load(ctx_.get(), "legacy"));
    if (provider_) blowfish_.reset(EVP_CIPHER_fetch(ctx_.get(), "BF-ECB", nullptr));
  }
  // Null when the legacy provider isn't installed.
  const EVP_CIPHER* blowfish() const { return blowfish_.get(); }

 private:
  struct CtxFree {
    void operator()(OSSL_LIB_CTX* c) const { OSSL_LIB_CTX_free(c); }
  };
  struct ProviderFree {
    void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
  };
  struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  };
  std::unique_ptr<OSSL_LIB_CTX, CtxFree> ctx_;  // first: freed last
  std::unique_ptr<OSSL_PROVIDER, ProviderFree> provider_;
  std::unique_ptr<EVP_CIPHER, CipherFree> blowfish_;
};

const EVP_CIPHER* blowfish_ecb() {
  const EVP_CIPHER* cipher = immortal<LegacyCiphers>().blowfish();
  if (!cipher) {
    crypto::raise_openssl_error("Blowfish is not available (OpenSSL's legacy provider)");
  }
  return cipher;
}

}  // namespace

void EcbDecryptor::CtxFree::operator()(EVP_CIPHER_CTX* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

EcbDecryptor::EcbDecryptor(EcbCipher cipher, std::string_view key) {
  const bool aes = cipher == EcbCipher::kAes256;
  if (aes && key.size() != kAesKeySize) {
    throw ValueError(format("AES-256 key must be %d bytes long, not %d", kAesKeySize, key.size()));
  }
  if (key.empty() || key.size() > INT_MAX) throw ValueError("Invalid Blowfish key length");
  const EVP_CIPHER* type = aes ? EVP_aes_256_ecb() : blowfish_ecb();
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) crypto::raise_openssl_error("EVP_CIPHER_CTX_new");
  if (EVP_DecryptInit_ex(ctx_.get(), type, nullptr, nullptr, nullptr) != 1 ||
      (!aes && EVP_CIPHER_CTX_set_key_length(ctx_.get(), static_cast<int>(key.size())) != 1) ||
      EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
    crypto::raise_openssl_error("ECB cipher set-up");
  }
  block_size_ = static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(ctx_.get()));
}

EcbDecryptor::~EcbDecryptor() = default;
EcbDecryptor::EcbDecryptor(EcbDecryptor&&) noexcept = default;
EcbDecryptor& EcbDecryptor::operator=(EcbDecryptor&&) noexcept = default;

std::string EcbDecryptor::decrypt(std::string_view data) {
  if (data.size() % block_size_ != 0) throw ValueError("ECB input must be whole blocks");
  std::string out(data.size(), '\0');
  for (size_t done = 0; done < data.size();) {
    const size_t piece = std::min(kMaxUpdate, data.size() - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out.data() + done), &written,
                          reinterpret_cast<const unsigned char*>(data.data() + done),
                          static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece) {
      crypto::raise_openssl_error("EVP_DecryptUpdate");
    }
    done += piece;
  }
  return out;
}

}  // namespace vesk::aws::s3fs
