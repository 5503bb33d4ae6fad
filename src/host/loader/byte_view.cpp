/*
 * Reads little-endian integers and NUL-terminated strings from an image, raising a format error
 * that names the item when a read would leave it. ByteView checks bounds only. MappedImage adds a
 * state per page: its reads first check that the pages are readable, then go through a ByteView of
 * the memory. The marking methods fill the page table; while it is empty, every page counts as
 * readable.
 */
#include "host/loader/byte_view.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/loader/load_error.h"

namespace host::loader {
namespace {

[[noreturn]] void throw_outside(std::string_view what, std::string_view where) {
  std::string message(what);
  message.append(" lies outside the ");
  message.append(where);
  throw_bad_format(std::move(message));
}

}  // namespace

std::span<const std::byte> ByteView::slice(std::uint64_t offset, std::uint64_t length,
                                           std::string_view what) const {
  // The check has to come first: subspan() itself does not test its range, and going outside is
  // undefined behaviour.
  if (!fits(offset, length)) throw_outside(what, "image");
  return bytes_.subspan(offset, length);
}

std::uint16_t ByteView::u16(std::uint64_t offset, std::string_view what) const {
  auto b = slice(offset, 2, what);
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[0]) |
                                    std::to_integer<unsigned>(b[1]) << 8);
}

std::uint32_t ByteView::u32(std::uint64_t offset, std::string_view what) const {
  auto b = slice(offset, 4, what);
  std::uint32_t value = 0;
  // Goes from the highest byte down, so the bytes 78 56 34 12 give 0x12345678.
  for (int i = 3; i >= 0; --i) value = value << 8 | std::to_integer<std::uint32_t>(b[i]);
  return value;
}

std::string_view ByteView::c_string(std::uint64_t offset, std::string_view what) const {
  if (offset >= bytes_.size()) throw_outside(what, "image");
  auto rest = bytes_.subspan(offset);
  auto nul = std::find(rest.begin(), rest.end(), std::byte{0});
  if (nul == rest.end()) {
    std::string message(what);
    message.append(" has no terminating NUL inside the image");
    throw_bad_format(std::move(message));
  }
  // The view leaves out the NUL and points into the image, so it is valid only as long as those
  // bytes are.
  return {reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(nul - rest.begin())};
}

std::uint16_t MappedImage::u16(std::uint64_t rva, std::string_view what) const {
  check_readable(rva, 2, what);
  return view().u16(rva, what);
}

std::uint32_t MappedImage::u32(std::uint64_t rva, std::string_view what) const {
  check_readable(rva, 4, what);
  return view().u32(rva, what);
}

std::string_view MappedImage::c_string(std::uint64_t rva, std::string_view what) const {
  // One byte is enough here: it proves that the string's first page is readable, and the scan
  // below finds how far the readable pages go on.
  check_readable(rva, 1, what);
  // The search for the NUL stops where the readable pages end: it must not touch the others.
  std::uint64_t end = memory_.size();
  if (!pages_.empty() && rva < end) {
    std::uint64_t page = rva / page_size_;
    while (page < pages_.size() && pages_[page] == Page::kReadable) ++page;
    // With pages of 0x1000 bytes, a string at 0x1F00 whose next page is unreadable gets the end
    // 0x2000, and must have its NUL before that. The minimum matters when the last page is only
    // partly filled.
    end = std::min<std::uint64_t>(end, page * page_size_);
  }
  return ByteView(memory_.first(end)).c_string(rva, what);
}

void MappedImage::put_u32(std::uint64_t rva, std::uint32_t value, std::string_view what) {
  auto b = bytes(rva, 4, what);
  for (auto& byte : b) {
    byte = static_cast<std::byte>(value & 0xFF);
    value >>= 8;
  }
}

// Checks the bounds but not the page states, so put_u32() and other callers can get at bytes that
// the reading methods would refuse.
std::span<std::byte> MappedImage::bytes(std::uint64_t rva, std::uint64_t length,
                                        std::string_view what) {
  if (!fits(rva, length)) throw_outside(what, "image");
  return memory_.subspan(rva, length);
}

void MappedImage::check_readable(std::uint64_t rva, std::uint64_t length,
                                 std::string_view what) const {
  if (pages_.empty() || length == 0 || !fits(rva, length)) return;  // bounds are checked after
  // Runs to the page of the last byte, not of the one after it. Four bytes at 0x1FFE reach 0x2001,
  // so pages 1 and 2 are both checked; four at 0x1FFC need page 1 alone.
  for (std::uint64_t page = rva / page_size_; page <= (rva + length - 1) / page_size_; ++page) {
    if (pages_[page] != Page::kReadable) throw_outside(what, "readable part of the image");
  }
}

void MappedImage::mark_protected(std::uint32_t rva, std::uint32_t length, std::uint32_t page_size,
                                 bool readable) {
  mark(rva, length, page_size, readable ? Page::kReadable : Page::kUnreadable);
}

void MappedImage::mark_decommitted(std::uint32_t rva, std::uint32_t length,
                                   std::uint32_t page_size) {
  mark(rva, length, page_size, Page::kDecommitted);
}

void MappedImage::mark(std::uint32_t rva, std::uint32_t length, std::uint32_t page_size,
                       Page state) {
  if (length == 0 || page_size == 0 || rva >= memory_.size()) return;
  if (pages_.empty()) {
    // The first mark fixes the page size by which all later marks and checks divide.
    page_size_ = page_size;
    pages_.assign((memory_.size() + page_size - 1) / page_size, Page::kReadable);
  }
  // Added in 64 bits, as the sum of two 32-bit values could wrap, then cut to the memory so that
  // the page index stays inside the table.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{rva} + length, memory_.size());
  // A page that the range covers only in part is marked as a whole.
  for (std::uint64_t page = rva / page_size_; page <= (end - 1) / page_size_; ++page) {
    // Decommitted is final: a later change of protection does not make such a page readable again.
    if (pages_[page] != Page::kDecommitted) pages_[page] = state;
  }
}

}  // namespace host::loader
