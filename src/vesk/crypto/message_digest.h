// The OpenSSL digest behind each HashAlgorithm, for the hashing and HMAC code of this folder.
#pragma once

#include <openssl/types.h>

#include "vesk/crypto/hash.h"

namespace vesk::crypto {

// Never null: RuntimeError for a value outside the enumeration.
const EVP_MD* message_digest(HashAlgorithm algorithm);

}  // namespace vesk::crypto
