/*
 * Holds the UTF-8 helpers to one shared idea of a valid sequence: the shortest form of a code
 * point up to U+10FFFF that is no surrogate. Tables of literal bytes cover the boundaries, and
 * loops over all two-byte texts and all scalar values compare decoder, encoder and validator with
 * each other. The later tests cover the functions that accept damaged text and replace, escape,
 * count or cut it; there a byte that belongs to no valid sequence is handled singly. The tests
 * share no state, only the padding helper.
 */
#include "vesk/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/errors.h"

namespace vesk {
namespace {

// ASCII around a case, long enough that the word-at-a-time scan of is_valid_utf8 runs before
// and after it.
std::string embedded(const std::string& bytes) {
  return "0123456789abcdef" + bytes + "0123456789abcdef";
}

TEST(Utf8, ValidSequencesDecodeToTheirCodePoints) {
  const struct {
    // A std::string, because the NUL case needs an explicit length: as a plain literal it would
    // convert to an empty text.
    std::string bytes;
    char32_t code_point;
  } cases[] = {
      {std::string(1, '\0'), 0x0},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},  // smallest two-byte value
      {"\xC3\xA9", 0xE9},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},  // smallest three-byte value
      {"\xE2\x82\xAC", 0x20AC},
      {"\xED\x9F\xBF", 0xD7FF},  // just below the surrogates
      {"\xEE\x80\x80", 0xE000},  // just above them
      {"\xEF\xBF\xBD", 0xFFFD},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},  // smallest four-byte value
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},  // the last code point
  };
  for (const auto& c : cases) {
    // The cast is needed because C++20 deletes the output of char32_t to a narrow stream.
    SCOPED_TRACE(testing::Message()
                 << "U+" << std::hex << static_cast<std::uint32_t>(c.code_point));
    const std::optional<Utf8Sequence> sequence = decode_utf8(c.bytes, 0);
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->code_point, c.code_point);
    EXPECT_EQ(sequence->length, c.bytes.size());
    std::string encoded;
    // The way back: encoding the code point must give the very bytes it was decoded from, so no
    // row can hold a longer form.
    append_utf8(encoded, c.code_point);
    EXPECT_EQ(encoded, c.bytes);
    EXPECT_TRUE(is_valid_utf8(c.bytes));
    EXPECT_TRUE(is_valid_utf8(embedded(c.bytes)));
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.bytes);
    EXPECT_EQ(count_utf8_chars(c.bytes), 1u);
  }
}

TEST(Utf8, MalformedSequencesAreRefused) {
  const struct {
    const char* what;
    std::string bytes;
    // Zero except where a whole sequence comes first: in C3 A9 A9 position 0 decodes as U+00E9,
    // and only the byte at 2 is at fault.
    size_t fault_at = 0;  // where decoding fails
  } cases[] = {
      {"overlong NUL", "\xC0\x80"},
      {"overlong '/'", "\xC0\xAF"},
      {"overlong two-byte", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x80\x80"},
      {"overlong U+07FF", "\xE0\x9F\xBF"},
      {"overlong four-byte", "\xF0\x80\x80\x80"},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF"},
      {"first surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"surrogate pair, CESU style", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead 0xF5", "\xF5\x80\x80\x80"},
      {"five-byte form", "\xF8\x88\x80\x80\x80"},
      {"byte 0xFF", "\xFF"},
      {"byte 0xFE", "\xFE"},
      {"lone continuation", "\x80"},
      {"continuation after a whole sequence", "\xC3\xA9\xA9", 2},
      {"truncated two-byte", "\xC3"},
      {"truncated three-byte", "\xE2\x82"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"ASCII where a continuation belongs", "\xC3\x28"},
      {"ASCII as third byte", "\xE2\x82\x28"},
      {"ASCII as fourth byte", "\xF0\x9F\x98\x28"},
      {"lead where a continuation belongs", "\xE2\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_utf8(c.bytes, c.fault_at));
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    // A truncated case now meets an ASCII digit where its continuation byte should be, instead of
    // the end of the text.
    EXPECT_FALSE(is_valid_utf8(embedded(c.bytes)));
    // Here the fault sits at the very start with sixteen ASCII bytes behind it, so a clean
    // remainder must not hide it.
    EXPECT_FALSE(is_valid_utf8(c.bytes + "abcdefghijklmnop"));
  }
}

// Differential check over every two-byte text: valid exactly when it is two ASCII characters or
// the shortest form of one code point.
TEST(Utf8, EveryTwoByteTextIsJudgedLikeTheEncoderWritesIt) {
  // Indexed by code point. Exactly 0x80 to 0x7FF take two bytes, so the slots below 0x80 stay
  // empty and are never consulted.
  std::vector<std::string> shortest(0x800);
  for (char32_t cp = 0x80; cp < 0x800; ++cp) append_utf8(shortest[cp], cp);
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
      const std::optional<Utf8Sequence> one = decode_utf8(bytes, 0);
      // C3 A9 decodes to 0xE9 with length 2 and equals shortest[0xE9], so it is valid. 41 C3
      // decodes to "A" with length 1, and C3 isn't ASCII, so it is not. A two-byte form carries
      // eleven bits, at most 0x7FF, which keeps the index inside the vector.
      const bool expected =
          (first < 0x80 && second < 0x80) || (one && one->length == 2 && one->code_point >= 0x80 &&
                                              shortest[one->code_point] == bytes);
      ASSERT_EQ(is_valid_utf8(bytes), expected) << std::hex << first << " " << second;
    }
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Jumps over the surrogates before encoding, since append_utf8 throws for them; 1,112,064
    // values remain.
    if (cp == 0xD800) cp = 0xE000;
    std::string bytes;
    append_utf8(bytes, cp);
    const std::optional<Utf8Sequence> sequence = decode_utf8(bytes, 0);
    // An ASSERT, so that a broken codec stops at the first bad value instead of reporting each
    // one.
    ASSERT_TRUE(sequence && sequence->code_point == cp && sequence->length == bytes.size())
        << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, EncodingRefusesWhatIsNoScalarValue) {
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDFFF}, char32_t{0x110000},
                      char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    // Text already in the output must survive the exception unchanged, with no partial sequence
    // appended.
    std::string out = "kept";
    EXPECT_THROW(append_utf8(out, cp), ValueError);
    EXPECT_EQ(out, "kept");
  }
}

