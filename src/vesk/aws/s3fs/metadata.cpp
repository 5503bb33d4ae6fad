#include "vesk/aws/s3fs/metadata.h"

#include "vesk/errors.h"

namespace vesk::aws::s3fs {

const std::string& meta_required(const Metadata& metadata, std::string_view key) {
  auto it = metadata.find(key);
  if (it == metadata.end()) throw KeyError(std::string(key));
  return it->second;
}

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

std::string from_hex(std::string_view text) {
  if (text.size() % 2 != 0) throw ValueError("Odd-length string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) throw ValueError("Non-hexadecimal digit found");
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace vesk::aws::s3fs
