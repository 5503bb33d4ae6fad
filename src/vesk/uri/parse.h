// Splitting a URI reference into its five parts, with the syntax of each scheme taken from
// schemes.h. Request paths of the storage layer always begin with "/" and are therefore relative
// references, even when an object key contains a colon.
//
// urlsplit() is safe for concurrent use; its results are kept in a bounded cache shared by all
// threads (SplitCache).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::uri {

// The parts of a URI reference; a part that is absent is nullopt, one that is present but empty
// is "" ("http://h/?" has the query "").
struct SplitResult {
  std::optional<std::string> scheme;  // lower case
  std::optional<std::string> netloc;
  std::optional<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const SplitResult&, const SplitResult&) = default;
};

// Splits `text`:
//  - with a ":" whose prefix (lower-cased) is a scheme of the table that uses a host part, a query
//    or a fragment: "//" and the host part up to "/", "?" or "#" (when the scheme uses one), the
//    path up to "?" or "#", "?" and the query up to "#" (when the scheme uses one), "#" and the
//    fragment (when the scheme uses one). Text the scheme's syntax leaves over (such as "#x" for
//    ftp) raises ValueError "URI %r does not fit the syntax of scheme %r";
//  - with any other prefix starting with a lower-case ASCII letter or "+", ",", "-", ".":
//    (scheme, none, rest, none, none);
//  - otherwise a relative reference (none, none, path, query, fragment).
SplitResult urlsplit(std::string_view text);

// Joins the parts again: "scheme:" "//netloc" path "?query" "#fragment", each when present.
std::string urlunsplit(const SplitResult& parts);

inline constexpr size_t kSplitCacheCapacity = 500;

// A bounded map from URI text to its parts. Once it holds `capacity` entries, an insertion first
// drops half of them: alternately the older half and the newer half of the entries in insertion
// order, so that neither a burst of new texts nor a set of old favourites keeps the whole cache.
// `capacity` is at least 2. Safe for concurrent use.
class SplitCache {
 public:
  explicit SplitCache(size_t capacity = kSplitCacheCapacity) : capacity_(capacity) {}
  SplitCache(const SplitCache&) = delete;
  SplitCache& operator=(const SplitCache&) = delete;

  std::optional<SplitResult> find(std::string_view text) const;
  // Stores the parts of `text` unless it is already present.
  void insert(std::string_view text, const SplitResult& parts);
  size_t size() const;

 private:
  using Map = std::map<std::string, SplitResult, std::less<>>;
  void drop_half();

  mutable std::mutex mutex_;
  const size_t capacity_;
  bool drop_older_next_ = true;
  Map entries_;
  std::vector<Map::iterator> order_;  // insertion order, oldest first
};

}  // namespace vesk::uri
