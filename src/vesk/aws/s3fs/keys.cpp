#include "vesk/aws/s3fs/keys.h"

#include <openssl/crypto.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/env.h"
#include "vesk/aws/s3fs/bcrypt.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/immortal.h"
#include "vesk/passwords/passwords.h"

namespace vesk::aws::s3fs {

namespace {

using CacheKey = std::pair<std::string, std::string>;

// Process-wide and immortal: transfer threads may still decode while static objects go away.
struct KeyCaches {
  std::mutex mutex;
  std::map<CacheKey, DerivedKey, std::less<>> cache;    // (salt, P) -> (K, D)
  std::map<CacheKey, FoundKey, std::less<>> rev_cache;  // (salt, D) -> (K, P)
  std::atomic<std::uint64_t> derivations{0};
};

KeyCaches& caches() {
  return immortal<KeyCaches>();
}

struct SessionSalt {
  SessionSalt() : bytes(kBcryptSaltSize, '\0') {
    platform::Env::get().random_bytes(bytes.data(), bytes.size());
  }
  std::string bytes;
};

}  // namespace

DerivedKey BCrypt::kdf(std::string_view passwd, std::string_view salt) {
  KeyCaches& c = caches();
  CacheKey id(salt, passwd);
  {
    std::lock_guard lock(c.mutex);
    auto it = c.cache.find(id);
    if (it != c.cache.end()) return it->second;
  }
  std::string hash = bcrypt(passwd, salt, kCost);
  c.derivations.fetch_add(1);
  DerivedKey derived{crypto::sha256(hash), {}};
  OPENSSL_cleanse(hash.data(), hash.size());
  derived.digest = crypto::to_hex(crypto::sha256(derived.key));

  std::lock_guard lock(c.mutex);
  c.cache.emplace(id, derived);
  c.rev_cache.emplace(CacheKey(salt, derived.digest), FoundKey{derived.key, std::string(passwd)});
  return derived;
}

FoundKey BCrypt::find_key(std::string_view salt, std::string_view digest) {
  KeyCaches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.rev_cache.find(CacheKey(salt, digest));
    if (it != c.rev_cache.end()) return it->second;
  }
  if (salt.size() != kBcryptSaltSize) throw ValueError("Salt must be 16 char long");
  // A remembered text that bcrypt can't take (the store also holds other secrets) simply
  // doesn't match; it must not end the search.
  std::string password =
      passwords::Passwords::get()->find_by_check([&](const std::string& candidate) {
        return bcrypt_password_usable(candidate) && kdf(candidate, salt).digest == digest;
      });
  return FoundKey{kdf(password, salt).key, std::move(password)};
}

std::uint64_t BCrypt::derivations() {
  return caches().derivations.load();
}

const std::string& session_salt() {
  return immortal<SessionSalt>().bytes;
}

}  // namespace vesk::aws::s3fs
