// The raw bcrypt primitive (OpenBSD's algorithm, version 2b) through libxcrypt's crypt_rn().
//
// bcrypt(password, salt, rounds) answers the 23 bytes that the last 31 characters of the hash
// string "$2b$<rounds>$<salt><hash>" encode in bcrypt's own Base64: EksBlowfish with 2^rounds
// key expansions, key = the password's bytes followed by one zero byte, 16 raw salt bytes.
//
// Errors (ValueError): a salt that is not 16 bytes, "Salt must be 16 char long"; a cost outside
// 4..31, "Invalid salt"; a password that bcrypt can't take faithfully (see
// check_bcrypt_password()). Thread-safe: each call has its own crypt_data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::aws::s3fs {

inline constexpr size_t kBcryptSaltSize = 16;
inline constexpr size_t kBcryptHashSize = 23;
// Passwords are refused from this many UTF-8 bytes on. Implementations differ above it: the
// classic code counts the key length (password plus the zero byte) in 8 bits and wraps, the
// current one doesn't; a key that only one kind of tool can reproduce must not be written.
inline constexpr size_t kBcryptMaxPassword = 255;

// Raises ValueError when `password` contains a zero byte (it would end the key early) or is
// kBcryptMaxPassword bytes or longer.
void check_bcrypt_password(std::string_view password);
bool bcrypt_password_usable(std::string_view password);

std::string bcrypt(std::string_view password, std::string_view salt, int rounds);

// bcrypt's Base64: alphabet "./A-Za-z0-9", no padding, the last character's unused low bits 0.
std::string bcrypt_b64_encode(std::string_view bytes);
// ValueError for characters outside the alphabet or an impossible length.
std::string bcrypt_b64_decode(std::string_view text);

}  // namespace vesk::aws::s3fs
