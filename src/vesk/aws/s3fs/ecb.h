// Block ciphers in ECB mode for reading the earlier stored-object formats: Blowfish (through
// OpenSSL's legacy provider, loaded once into a library context of its own so that the rest of
// the program keeps OpenSSL's default set-up) and AES-256. Decryption only, no padding: callers
// hand whole blocks.
//
// An EcbDecryptor belongs to one thread at a time; its key material is wiped with it.
// OpenSSL failures raise RuntimeError; a key the cipher can't take raises ValueError.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::aws::s3fs {

enum class EcbCipher { kBlowfish, kAes256 };

class EcbDecryptor {
 public:
  // Blowfish takes a key of at least one byte with its standard key schedule (which uses the
  // first 72 bytes); AES-256 a key of exactly 32 bytes.
  EcbDecryptor(EcbCipher cipher, std::string_view key);
  ~EcbDecryptor();
  EcbDecryptor(EcbDecryptor&&) noexcept;
  EcbDecryptor& operator=(EcbDecryptor&&) noexcept;

  size_t block_size() const { return block_size_; }
  // The plaintext of whole blocks; ValueError when `data` is not a multiple of block_size().
  std::string decrypt(std::string_view data);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  size_t block_size_ = 0;
};

}  // namespace vesk::aws::s3fs
