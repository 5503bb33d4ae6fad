/*
 * Computes HMACs in two ways: in one OpenSSL call when all data is at hand, or piece by piece from
 * two nested hashes. The incremental form hashes the inner padded key and the data as they arrive,
 * and applies the outer padded key only when a digest is asked for.
 */
#include "vesk/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>

#include "vesk/crypto/message_digest.h"
#include "vesk/crypto/openssl_error.h"
#include "vesk/errors.h"

namespace vesk::crypto {

std::string hmac(HashAlgorithm algorithm, std::string_view key, std::string_view data) {
  const EVP_MD* md = message_digest(algorithm);
  // OpenSSL takes the key length as an int: refuse a longer key rather than truncate silently.
  if (key.size() > static_cast<size_t>(INT_MAX)) throw ValueError("HMAC key too long");
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  // An empty key must still be a valid pointer for OpenSSL.
  static const unsigned char kNoKey = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (!HMAC(md, key_ptr, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &size)) {
    raise_openssl_error("HMAC");
  }
  out.resize(size);
  return out;
}

namespace {

// Every digest here works on 64-byte blocks.
constexpr size_t kHmacBlockSize = 64;

// Brings the key to exactly one block, then XORs each byte with the pad. With SHA-256, a 65-byte
// key is hashed to 32 bytes and followed by 32 zeros, while a 64-byte key is used unchanged. Zeros
// are added before the XOR so that they take the pad value too.
std::string padded_key(HashAlgorithm algorithm, std::string_view key, char pad) {
  std::string block = key.size() > kHmacBlockSize ? Hasher(algorithm).update(key).digest()
                                                  : std::string(key);
  block.resize(kHmacBlockSize, '\0');
  for (char& c : block) c = static_cast<char>(c ^ pad);
  return block;
}

}  // namespace

HmacHasher::HmacHasher(HashAlgorithm algorithm, std::string_view key)
    : algorithm_(algorithm), outer_pad_(padded_key(algorithm, key, 0x5c)), inner_(algorithm) {
  std::string inner_pad = padded_key(algorithm, key, 0x36);
  // The inner pad must be hashed before any data.
  inner_.update(inner_pad);
  std::fill(inner_pad.begin(), inner_pad.end(), '\0');
}

HmacHasher& HmacHasher::update(std::string_view data) {
  inner_.update(data);
  return *this;
}

std::string HmacHasher::digest() const {
  // inner_.digest() finishes a copy, so more data can follow and a later digest covers all of it.
  return Hasher(algorithm_).update(outer_pad_).update(inner_.digest()).digest();
}

}  // namespace vesk::crypto
