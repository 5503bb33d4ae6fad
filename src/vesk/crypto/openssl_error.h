// The one place where OpenSSL failures of the crypto component become vesk errors.
#pragma once

#include <string_view>

namespace vesk::crypto {

// Raises RuntimeError "`what`: <OpenSSL's reasons>" and empties OpenSSL's error queue of this
// thread (OpenSSL keeps one queue per thread).
[[noreturn]] void raise_openssl_error(std::string_view what);

}  // namespace vesk::crypto
