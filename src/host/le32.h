// Unsigned 32-bit integers in little-endian byte order, as the bundle and its start-up list store
// them. Callers check that the four bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace host {

inline std::uint32_t read_le32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
  }
  return value;
}

inline std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  return read_le32(std::as_bytes(std::span(bytes.data(), bytes.size())), at);
}

inline void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace host