TEST(Utf8, DecodingAtAPositionReadsOnlyThere) {
  // Positions: "a" at 0, the two bytes of U+00E9 at 1 and 2, the stray byte at 3, the end at 4.
  const std::string text = "a\xC3\xA9\x80";
  EXPECT_EQ(decode_utf8(text, 1)->code_point, 0xE9u);
  EXPECT_FALSE(decode_utf8(text, 2));                             // the middle of a sequence
  EXPECT_FALSE(decode_utf8(text, 3));                             // a stray continuation byte
  EXPECT_FALSE(decode_utf8(text, 4));                             // the end
  EXPECT_FALSE(decode_utf8(std::string_view("\xC3\xA9", 1), 0));  // cut by the view, not the data
}

TEST(Utf8, InvalidBytesAreReplacedOneByOne) {
  // U+FFFD in UTF-8. One stands for each bad byte, not for each broken sequence, so the cut-short
  // E2 82 becomes two of them.
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xffz", "a" + kFffd + "z"},
      {"\xc0\xaf", kFffd + kFffd},                       // overlong "/"
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},           // surrogate
      {"\xe2\x82", kFffd + kFffd},                       // cut short
      {"\xe2\x82\xc3\xa9", kFffd + kFffd + "\xc3\xa9"},  // cut short by the next character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(replace_invalid_utf8(c.in)));
  }
}

// The result is for reading only and can't be turned back into bytes: since backslashes pass
// unchanged, a name that spells out \xe9 looks the same as one holding the byte E9.
TEST(Utf8, InvalidBytesAreEscapedForDisplay) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"caf\xe9.txt", "caf\\xe9.txt"},  // Latin-1, as older systems wrote names
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"a\\xzz", "a\\xzz"},  // a backslash is valid text and stays
  };
  for (const auto& c : cases) {
    // Traces the expected text, because the input may hold bytes that are not printable.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(escape_invalid_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(escape_invalid_utf8(c.in)));
  }
}

// What reaches a log line or a terminal: no control character and no byte outside UTF-8 gets
// through, so a name can't start a forged line or send an escape sequence.
TEST(Utf8, ControlCharactersAreEscapedForLogsAndTerminals) {
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain text", "caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
      {"a forged log line", "a\nINFO-main: fake", "a\\nINFO-main: fake"},
      {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"other C0 controls", "\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 controls", "\xc2\x80x\xc2\x9b", "\\u0080x\\u009b"},
      {"just outside C1", "\xc2\xa0", "\xc2\xa0"},
      {"bytes outside UTF-8", "caf\xe9\xc0\xaf", "caf\\xe9\\xc0\\xaf"},
      {"a backslash stays", "a\\nb", "a\\nb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string escaped = escape_control(c.in);
    EXPECT_EQ(escaped, c.out);
    EXPECT_TRUE(is_valid_utf8(escaped));
  }
  // Each byte as a text of its own. From 0x80 up none is valid UTF-8 alone, so just the 95
  // printable ASCII bytes may come back as a single character; the others must grow into an
  // escape.
  for (int byte = 0; byte < 0x100; ++byte) {
    const std::string escaped = escape_control(std::string(1, static_cast<char>(byte)));
    const bool printable_ascii = byte >= 0x20 && byte < 0x7f;
    EXPECT_EQ(escaped.size() == 1, printable_ascii) << byte;
    // The escapes themselves must be printable ASCII too.
    for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << byte;
  }
}

// Head and tail must split the text where the count does, even though the tail is taken from the
// end. In 80 C3 A9 the stray byte is one character and C3 A9 the other, so a tail of 1 is both
// bytes of the sequence, not A9 alone.
TEST(Utf8, CharactersAreCountedAndCutWholeAndAStrayByteIsOne) {
  const struct {
    const char* what;
    std::string text;
    size_t count;
    // How many characters to keep, used for both head and tail; more than the text has gives the
    // whole text, zero gives nothing.
    size_t n;
    std::string head, tail;
  } cases[] = {
      {"ASCII", "abcdef", 6, 2, "ab", "ef"},
      {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4, 2, "a\xC3\xA9",
       "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"n beyond the text", "a\xC3\xA9", 2, 5, "a\xC3\xA9", "a\xC3\xA9"},
      {"n zero", "a\xC3\xA9", 2, 0, "", ""},
      {"empty", "", 0, 1, "", ""},
      {"stray continuation", "a\x80\x80z", 4, 2, "a\x80", "\x80z"},
      {"truncated sequence", "ab\xE2\x82", 4, 3, "ab\xE2", "b\xE2\x82"},
      {"stray byte before a sequence", "\x80\xC3\xA9", 2, 1, "\x80", "\xC3\xA9"},
      {"overlong form", "\xC0\xAFx", 3, 1, "\xC0", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count_utf8_chars(c.text), c.count);
    EXPECT_EQ(utf8_head(c.text, c.n), c.head);
    EXPECT_EQ(utf8_tail(c.text, c.n), c.tail);
  }
}

}  // namespace
}  // namespace vesk
