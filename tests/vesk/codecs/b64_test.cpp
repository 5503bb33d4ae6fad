/*
 * Checks the base64 codec, which writes unpadded text on one line and reads both padded and
 * unpadded text. Tables of byte and text pairs fix the exact output, a loop over lengths checks
 * the round trip, and the last test reaches the same functions through the lookup by name.
 */
#include "vesk/codecs/b64.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"

namespace vesk::codecs {
namespace {

struct Pair {
  std::string bytes;
  const char* text;
};

TEST(B64, EncodesWithoutPaddingOrLineBreaks) {
  // The explicit length 4 keeps the trailing NUL in the string. Its bits split into 63, 63, 59,
  // 61, 0 and 0, giving "//79AA". The 60-byte case yields 80 characters, with no break inside.
  const Pair cases[] = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA"},
      {std::string("\xff\xfe\xfd\x00", 4), "//79AA"},
      {std::string(60, '\xfb'),
       "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(b64_encode(c.bytes), c.text);
    EXPECT_EQ(b64_decode(c.text), c.bytes);
  }
}

TEST(B64, DecodesPaddedInputAndIgnoresLineBreaks) {
  const Pair cases[] = {
      {"ab", "YWI="},           {"a", "YQ=="},           {"a", "YQ="}, {"abc", "YWJj"},
      {"abcd", "YWJj\nZA==\n"}, {"abcd", "YW Jj\r\nZA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(b64_decode(c.text), c.bytes);
  }
}

TEST(B64, MalformedInputIsAValueError) {
  // A lone last character carries six bits, too few for a byte, so "Y" and "YWJjZ" fail.
  for (const char* text : {"Y", "YWJjZ", "YW!J", "YQ==YQ", "=YQ", "YWJ-"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(b64_decode(text), ValueError);
  }
}

TEST(B64, RoundTripsEveryLength) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    SCOPED_TRACE(length);
    std::string text = b64_encode(bytes);
    EXPECT_EQ(text.find_first_of("=\n"), std::string::npos);
    EXPECT_EQ(b64_decode(text), bytes);
    // The byte is appended after the checks, so the pass for length n tests exactly n bytes,
    // starting with none.
    bytes += static_cast<char>(length * 37 + 11);
  }
}

TEST(B64, IsFoundByName) {
  const Codec& b64 = codec("b64");
  EXPECT_EQ(b64.name, "b64");
  EXPECT_EQ(b64.encode("abc"), "YWJj");
  EXPECT_EQ(b64.decode("YWI"), "ab");
  EXPECT_THROW(codec("rot13"), LookupError);
}

}  // namespace
}  // namespace vesk::codecs
