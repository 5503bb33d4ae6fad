/*
 * Reads and writes UTF-8 one sequence at a time. The readers rest on decode_utf8, which answers
 * the sequence at a position or nullopt, so validation, rewriting, counting and cutting agree on
 * where a character ends. The rewriting functions share one loop and differ in the two callbacks
 * they hand it, while counting and cutting step by a length that falls back to one byte. No state
 * is kept between calls.
 */
#include "vesk/utf8.h"

#include <cstdint>
#include <cstring>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk {

namespace {

// The top bit of each of eight bytes. ASCII bytes have it clear, so the test gives the same answer
// in either byte order.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The caller must have checked that eight bytes remain at `pos`. memcpy is used because that
// address need not be aligned for a 64-bit load.
bool ascii_word_at(std::string_view text, std::size_t pos) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + pos, sizeof word);
  return (word & kHighBits) == 0;
}

// What a lead byte allows: the sequence's length and the range of its second byte. Limiting
// the second byte is what rules out overlong forms (after 0xE0, 0xF0), surrogates (after 0xED)
// and values above U+10FFFF (after 0xF4); the bytes after it are plain continuation bytes.
struct LeadRule {
  std::size_t length = 0;  // 0: not a lead byte
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

// The 0xED line has to stay above the 0xE1..0xEF range, which contains it and would admit
// surrogates. Bounds left out of the braces keep the defaults 0x80..0xBF.
LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

}  // namespace

std::optional<Utf8Sequence> decode_utf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Sequence{lead, 1};
  const LeadRule rule = lead_rule(lead);
  // `pos` is below the size here, so the subtraction can't wrap. This check must come before
  // byte(1) and the loop, which read without bounds checks.
  if (rule.length == 0 || text.size() - pos < rule.length) return std::nullopt;
  if (byte(1) < rule.low || byte(1) > rule.high) return std::nullopt;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For 0xE2
  // 0x82 0xAC it leaves 2, and the loop makes that 0x82 and then 0x20AC.
  char32_t code_point = lead & (0x7F >> rule.length);
  for (std::size_t i = 1; i < rule.length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return Utf8Sequence{code_point, rule.length};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (text.size() - pos >= 8 && ascii_word_at(text, pos)) pos += 8;
    if (pos == text.size()) break;
    // Reached when fewer than eight bytes remain or the next eight hold a non-ASCII byte. ASCII
    // goes by singly until that byte is at `pos`.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::optional<Utf8Sequence> sequence = decode_utf8(text, pos);
    if (!sequence) return false;
    pos += sequence->length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Checked before anything is appended, so `out` is unchanged when this throws.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    throw ValueError(
        format("Not a Unicode scalar value: U+%04X", static_cast<std::uint32_t>(code_point)));
  }
  auto put = [&](std::uint32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// `text` with each valid sequence passed to `write_sequence` (the output, the sequence's bytes and
// its code point) and each byte outside them to `write_byte`.
template <typename WriteSequence, typename WriteByte>
std::string rewrite(std::string_view text, WriteSequence write_sequence, WriteByte write_byte) {
  std::string out;
  // A starting size, not a bound: one invalid byte grows to three as U+FFFD and to four as "\xNN".
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<Utf8Sequence> sequence = decode_utf8(text, pos);
    if (sequence) {
      write_sequence(out, text.substr(pos, sequence->length), sequence->code_point);
      pos += sequence->length;
    } else {
      // Consumes a single byte, so decoding resumes right behind it: 0xE2 0x82 "A" gives two calls
      // here and then a kept "A".
      write_byte(out, static_cast<unsigned char>(text[pos++]));
    }
  }
  return out;
}

void keep_sequence(std::string& out, std::string_view bytes, char32_t) {
  out.append(bytes);
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
  return rewrite(text, keep_sequence,
                 [](std::string& out, unsigned char) { append_utf8(out, kReplacementCharacter); });
}

std::string escape_invalid_utf8(std::string_view text) {
  return rewrite(text, keep_sequence, append_hex_byte);
}

std::string escape_control(std::string_view text) {
  auto write_sequence = [](std::string& out, std::string_view bytes, char32_t code_point) {
    if (code_point == '\t') {
      out += "\\t";
    } else if (code_point == '\n') {
      out += "\\n";
    } else if (code_point == '\r') {
      out += "\\r";
    } else if (code_point < 0x20 || code_point == 0x7F) {
      append_hex_byte(out, static_cast<unsigned char>(code_point));
    } else if (code_point >= 0x80 && code_point <= 0x9F) {
      out += "\\u00";
      out += kHex[code_point >> 4];
      out += kHex[code_point & 15];
    } else {
      out.append(bytes);
    }
  };
  return rewrite(text, write_sequence, append_hex_byte);
}

std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
  const std::optional<Utf8Sequence> sequence = decode_utf8(text, pos);
  return sequence ? sequence->length : 1;
}

std::size_t count_utf8_chars(std::string_view text) {
  std::size_t count = 0;
  // The step is at least 1 even on invalid bytes, so the loop ends.
  for (std::size_t pos = 0; pos < text.size(); pos += utf8_char_length(text, pos)) ++count;
  return count;
}

std::string_view utf8_head(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (; pos < text.size() && n > 0; --n) pos += utf8_char_length(text, pos);
  return text.substr(0, pos);
}

std::string_view utf8_tail(std::string_view text, std::size_t n) {
  // Where a character starts is only known reading forward (a byte may be a stray continuation
  // byte or part of the sequence before it), so count first and skip the rest.
  const std::size_t count = count_utf8_chars(text);
  // Also keeps `count - n` below from wrapping. With five characters and n = 2, the head of three
  // is skipped.
  if (n >= count) return text;
  return text.substr(utf8_head(text, count - n).size());
}

}  // namespace vesk
