/*
 * Drains OpenSSL's error queue, oldest entry first, into one exception message.
 */
#include "vesk/crypto/openssl_error.h"

#include <openssl/err.h>

#include <string>

#include "vesk/errors.h"

namespace vesk::crypto {

void raise_openssl_error(std::string_view what) {
  std::string reasons;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!reasons.empty()) reasons += "; ";
    reasons += buf;
  }
  // A call can fail without queuing a reason, which leaves nothing to join.
  if (reasons.empty()) reasons = "unknown error";
  throw RuntimeError(std::string(what) + ": " + reasons);
}

}  // namespace vesk::crypto
