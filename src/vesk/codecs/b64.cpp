/*
 * Converts between bytes and unpadded Base64 text. Encoding cuts each group of three bytes into
 * four 6-bit digits and handles a remainder of one or two bytes separately. Decoding first has
 * digits_of() strip and check the text, so the bit loop after it can look up each character
 * without testing for kInvalid.
 */
#include "vesk/codecs/b64.h"

#include <array>
#include <cstdint>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::codecs {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& v : table) v = kInvalid;
  // Stops at 64, before the literal's closing NUL, so a zero byte stays kInvalid.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

bool is_ignored(char c) {
  return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

// The Base64 digits of `text` with ignored white space and the trailing padding removed.
std::string digits_of(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  bool padding = false;
  for (char c : text) {
    if (is_ignored(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) throw ValueError("Invalid base64 input: data after padding");
    if (kDecodeTable[static_cast<unsigned char>(c)] == kInvalid) {
      throw ValueError(format("Invalid base64 character %r", std::string(1, c)));
    }
    digits += c;
  }
  // One leftover digit holds 6 bits, too few for a byte; two or three leftover digits give one or
  // two bytes.
  if (digits.size() % 4 == 1) throw ValueError("Incorrect padding");
  return digits;
}

}  // namespace

std::string b64_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                      static_cast<unsigned char>(data[i + 1]) << 8 |
                      static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 0x3f];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // The single byte "M" (0x4D) becomes 0x4D0000, whose top two digits are 19 and 16, giving
    // "TQ".
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    // 1 byte gives 2 digits, 2 bytes give 3; the "=" that would follow is left out.
    for (size_t d = 0; d <= rest; ++d) out += kAlphabet[(v >> (18 - 6 * d)) & 0x3f];
  }
  return out;
}

std::string b64_decode(std::string_view text) {
  const std::string digits = digits_of(text);
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  std::uint32_t bits = 0;
  int nbits = 0;
  for (char c : digits) {
    // Old bits may fall off the top of the unsigned value, since at most the lowest 12 are still
    // in use. For "TQ", 19 and 16 make 1232 with nbits at 12; shifting right by 4 gives 77, which
    // is "M".
    bits = (bits << 6) | static_cast<std::uint32_t>(kDecodeTable[static_cast<unsigned char>(c)]);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out += static_cast<char>((bits >> nbits) & 0xff);
    }
  }
  // Leftover bits (under 8) are the filler of the last group and carry no data.
  return out;
}

const Codec& codec(std::string_view name) {
  static const Codec kB64{"b64", &b64_encode, &b64_decode};
  if (name == kB64.name) return kB64;
  throw LookupError(format("unknown encoding: %s", name));
}

}  // namespace vesk::codecs
