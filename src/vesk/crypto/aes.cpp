#include "vesk/crypto/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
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

// Decrypted bytes per pass of the wide decryption: its window buffer is 16 times as large.
constexpr size_t kWideSlice = 4096;

// One AES-256-CFB8 cipher context, positioned at the start of the key stream for (key, iv).
//
// Encryption is a chain: each byte's key stream block depends on the ciphertext byte before it,
// so one AES block is computed at a time. Decryption is not: the key stream byte for ciphertext
// byte i is the first byte of AES(K, the 16 bytes of IV ‖ ciphertext that end just before i),
// all of which are known. So decryption builds those windows for a slice of input and encrypts
// them in one ECB pass, which the processor pipelines, then XORs: the same result several times
// faster. `register_` holds the 16 bytes before the next input byte.
class CfbContext {
 public:
  CfbContext(const std::string& key, const std::string& iv, bool encrypt) : encrypt_(encrypt) {
    if (key.size() != kAesKeySize) {
      throw ValueError(
          format("AES-256 key must be %d bytes long, not %d", kAesKeySize, key.size()));
    }
    if (iv.size() != kAesIvSize) {
      throw ValueError(format("IV must be %d bytes long, not %d", kAesIvSize, iv.size()));
    }
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) raise_openssl_error("EVP_CIPHER_CTX_new");
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    if (encrypt) {
      if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cfb8(), nullptr, key_bytes,
                            reinterpret_cast<const unsigned char*>(iv.data()), 1) != 1) {
        raise_openssl_error("EVP_CipherInit_ex");
      }
      return;
    }
    if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_ecb(), nullptr, key_bytes, nullptr, 1) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
      raise_openssl_error("EVP_CipherInit_ex");
    }
    register_.assign(iv);
  }
  ~CfbContext() {
    wipe(register_);
    wipe(joined_);
    wipe(windows_);
    wipe(stream_);
  }
  CfbContext(const CfbContext&) = delete;
  CfbContext& operator=(const CfbContext&) = delete;

  // The next bytes of the transformation; as long as `data`.
  Bytes update(std::string_view data) {
    return encrypt_ ? update_chained(data) : update_wide(data);
  }

 private:
  Bytes update_chained(std::string_view data) {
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

  Bytes update_wide(std::string_view data) {
    Bytes out(data.size(), '\0');
    for (size_t done = 0; done < data.size();) {
      const size_t n = std::min(kWideSlice, data.size() - done);
      // joined = the 16 bytes before the slice, then the slice; window j = joined[j, j + 16).
      joined_.assign(register_);
      joined_.append(data.substr(done, n));
      windows_.resize(n * kAesIvSize);
      for (size_t j = 0; j < n; ++j) {
        std::memcpy(windows_.data() + j * kAesIvSize, joined_.data() + j, kAesIvSize);
      }
      stream_.resize(windows_.size());
      int written = 0;
      if (EVP_EncryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(stream_.data()), &written,
                            reinterpret_cast<const unsigned char*>(windows_.data()),
                            static_cast<int>(windows_.size())) != 1 ||
          static_cast<size_t>(written) != windows_.size()) {
        raise_openssl_error("EVP_EncryptUpdate");
      }
      for (size_t j = 0; j < n; ++j) out[done + j] = data[done + j] ^ stream_[j * kAesIvSize];
      register_.assign(joined_, n, kAesIvSize);
      done += n;
    }
    return out;
  }

  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }  // also wipes it
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  bool encrypt_;
  // Wide decryption only: the last 16 bytes of IV ‖ ciphertext so far, and work buffers kept
  // between calls (they hold ciphertext and key stream: wiped when done).
  std::string register_, joined_, windows_, stream_;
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

AesEncryptor::AesEncryptor(std::string key, std::string iv)
    : AesCodecBase(std::move(key), std::move(iv)), digest_(to_hex(sha256(this->key()))) {}

AesDecryptor::AesDecryptor(std::string key, std::string iv)
    : AesCodecBase(std::move(key), std::move(iv)) {}

}  // namespace vesk::crypto
