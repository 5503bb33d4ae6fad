/*
 * Computes raw bcrypt hashes through the system's crypt library. bcrypt checks its input, writes
 * the salt into a setting string in bcrypt's own Base64, lets crypt_rn do the work and decodes the
 * hash part of the answer back to bytes. The copy of the password and the library's work area are
 * wiped after use.
 */
#include "vesk/aws/s3fs/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

// The position of a character is its value: "." is 0 and "9" is 63. The order differs from common
// Base64, so the usual coders can't stand in.
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kHashChars = 31;

int b64_value(char c) {
  size_t pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// crypt_rn's work area: 32 KiB, so on the heap, zeroed as the library asks, and wiped when
// done because it ends up holding key material.
class CryptArea {
 public:
  // make_unique value-initialises the structure, which is what zeroes it.
  CryptArea() : data_(std::make_unique<crypt_data>()) {}
  // OPENSSL_cleanse is not optimised away as a plain memset before a release can be. The class
  // can't be moved, so data_ is never null here.
  ~CryptArea() { OPENSSL_cleanse(data_.get(), sizeof *data_); }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;
  crypt_data* get() { return data_.get(); }

 private:
  std::unique_ptr<crypt_data> data_;
};

}  // namespace

// crypt_rn reads up to the first zero character, so whatever follows one would silently not count.
// bcrypt_password_usable applies the same two conditions without throwing; keep them in step.
void check_bcrypt_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    throw ValueError("A password that contains a zero character cannot be used");
  }
  if (password.size() >= kBcryptMaxPassword) {
    throw ValueError(format("A password of %d bytes or more cannot be used", kBcryptMaxPassword));
  }
}

bool bcrypt_password_usable(std::string_view password) {
  return password.find('\0') == std::string_view::npos && password.size() < kBcryptMaxPassword;
}

std::string bcrypt(std::string_view password, std::string_view salt, int rounds) {
  if (salt.size() != kBcryptSaltSize) throw ValueError("Salt must be 16 char long");
  if (rounds < 4 || rounds > 31) throw ValueError("Invalid salt");
  check_bcrypt_password(password);

  // The cost has to be two digits, so 4 becomes "$2b$04$"; the 16 salt bytes follow as 22
  // characters.
  const std::string setting = format("$2b$%02d$", rounds) + bcrypt_b64_encode(salt);
  std::string phrase(password);  // crypt_rn wants a zero-terminated text
  CryptArea area;
  const char* result =
      crypt_rn(phrase.c_str(), setting.c_str(), area.get(), static_cast<int>(sizeof(crypt_data)));
  // Wiped before the result is checked, so the throw below doesn't skip it.
  OPENSSL_cleanse(phrase.data(), phrase.size());
  // A good answer repeats the setting and adds 31 characters. Comparing both also catches
  // libraries that report failure with a short error text instead of null.
  if (result == nullptr || std::strncmp(result, setting.c_str(), setting.size()) != 0 ||
      std::strlen(result) != setting.size() + kHashChars) {
    throw RuntimeError("bcrypt computation failed");
  }
  // result points into area, so it is decoded into a new string before area is wiped on return.
  return bcrypt_b64_decode(std::string_view(result + setting.size(), kHashChars));
}

std::string bcrypt_b64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // n bytes give n + 1 characters without padding: the single byte 0xFF gives 63 and 48, "9u".
    for (size_t k = 0; k <= n; ++k) out.push_back(kAlphabet[(group >> (18 - 6 * k)) & 63]);
  }
  return out;
}

std::string bcrypt_b64_decode(std::string_view text) {
  // One left-over character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) throw ValueError("Invalid bcrypt Base64 length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  for (size_t i = 0; i < text.size(); i += 4) {
    const size_t n = std::min<size_t>(4, text.size() - i);
    unsigned group = 0;
    for (size_t k = 0; k < 4; ++k) {
      int value = k < n ? b64_value(text[i + k]) : 0;
      if (value < 0) throw ValueError("Invalid bcrypt Base64 character");
      group = group << 6 | static_cast<unsigned>(value);
    }
    // n characters give n - 1 bytes and the spare low bits are dropped, so the 31 hash characters
    // become 7 × 3 + 2 = 23 bytes.
    for (size_t k = 0; k + 1 < n; ++k) out.push_back(static_cast<char>(group >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace vesk::aws::s3fs
