/*
 * Starts OpenSSL without registering its exit-time clean-up, and raises an error if that fails.
 */
#include "vesk/crypto/library.h"

#include <openssl/crypto.h>

#include "vesk/crypto/openssl_error.h"

namespace vesk::crypto {

void init_library() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    raise_openssl_error("Can't initialise OpenSSL");
  }
}

}  // namespace vesk::crypto
