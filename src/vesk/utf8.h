// Strict UTF-8: the one decoder and encoder of the program.
//
// Valid means well-formed as Unicode defines it: every code point in its shortest form, no
// surrogate (U+D800..U+DFFF), nothing above U+10FFFF. So overlong forms (0xC0 0xAF for "/"), the
// bytes 0xC0, 0xC1 and 0xF5..0xFF, a lead byte whose continuation bytes are missing or cut short
// and a continuation byte without a lead are all invalid. Names on a local disk are bytes and may
// be any of these; each caller decides what such a byte becomes (kept, replaced, counted as one
// character, refused).
//
// Characters: a valid sequence is one character, and so is every byte that is not part of one.
// This keeps counting and cutting total on any byte string, and never cuts inside a valid
// sequence.
//
// All functions are pure and safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;  // bytes, 1 to 4
};

// The valid sequence that starts at byte `pos` of `text`; nullopt when the bytes there don't form
// one (and when `pos` is at or past the end).
std::optional<Utf8Sequence> decode_utf8(std::string_view text, std::size_t pos);

// Whether all of `text` is valid UTF-8. Runs of ASCII are checked a machine word at a time, so
// this is cheap enough to ask of every name and text that enters the program.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; ValueError for a surrogate or a value above U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

// `text` with every byte that is not part of a valid sequence replaced by U+FFFD, one each.
std::string replace_invalid_utf8(std::string_view text);

// `text` with every byte that is not part of a valid sequence written as "\xNN" (two lower-case
// hex digits): how a name that is not UTF-8 is shown to the user, telling its bytes apart.
std::string escape_invalid_utf8(std::string_view text);

// `text` made safe to write into a log line or onto a terminal: bytes outside valid sequences as
// escape_invalid_utf8 writes them, and control characters in readable escapes, so that text from
// outside (a file name, a key, a server's message) can neither start a new line of its own nor
// send a terminal control sequence. Tab, line feed and carriage return become "\t", "\n" and
// "\r"; the other C0 controls and DEL (U+0000..U+001F, U+007F) "\xNN"; the C1 controls
// (U+0080..U+009F, which some terminals take as the start of a control sequence) "\u0080" to
// "\u009f". Everything else, the backslash too, is kept: the text is for people to read, not to be
// parsed back.
std::string escape_control(std::string_view text);

// The byte length of the character at `pos` (< text.size()): 1 to 4.
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// The number of characters of `text`.
std::size_t count_utf8_chars(std::string_view text);

// The first / last `n` characters of `text` (all of it when it has no more).
std::string_view utf8_head(std::string_view text, std::size_t n);
std::string_view utf8_tail(std::string_view text, std::size_t n);

}  // namespace vesk
