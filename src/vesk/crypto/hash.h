// Message digests (MD5, SHA-1, SHA-256) through OpenSSL, one-shot and incremental.
//
// Digests are raw bytes; to_hex() writes them as lower-case hexadecimal digits. A Hasher owns
// its OpenSSL context and is used by one thread at a time; the free functions are thread-safe.
// OpenSSL failures raise RuntimeError.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::crypto {

enum class HashAlgorithm { kMd5, kSha1, kSha256 };

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  Hasher(Hasher&&) noexcept = default;
  Hasher& operator=(Hasher&&) noexcept = default;
  ~Hasher() = default;

  Hasher& update(std::string_view data);
  // The digest of everything given so far. Hashing may go on afterwards.
  std::string digest() const;
  std::string hexdigest() const;
  size_t digest_size() const;

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

std::string md5(std::string_view data);
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string to_hex(std::string_view bytes);

}  // namespace vesk::crypto
