#include "vesk/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

}  // namespace vesk::crypto
