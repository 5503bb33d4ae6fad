#include "vesk/uri/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vesk::uri {
namespace {

constexpr std::string_view kAlnum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The bytes a table leaves as they are, in byte order; fails the test when any other byte is not
// "%" followed by its own value in two upper-case hex digits (or "+" for the space, when allowed).
std::string literal_bytes(const QuoteTable& table, bool space_as_plus) {
  std::string literal;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string& out = table[byte];
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    if (out == std::string(1, static_cast<char>(byte))) {
      literal += static_cast<char>(byte);
    } else if (!(space_as_plus && byte == ' ' && out == "+")) {
      EXPECT_EQ(out, hex) << "byte " << byte;
    }
  }
  return literal;
}

// ASCII letters, digits and `extra`, in byte order.
std::string alnum_and(std::string extra) {
  extra += kAlnum;
  std::sort(extra.begin(), extra.end());
  return extra;
}

TEST(UriEncode, TablesKeepExactlyTheirSafeBytes) {
  struct Case {
    const char* name;
    std::optional<std::string_view> unsafe;
    std::string literal;  // in byte order
    bool space_as_plus;
  };
  const Case cases[] = {
      {"strict", std::nullopt, alnum_and("-_.~"), false},
      {"lenient", "", alnum_and("-_.~!*'();:@&=+$,/?#[]"), false},
      {"lenient without ?+", "?+", alnum_and("-_.~!*'();:@&=$,/#[]"), false},
      {"query argument", kQueryArgument, alnum_and("-_.~!*'();:@$,/?[]"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(literal_bytes(quote_table(c.unsafe), c.space_as_plus), c.literal);
  }
  EXPECT_EQ(quote_table(kQueryArgument)[' '], "+");
  EXPECT_EQ(quote_table("")[' '], "%20");
}

TEST(UriEncode, UrlquoteReplacesEveryByte) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> unsafe;
    std::string_view expected;
  };
  const Case cases[] = {
      // An object key with exceptions: the excepted characters and the non-safe ones are escaped,
      // the rest of the lenient set stays.
      {"a b+c?d%e\xc3\xa9/&=;#[", "?+", "a%20b%2Bc%3Fd%25e%C3%A9/&=;#["},
      {"dir/file name.txt", std::nullopt, "dir%2Ffile%20name.txt"},
      {"-_.~AZaz09", std::nullopt, "-_.~AZaz09"},
      {"!*'()", std::nullopt, "%21%2A%27%28%29"},
      {"/bucket/key with space", "", "/bucket/key%20with%20space"},
      {"a b&c=d+e#f/g?h", kQueryArgument, "a+b%26c%3Dd%2Be%23f/g?h"},
      {std::string_view("\x00\x7f\xff", 3), std::nullopt, "%00%7F%FF"},
      {"\"<>\\^`{|}", "", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"", std::nullopt, ""},
      {"%41", "", "%2541"},  // already-encoded text is encoded again, never decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlquote(c.text, c.unsafe), c.expected);
  }
}

TEST(UriEncode, TablesAreBuiltOncePerUnsafeValue) {
  EXPECT_EQ(&quote_table(), &quote_table(std::nullopt));
  EXPECT_EQ(&quote_table("?+"), &quote_table(std::string("?+")));
  EXPECT_NE(&quote_table(""), &quote_table());
  EXPECT_NE(&quote_table("+?"), &quote_table("?+"));  // keys are texts, not character sets
  EXPECT_EQ(quote_table("+?"), quote_table("?+"));
}

TEST(UriEncode, ConcurrentCallersWithNewUnsafeValuesAgree) {
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads * 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 20; ++i) {
        // Every thread asks for the same new keys, so inserts race with lookups.
        const std::string unsafe = "/" + std::string(1, static_cast<char>('a' + i));
        results[t * 20 + i] = urlquote("x/y z", unsafe);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "x%2Fy%20z");
}

TEST(UriEncode, DictToQueryEncodesPairsInOrder) {
  struct Case {
    const char* name;
    QueryPairs pairs;
    std::string_view expected;
  };
  const Case cases[] = {
      {"one pair", {{"prefix", "a b&c"}}, "prefix=a+b%26c"},
      {"no pairs", {}, ""},
      {"insertion order", {{"z", "1"}, {"a", "2"}, {"m", ""}}, "z=1&a=2&m="},
      {"keys encoded too", {{"a b=", "+#"}}, "a+b%3D=%2B%23"},
      {"utf-8", {{"name", "J\xc3\xa9r\xc3\xb4me"}}, "name=J%C3%A9r%C3%B4me"},
      {"lenient characters stay", {{"q", "a/b?c:d@e"}}, "q=a/b?c:d@e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dict_to_query(c.pairs), c.expected);
  }
}

// What the storage service's encoded listings and the signer's canonical forms are read with.
TEST(UriEncode, UrlunquoteDecodesEscapesAndOptionallyPluses) {
  struct Case {
    std::string_view text;
    bool plus_is_space;
    std::string expected;
  };
  const Case cases[] = {
      {"a%20b%2Fc%2bd", false, "a b/c+d"},
      {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},
      {"%01%0A%00x", false, std::string("\x01\n\0x", 4)},
      {"%C3%A9", false, "\xc3\xa9"},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%zz%4g", false, "%zz%4g"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlunquote(c.text, c.plus_is_space), c.expected);
  }
  // Every byte survives its strict encoding.
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(urlunquote(urlquote(all)), all);
  EXPECT_EQ(urlunquote(dict_to_query({{"k", all}}).substr(2), true), all);
}

}  // namespace
}  // namespace vesk::uri
