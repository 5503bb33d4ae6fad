#include "fsmap/masks.h"

#include <optional>
#include <string_view>
#include <utility>

#include "vesk/immortal.h"
#include "vesk/utf8.h"

namespace fsmap {

namespace detail {

// One step of a compiled mask: a literal character, "?", "*" or a bracketed set.
struct Token {
  enum class Kind { kLiteral, kAnyOne, kStar, kSet };

  explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}

  Kind kind;
  char32_t ch;
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive; a single character is (c, c)

  bool matches(char32_t c) const {
    switch (kind) {
      case Kind::kLiteral:
        return c == ch;
      case Kind::kAnyOne:
        return true;
      case Kind::kStar:
        return false;
      case Kind::kSet:
        break;
    }
    bool in_set = false;
    for (const auto& [low, high] : ranges) in_set = in_set || (low <= c && c <= high);
    return in_set != negate;
  }
};

}  // namespace detail

namespace {

using detail::Token;

// A byte that doesn't start a valid UTF-8 sequence becomes a value above the Unicode range, so it
// matches only itself (and the wildcards).
constexpr char32_t kStrayByte = 0x110000;

// The characters of `text`: code points of its UTF-8 sequences.
std::u32string decode(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const std::optional<vesk::Utf8Sequence> sequence = vesk::decode_utf8(text, i);
    if (!sequence) {
      out += kStrayByte + static_cast<unsigned char>(text[i++]);
      continue;
    }
    out += sequence->code_point;
    i += sequence->length;
  }
  return out;
}

// The set whose body (between the brackets) is `body`.
Token make_set(std::u32string_view body) {
  Token token(Token::Kind::kSet);
  if (!body.empty() && body[0] == U'!') {
    token.negate = true;
    body.remove_prefix(1);
  }
  for (size_t k = 0; k < body.size();) {
    if (k + 2 < body.size() && body[k + 1] == U'-') {
      token.ranges.emplace_back(body[k], body[k + 2]);  // reversed ends: never true
      k += 3;
    } else {
      token.ranges.emplace_back(body[k], body[k]);
      ++k;
    }
  }
  return token;
}

// Where the set opened at `open` closes, or npos when it doesn't: a "]" right after the opening
// bracket (or after "[!") is a member, not the end.
size_t set_end(const std::u32string& mask, size_t open) {
  size_t j = open + 1;
  if (j < mask.size() && mask[j] == U'!') ++j;
  if (j < mask.size() && mask[j] == U']') ++j;
  while (j < mask.size() && mask[j] != U']') ++j;
  return j < mask.size() ? j : std::u32string::npos;
}

std::vector<Token> compile(const std::u32string& mask) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char32_t c = mask[i];
    if (c == U'*') {
      if (tokens.empty() || tokens.back().kind != Token::Kind::kStar) {
        tokens.emplace_back(Token::Kind::kStar);
      }
    } else if (c == U'?') {
      tokens.emplace_back(Token::Kind::kAnyOne);
    } else if (size_t end; c == U'[' && (end = set_end(mask, i)) != std::u32string::npos) {
      tokens.push_back(make_set(std::u32string_view(mask).substr(i + 1, end - i - 1)));
      i = end;
    } else {
      tokens.emplace_back(Token::Kind::kLiteral, c);
    }
  }
  return tokens;
}

// Every token but "*" takes exactly one character, so on a mismatch it is enough to let the most
// recent "*" take one more character and go on from there: earlier stars never need to grow.
bool match_tokens(const std::vector<Token>& tokens, const std::u32string& name) {
  size_t t = 0, s = 0;
  size_t star = std::string::npos, star_s = 0;
  while (s < name.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) {
      star = t++;
      star_s = s;
    } else if (t < tokens.size() && tokens[t].matches(name[s])) {
      ++t;
      ++s;
    } else if (star != std::string::npos) {
      t = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) ++t;
  return t == tokens.size();
}

}  // namespace

MaskList::MaskList(std::vector<std::string> masks) : masks_(std::move(masks)) {
  compiled_.reserve(masks_.size());
  for (const std::string& mask : masks_) {
    compiled_.push_back(compile(decode(vesk::fs::fold_case(mask))));
  }
}

MaskList::MaskList(const MaskList&) = default;
MaskList::MaskList(MaskList&&) noexcept = default;
MaskList& MaskList::operator=(const MaskList&) = default;
MaskList& MaskList::operator=(MaskList&&) noexcept = default;
MaskList::~MaskList() = default;

bool MaskList::match(const std::string& name) const {
  if (compiled_.empty()) return false;
  const std::u32string folded = decode(vesk::fs::fold_case(name));
  for (const std::vector<Token>& tokens : compiled_) {
    if (match_tokens(tokens, folded)) return true;
  }
  return false;
}

bool exclude_mask_match(const std::string& name, const std::vector<std::string>& masks) {
  if (masks.empty()) return false;
  // A walk asks about one rule's masks for name after name: each thread keeps the list it
  // compiled last.
  thread_local std::optional<MaskList> last;
  if (!last || last->masks() != masks) last.emplace(masks);
  return last->match(name);
}

GlobalExclude::GlobalExclude(std::vector<std::string> masks) : masks_(std::move(masks)) {}

bool GlobalExclude::match(const vesk::fs::ItemBase& item) const {
  return match_name(item.basename());
}

bool GlobalExclude::match_name(const std::string& name) const {
  return masks_.match(name);
}

namespace {

struct DefaultGlobalExclude : GlobalExclude {
  DefaultGlobalExclude()
      : GlobalExclude({"CONFIG.MSI", "RECYCLER", "$RECYCLE.BIN", "SYSTEM VOLUME INFORMATION",
                       "TEMP", "TMP", "TEMPORARY INTERNET FILES", "MSOCACHE", ".CACHE", ".TRASH",
                       ".TRASH-*", "LOST+FOUND"}) {}
};

}  // namespace

const GlobalExclude& global_exclude() {
  return vesk::immortal<DefaultGlobalExclude>();
}

}  // namespace fsmap
