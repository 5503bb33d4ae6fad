#include "vesk/crypto/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "platform/env.h"
#include "vesk/crypto/hash.h"
#include "vesk/crypto/openssl_error.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::crypto {

namespace {

using iterstreams::Bytes;
using iterstreams::Chunks;

// EVP takes lengths as int; longer inputs go through in pieces of this size.
constexpr size_t kMaxUpdate = size_t{1} << 30;

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// One AES-256-CFB8 cipher context, positioned at the start of the key stream for (key, iv).
class CfbContext {
 public:
  CfbContext(const std::string& key, const std::string& iv, bool encrypt) {
    if (key.size() != kAesKeySize) {
      throw ValueError(
          format("AES-256 key must be %d bytes long, not %d", kAesKeySize, key.size()));
    }
    if (iv.size() != kAesIvSize) {
      throw ValueError(format("IV must be %d bytes long, not %d", kAesIvSize, iv.size()));
    }
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) raise_openssl_error("EVP_CIPHER_CTX_new");
    if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cfb8(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()),
                          encrypt ? 1 : 0) != 1) {
      raise_openssl_error("EVP_CipherInit_ex");
    }
  }

  // The next bytes of the transformation; as long as `data`.
  Bytes update(std::string_view data) {
    Bytes out(data.size(), '\0');
    for (size_t done = 0; done < data.size();) {
      size_t piece = std::min(kMaxUpdate, data.size() - done);
      int written = 0;
      if (EVP_CipherUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out.data() + done),
                           &written, reinterpret_cast<const unsigned char*>(data.data() + done),
                           static_cast<int>(piece)) != 1 ||
          static_cast<size_t>(written) != piece) {
        raise_openssl_error("EVP_CipherUpdate");
      }
      done += piece;
    }
    return out;
  }

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }  // also wipes it
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
};

class CipherChunks : public iterstreams::ChunkSource {
 public:
  CipherChunks(Chunks input, std::string key, std::string iv, bool encrypt)
      : input_(std::move(input)), key_(std::move(key)), iv_(std::move(iv)), encrypt_(encrypt) {}
  ~CipherChunks() override {
    wipe(key_);
    wipe(iv_);
  }

  std::optional<Bytes> next() override {
    if (!input_) return std::nullopt;
    // The context is made at the first step, before any input is read.
    if (!context_) context_.emplace(key_, iv_, encrypt_);
    auto chunk = input_->next();
    if (!chunk) {
      input_.reset();
      context_.reset();
      return std::nullopt;
    }
    return context_->update(*chunk);
  }

 private:
  Chunks input_;  // null after the end
  std::string key_;
  std::string iv_;
  bool encrypt_;
  std::optional<CfbContext> context_;
};

std::string random_iv() {
  std::string iv(kAesIvSize, '\0');
  platform::Env::get().random_bytes(iv.data(), iv.size());
  return iv;
}

}  // namespace

AesCodecBase::AesCodecBase(std::string key, std::string iv)
    : key_(std::move(key)), iv_(std::move(iv)) {}

AesCodecBase::~AesCodecBase() {
  wipe(key_);
  wipe(iv_);
}

std::string AesCodecBase::transform(std::string_view data, bool encrypt) const {
  CfbContext context(key_, iv_, encrypt);
  return context.update(data);
}

Chunks AesCodecBase::transform_iter(Chunks chunks, bool encrypt) const {
  return std::make_unique<CipherChunks>(std::move(chunks), key_, iv_, encrypt);
}

AesEncryptor::AesEncryptor(std::string key)
    : AesCodecBase(std::move(key), random_iv()), digest_(to_hex(sha256(this->key()))) {}

AesDecryptor::AesDecryptor(std::string key, std::string iv)
    : AesCodecBase(std::move(key), std::move(iv)) {}

}  // namespace vesk::crypto
