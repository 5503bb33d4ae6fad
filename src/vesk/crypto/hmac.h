// Keyed message authentication (HMAC, RFC 2104) over the digests of hash.h, through OpenSSL.
//
// Request signatures of the storage service are HMACs: SHA-1 for the older scheme, SHA-256 for
// the newer one, whose signing key is itself a chain of HMACs. Results are raw bytes (use
// to_hex() or a Base64 encoder for text). Keys and data are byte strings of any length.
//
// All functions are pure and thread-safe. OpenSSL failures raise RuntimeError.
#pragma once

#include <string>
#include <string_view>

#include "vesk/crypto/hash.h"

namespace vesk::crypto {

std::string hmac(HashAlgorithm algorithm, std::string_view key, std::string_view data);

inline std::string hmac_sha1(std::string_view key, std::string_view data) {
  return hmac(HashAlgorithm::kSha1, key, data);
}
inline std::string hmac_sha256(std::string_view key, std::string_view data) {
  return hmac(HashAlgorithm::kSha256, key, data);
}

// An HMAC over data given piece by piece: digest() equals hmac() over everything given so far.
// Used by one thread at a time.
class HmacHasher {
 public:
  HmacHasher(HashAlgorithm algorithm, std::string_view key);

  HmacHasher& update(std::string_view data);
  std::string digest() const;

 private:
  HashAlgorithm algorithm_;
  std::string outer_pad_;  // the block-sized key XOR 0x5c
  Hasher inner_;
};

}  // namespace vesk::crypto
