// AES keys of the "bnvk-v2" format and the process-wide key caches.
//
// For a password P (UTF-8) and a 16-byte salt: H = bcrypt(P, salt, cost 10) (23 bytes),
// K = SHA-256(H) is the AES-256 key, D = hex SHA-256(K) names K in the object's metadata without
// revealing it. Two caches, never evicted and never persisted, make sure bcrypt runs once per
// (salt, password) per process:
//   cache_:     (salt, P) -> (K, D)     filled by every derivation
//   rev_cache_: (salt, D) -> (K, P)     lets a download find its key by the digest alone
// Both sit under one lock; a lookup or an insertion never waits for a bcrypt computation (the
// lock is not held while one runs). Two threads that miss the same entry at once both compute
// it; the results are identical.
//
// session_salt() is drawn once per process from the secure random source (Env::random_bytes)
// and used for every object this process encrypts, so all uploads share one derivation.
//
// All functions are safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::aws::s3fs {

struct DerivedKey {
  std::string key;     // K, 32 bytes
  std::string digest;  // D, 64 lower-case hex digits
};

struct FoundKey {
  std::string key;       // K, 32 bytes
  std::string password;  // P
};

class BCrypt {
 public:
  static constexpr int kCost = 10;

  // (K, D) for the password and the 16-byte salt. ValueError from bcrypt() for a salt of
  // another size or a password it can't take.
  static DerivedKey kdf(std::string_view passwd, std::string_view salt);

  // The key whose digest is `digest` (compared as text: lower-case). From the reverse cache
  // when this process has derived it already, without asking anyone; otherwise the password
  // store (passwords::Passwords) is asked for a password whose derived digest matches, which may
  // prompt the user. WrongPassword when none does; ValueError for a salt that is not 16 bytes
  // (before the store is asked).
  static FoundKey find_key(std::string_view salt, std::string_view digest);

  // How many bcrypt computations kdf() has run in this process.
  static std::uint64_t derivations();
};

// The 16 random bytes this process encrypts with.
const std::string& session_salt();

}  // namespace vesk::aws::s3fs
