/*
 * Encodes text by looking up each byte in a 256-entry table, and decodes it by scanning for "%XX".
 * The tables differ only in which bytes stay as they are; each is built on first request and kept
 * in one process-wide cache under a reader-writer lock. Query strings are joined from pairs
 * encoded through the query-argument table.
 */
#include "vesk/uri/encode.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace vesk::uri {
namespace {

constexpr std::string_view kStrictSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
constexpr std::string_view kLenientExtra = "!*'();:@&=+$,/?#[]";
constexpr std::string_view kQueryArgumentUnsafe = "&=+#";

std::unique_ptr<QuoteTable> build_table(std::string_view safe, std::string_view unsafe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto table = std::make_unique<QuoteTable>();
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // `unsafe` wins over `safe`. Bytes from 0x80 up are in neither list, so each byte of a
    // multi-byte UTF-8 character is escaped by itself; "/" (0x2F) gives "%2F" when it may not
    // stay.
    if (safe.find(c) != std::string_view::npos && unsafe.find(c) == std::string_view::npos) {
      (*table)[byte] = std::string(1, c);
    } else {
      (*table)[byte] = {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return table;
}

std::unique_ptr<QuoteTable> build_table_for(std::optional<std::string_view> unsafe) {
  if (!unsafe) return build_table(kStrictSafe, "");
  const std::string lenient = std::string(kStrictSafe) + std::string(kLenientExtra);
  // Matched as a whole text, so the characters of the key are not themselves treated as unsafe.
  if (*unsafe != kQueryArgument) return build_table(lenient, *unsafe);
  // The space is outside the lenient set and would come out as "%20", so its entry is overwritten
  // with "+". A literal "+" becomes "%2B", which keeps the two apart when decoded.
  auto table = build_table(lenient, kQueryArgumentUnsafe);
  (*table)[' '].assign(1, '+');
  return table;
}

// Orders the cache keys: none first, then the texts; lookups go by string_view without copying.
struct KeyLess {
  using is_transparent = void;
  // The flag is compared first, so an absent key and a present but empty one stay different
  // entries.
  static std::pair<bool, std::string_view> view(const std::optional<std::string>& key) {
    return {key.has_value(), key ? std::string_view(*key) : std::string_view()};
  }
  static std::pair<bool, std::string_view> view(const std::optional<std::string_view>& key) {
    return {key.has_value(), key.value_or(std::string_view())};
  }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return view(a) < view(b);
  }
};

// Tables are never removed, so references handed out stay valid; the few distinct `unsafe`
// values of the program keep the cache small.
class TableCache {
 public:
  const QuoteTable& get(std::optional<std::string_view> unsafe) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = tables_.find(unsafe); it != tables_.end()) return *it->second;
    }
    // Built with no lock held, so other readers are not held up; the price is that racing threads
    // may build the same table twice.
    auto table = build_table_for(unsafe);
    std::unique_lock lock(mutex_);
    // The stored key must own its text, because the caller's view may end before the cache does.
    std::optional<std::string> key;
    if (unsafe) key.emplace(*unsafe);
    // A racing thread may have stored an equal table first; either one serves.
    return *tables_.try_emplace(std::move(key), std::move(table)).first->second;
  }

 private:
  std::shared_mutex mutex_;
  std::map<std::optional<std::string>, std::unique_ptr<QuoteTable>, KeyLess> tables_;
};

TableCache& table_cache() {
  static TableCache cache;
  return cache;
}

void quote_into(std::string& out, std::string_view text, const QuoteTable& table) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would give a negative
  // value and index outside the table.
  for (unsigned char byte : text) out += table[byte];
}

}  // namespace

const QuoteTable& quote_table(std::optional<std::string_view> unsafe) {
  return table_cache().get(unsafe);
}

std::string urlquote(std::string_view text, std::optional<std::string_view> unsafe) {
  std::string out;
  out.reserve(text.size());
  quote_into(out, text, quote_table(unsafe));
  return out;
}

std::string urlunquote(std::string_view text, bool plus_is_space) {
  auto hex_value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The bound needs two characters after the "%": "%41" passes with 2 < 3 and gives 4 * 16 + 1 =
    // 65, "A", while "%4" is copied unchanged.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the digits, so decoded output is not scanned again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string dict_to_query(const QueryPairs& pairs) {
  // Fetched once for all pairs, so the cache lock is not taken for every key and value.
  const QuoteTable& table = quote_table(kQueryArgument);
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [key, value] = pairs[i];
    if (i > 0) out += '&';
    quote_into(out, key, table);
    out += '=';
    quote_into(out, value, table);
  }
  return out;
}

}  // namespace vesk::uri
