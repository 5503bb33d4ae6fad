#include "vesk/uri/parse.h"

#include <algorithm>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/uri/schemes.h"

namespace vesk::uri {
namespace {

constexpr size_t npos = std::string_view::npos;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the first character decides; a prefix such as "a/b" still counts as a scheme. Relative
// paths of this program start with "/" and never reach this case.
bool may_start_scheme(char c) {
  return (c >= 'a' && c <= 'z') || c == '+' || c == ',' || c == '-' || c == '.';
}

// Removes and returns the text up to the first of `stops` (or all of it).
std::string take_until(std::string_view& rest, std::string_view stops) {
  const size_t end = std::min(rest.find_first_of(stops), rest.size());
  std::string part(rest.substr(0, end));
  rest.remove_prefix(end);
  return part;
}

SplitResult split_relative(std::string_view rest) {
  SplitResult parts;
  parts.path = take_until(rest, "?#");
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    parts.query = take_until(rest, "#");
  }
  if (rest.starts_with('#')) parts.fragment = std::string(rest.substr(1));
  return parts;
}

// The host part is taken only when "//" follows the scheme: "http:path" is read as a URI without
// a host part rather than refused.
SplitResult split_by_scheme(std::string_view text, std::string scheme, std::string_view rest) {
  SplitResult parts;
  if (uses_netloc(scheme) && rest.starts_with("//")) {
    rest.remove_prefix(2);
    parts.netloc = take_until(rest, "/?#");
  }
  parts.path = take_until(rest, "?#");
  if (uses_query(scheme) && rest.starts_with('?')) {
    rest.remove_prefix(1);
    parts.query = take_until(rest, "#");
  }
  if (uses_fragment(scheme) && rest.starts_with('#')) {
    parts.fragment = std::string(rest.substr(1));
    rest = {};
  }
  // Dropping the leftover would lose part of the address without a word; refuse it instead.
  if (!rest.empty()) {
    throw ValueError(format("URI %r does not fit the syntax of scheme %r", text, scheme));
  }
  parts.scheme = std::move(scheme);
  return parts;
}

SplitResult split_uncached(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon != npos) {
    std::string scheme = ascii_lower(text.substr(0, colon));
    const std::string_view rest = text.substr(colon + 1);
    if (uses_netloc(scheme) || uses_query(scheme) || uses_fragment(scheme)) {
      return split_by_scheme(text, std::move(scheme), rest);
    }
    if (!scheme.empty() && may_start_scheme(scheme[0])) {
      return {std::move(scheme), std::nullopt, std::string(rest), std::nullopt, std::nullopt};
    }
  }
  return split_relative(text);
}

// Texts are UTF-8 byte strings, the only kind of string here, so the text alone is the key.
SplitCache& split_cache() {
  static SplitCache cache;
  return cache;
}

}  // namespace

SplitResult urlsplit(std::string_view text) {
  if (auto cached = split_cache().find(text)) return *std::move(cached);
  SplitResult parts = split_uncached(text);
  split_cache().insert(text, parts);
  return parts;
}

std::string urlunsplit(const SplitResult& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.netloc) out += "//" + *parts.netloc;
  if (parts.path) out += *parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

std::optional<SplitResult> SplitCache::find(std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(text);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SplitCache::insert(std::string_view text, const SplitResult& parts) {
  std::lock_guard lock(mutex_);
  if (entries_.find(text) != entries_.end()) return;  // another thread was quicker
  if (entries_.size() >= capacity_) drop_half();
  order_.push_back(entries_.emplace(std::string(text), parts).first);
}

size_t SplitCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void SplitCache::drop_half() {
  const size_t half = order_.size() / 2;
  auto first = drop_older_next_ ? order_.begin() : order_.begin() + half;
  auto last = drop_older_next_ ? order_.begin() + half : order_.end();
  for (auto it = first; it != last; ++it) entries_.erase(*it);
  order_.erase(first, last);
  drop_older_next_ = !drop_older_next_;
}

}  // namespace vesk::uri
