/*
 * Builds a random UUID by overwriting six fixed bits in 16 random bytes and writing them as hex.
 */
#include "vesk/uidgen/uidgen.h"

#include <array>

#include "platform/env.h"

namespace vesk::uidgen {

std::string uuid4() {
  std::array<unsigned char, 16> bytes{};
  platform::Env::get().random_bytes(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 1
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace vesk::uidgen
