/*
 * Maps each hash algorithm to OpenSSL's own constant digest object, which callers must not free.
 */
#include "vesk/crypto/message_digest.h"

#include <openssl/evp.h>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::crypto {

const EVP_MD* message_digest(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return EVP_md5();
    case HashAlgorithm::kSha1:
      return EVP_sha1();
    case HashAlgorithm::kSha256:
      return EVP_sha256();
  }
  // Without a default case, compilers can warn about an unhandled enumerator.
  throw RuntimeError(format("Unknown hash algorithm: %d", static_cast<int>(algorithm)));
}

}  // namespace vesk::crypto
