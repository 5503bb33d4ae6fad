// Percent-encoding of URI parts. The storage layer signs the encoded object keys, bucket names and
// query arguments, so the output of these functions is part of the wire format and must not change
// by a single byte.
//
// Input texts are UTF-8 byte strings; every byte is replaced on its own through a table that maps
// each of the 256 byte values to its output text.
//
// All functions are safe for concurrent use: the tables are built once per distinct `unsafe` value
// and kept for the life of the process in a cache shared by all threads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::uri {

// The output text of every byte value.
using QuoteTable = std::array<std::string, 256>;

// The `unsafe` key that selects the query-argument table.
inline constexpr std::string_view kQueryArgument = "!urlarg";

// The table for `unsafe`:
//   nullopt          strict: ASCII letters, digits and "-_.~" stay, every other byte is "%XX";
//   ""               lenient: the strict set plus "!*'();:@&=+$,/?#[]" stays;
//   kQueryArgument   query argument: the lenient set minus "&=+#" stays, the space becomes "+";
//   any other text   the lenient set minus the characters of `unsafe`.
// The reference stays valid for the life of the process.
const QuoteTable& quote_table(std::optional<std::string_view> unsafe = std::nullopt);

// Replaces every byte of `text` through quote_table(unsafe).
// urlquote("a/b c") == "a%2Fb%20c"; urlquote("a/b c?", "?") == "a/b%20c%3F".
std::string urlquote(std::string_view text, std::optional<std::string_view> unsafe = std::nullopt);

// The bytes of a percent-encoded text: every "%XX" (two hexadecimal digits, either case) becomes
// its byte, and with `plus_is_space` (the form encoding of queries) every "+" a space. Anything
// else, a "%" without two digits too, stays as it is.
// urlunquote("a%2Fb+c") == "a/b+c"; urlunquote("a%2Fb+c", true) == "a/b c".
std::string urlunquote(std::string_view text, bool plus_is_space = false);

// Ordered (key, value) pairs of a query or a form; the order is kept on output.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "key=value" for every pair, both encoded through the query-argument table, joined with "&".
// dict_to_query({{"prefix", "a b&c"}}) == "prefix=a+b%26c"; no pairs give "".
std::string dict_to_query(const QueryPairs& pairs);

}  // namespace vesk::uri
