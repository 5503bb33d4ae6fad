// Bounds-checked access to image bytes. Every read of an input image and every read or write of
// a mapped image goes through these views, so that no image, however malformed, makes the loader
// touch memory outside what it was given or reserved. Offsets are 64-bit so that sums of 32-bit
// fields from an image can't wrap around. A refused access throws LoadError (kErrorBadFormat)
// whose message names `what` was being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/loader/system_ops.h"

namespace host::loader {

// Read-only view of bytes: an input image, or a mapped range.
class ByteView {
 public:
  explicit ByteView(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // Little-endian values at `offset`.
  std::uint16_t u16(std::uint64_t offset, std::string_view what) const;
  std::uint32_t u32(std::uint64_t offset, std::string_view what) const;
  std::span<const std::byte> slice(std::uint64_t offset, std::uint64_t length,
                                   std::string_view what) const;
  // The NUL-terminated text at `offset`; the NUL must come before the end of the view.
  std::string_view c_string(std::uint64_t offset, std::string_view what) const;

 private:
  std::span<const std::byte> bytes_;
};

// A mapped image: its reserved range, addressed by offsets from the base (RVAs), with write
// access and a record of which pages the loader made unreadable (decommitted, or protected with
// no read access) so that later reads refuse them instead of faulting.
class MappedImage {
 public:
  MappedImage(Address base, std::span<std::byte> memory) : base_(base), memory_(memory) {}
  Address base() const { return base_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(memory_.size()); }
  bool fits(std::uint64_t rva, std::uint64_t length) const { return view().fits(rva, length); }

  // Reads; they also refuse pages marked unreadable. A text's NUL must come before the end of the
  // image and of the readable pages it starts in.
  std::uint16_t u16(std::uint64_t rva, std::string_view what) const;
  std::uint32_t u32(std::uint64_t rva, std::string_view what) const;
  std::string_view c_string(std::uint64_t rva, std::string_view what) const;

  // Writes; only while the image is being laid out, before any page is marked.
  void put_u32(std::uint64_t rva, std::uint32_t value, std::string_view what);
  std::span<std::byte> bytes(std::uint64_t rva, std::uint64_t length, std::string_view what);

  // Records a protect or decommit of [rva, rva + length), rounded out to whole pages of
  // `page_size` as the system does. Decommitted pages stay unreadable.
  void mark_protected(std::uint32_t rva, std::uint32_t length, std::uint32_t page_size,
                      bool readable);
  void mark_decommitted(std::uint32_t rva, std::uint32_t length, std::uint32_t page_size);

 private:
  enum class Page : std::uint8_t { kReadable, kUnreadable, kDecommitted };
  ByteView view() const { return ByteView(memory_); }
  void check_readable(std::uint64_t rva, std::uint64_t length, std::string_view what) const;
  void mark(std::uint32_t rva, std::uint32_t length, std::uint32_t page_size, Page state);

  Address base_;
  std::span<std::byte> memory_;
  std::uint32_t page_size_ = 0;
  std::vector<Page> pages_;  // empty until the first mark: all readable
};

}  // namespace host::loader
