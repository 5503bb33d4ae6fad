/*
 * Looks up metadata entries and decodes hexadecimal ones. A bad entry surfaces as
 * StoredObjectError naming its key, because meta_hex checks the text before handing it to
 * from_hex, which knows no key and raises ValueError.
 */
#include "vesk/aws/s3fs/metadata.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

const std::string& meta_required(const Metadata& metadata, std::string_view key) {
  auto it = metadata.find(key);
  if (it == metadata.end()) throw StoredObjectError(format("metadata entry %r is missing", key));
  return it->second;
}

// The view points into the map's own string, so it holds only while that entry exists unchanged.
std::optional<std::string_view> meta_get(const Metadata& metadata, std::string_view key) {
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool meta_nonempty(const Metadata& metadata, std::string_view key) {
  auto value = meta_get(metadata, key);
  return value && !value->empty();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string shown_value(std::string_view value) {
  constexpr size_t kShown = 64;
  if (value.size() <= kShown) return repr_text(value);
  // Cut before quoting, so the limit counts raw bytes and may split a multi-byte character.
  return repr_text(value.substr(0, kShown)) + "...";
}

std::string meta_hex(const Metadata& metadata, std::string_view key, size_t size) {
  const std::string& text = meta_required(metadata, key);
  if (text.size() % 2 != 0) {
    throw StoredObjectError(format("metadata entry %r has an odd number of hexadecimal digits: %s",
                                   key, shown_value(text)));
  }
  for (char c : text) {
    if (hex_value(c) < 0) {
      throw StoredObjectError(
          format("metadata entry %r is not hexadecimal: %s", key, shown_value(text)));
    }
  }
  // Two digits make a byte: 64 digits pass for size 32. Empty text passes the checks above and
  // fails here unless size is 0.
  if (text.size() / 2 != size) {
    throw StoredObjectError(
        format("metadata entry %r holds %d bytes, not %d", key, text.size() / 2, size));
  }
  return from_hex(text);
}

std::string from_hex(std::string_view text) {
  // An even length keeps text[i + 1] in range below.
  if (text.size() % 2 != 0) throw ValueError("Odd-length string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) throw ValueError("Non-hexadecimal digit found");
    // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace vesk::aws::s3fs
