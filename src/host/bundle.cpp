/*
 * Packs named files into one block of bytes and reads such a block back. pack_bundle() writes the
 * header, the entry table and the data; Bundle::open() checks all of it before it hands out a
 * Bundle, whose entries point into the bytes it was given. own_bundle() does this once for the
 * block linked into the program and shares the result between its callers.
 */
#include "host/bundle.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "host/le32.h"
#include "vesk/format.h"

// Put in by the linker from the generated bundle object; absent (null) in programs linked
// without one.
extern "C" {
extern const unsigned char brenvik_bundle_start[] __attribute__((weak));
extern const unsigned char brenvik_bundle_end[] __attribute__((weak));
}

namespace host {

namespace {

constexpr std::string_view kMagic = "BNVKRES1";
constexpr std::size_t kHeaderSize = 20;
// The checksum covers what follows itself: 8 bytes of magic and 4 of checksum come before.
constexpr std::size_t kCheckedFrom = 12;
constexpr std::size_t kEntryHeadSize = 12;

std::uint32_t crc_of(const void* data, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* bytes = static_cast<const Bytef*>(data);
  // zlib takes the length as a uInt, which can be narrower than size_t, so a large block is fed in
  // pieces and the checksum is carried from one to the next.
  while (size > 0) {
    uInt piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

[[noreturn]] void damaged(const std::string& why) {
  throw BundleError("The resource bundle is damaged: " + why, false);
}

}  // namespace

int BundleError::code() const {
  return missing_ ? ENOENT : EBADMSG;
}

std::string bundle_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    // Compared by hand rather than with toupper(), so the result does not depend on the locale and
    // the bytes of non-ASCII characters stay as they are. The length never changes.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

Bundle Bundle::open(std::span<const std::byte> bytes) {
  // The size is tested first so that memcmp() stays inside the bytes. Input shorter than the
  // magic, empty input included, therefore counts as missing and not as damaged.
  if (bytes.size() < kMagic.size() ||
      std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    throw BundleError("The program carries no resource bundle", true);
  }
  if (bytes.size() < kHeaderSize) damaged("its header is cut short");
  if (crc_of(bytes.data() + kCheckedFrom, bytes.size() - kCheckedFrom) != read_le32(bytes, 8)) {
    damaged("its checksum does not match its content");
  }
  const std::uint32_t count = read_le32(bytes, 12);
  const std::uint32_t total = read_le32(bytes, 16);
  if (total != bytes.size()) {
    damaged(vesk::format("it should hold %d bytes, not %d", total, bytes.size()));
  }
  // The checksum matched, so what follows was written by the packer; the bounds are checked all
  // the same, as a wrong packer must not make the program read outside the bundle.
  Bundle bundle;
  std::size_t at = kHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes the end, as each step forward is checked first, so this subtraction can't
    // wrap.
    if (bytes.size() - at < kEntryHeadSize) damaged("its entry table is cut short");
    const std::size_t name_size = read_le32(bytes, at);
    const std::size_t offset = read_le32(bytes, at + 4);
    const std::size_t size = read_le32(bytes, at + 8);
    at += kEntryHeadSize;
    if (bytes.size() - at < name_size) damaged("its entry table is cut short");
    // The offset is tested before it is subtracted, for the same reason. In a bundle of 100 bytes,
    // offset 90 with size 20 is refused (10 bytes are left), while offset 100 with size 0 passes
    // as an empty entry.
    if (offset > bytes.size() || bytes.size() - offset < size) {
      damaged("an entry lies outside the bundle");
    }
    const char* base = reinterpret_cast<const char*>(bytes.data());
    // The name is copied but the data is only a view into `bytes`. The name is taken as stored, so
    // find() relies on the packer having upper-cased it.
    bundle.entries_.push_back(
        Entry{std::string(base + at, name_size), std::string_view(base + offset, size)});
    at += name_size;
  }
  return bundle;
}

std::optional<std::string_view> Bundle::find(std::string_view name) const {
  const std::string wanted = bundle_name(name);
  for (const Entry& entry : entries_) {
    if (entry.name == wanted) return entry.data;
  }
  return std::nullopt;
}

std::vector<std::string> Bundle::names() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_) names.push_back(entry.name);
  return names;
}

// Works in two passes, because data offsets count from the start of the bundle and so depend on
// the size of the whole table. A single entry "a.txt" with 3 bytes of data gives a table of 12 + 5
// = 17 bytes, a data offset of 20 + 17 = 37 and a total of 40.
std::string pack_bundle(const std::vector<BundleEntry>& entries) {
  std::set<std::string> seen;
  std::size_t table_size = 0;
  for (const BundleEntry& entry : entries) {
    if (!seen.insert(bundle_name(entry.name)).second) {
      throw vesk::ValueError(vesk::format("The bundle would hold %r twice", entry.name));
    }
    table_size += kEntryHeadSize + entry.name.size();
  }
  std::string table;
  std::string data;
  std::size_t offset = kHeaderSize + table_size;
  for (const BundleEntry& entry : entries) {
    if (offset + data.size() > std::numeric_limits<std::uint32_t>::max() - entry.data.size()) {
      throw vesk::ValueError("The bundle would be larger than 4 GB");
    }
    // The length of the name as given also fits the upper-cased name appended below.
    append_le32(table, static_cast<std::uint32_t>(entry.name.size()));
    append_le32(table, static_cast<std::uint32_t>(offset + data.size()));
    append_le32(table, static_cast<std::uint32_t>(entry.data.size()));
    table.append(bundle_name(entry.name));
    data.append(entry.data);
  }
  // Holds everything from offset 12 on, so the checksum is taken over the same range that open()
  // checks.
  std::string checked;
  append_le32(checked, static_cast<std::uint32_t>(entries.size()));
  append_le32(checked, static_cast<std::uint32_t>(kHeaderSize + table.size() + data.size()));
  checked.append(table);
  checked.append(data);
  std::string out(kMagic);
  append_le32(out, crc_of(checked.data(), checked.size()));
  out.append(checked);
  return out;
}

std::span<const std::byte> embedded_bundle_bytes() {
  if (brenvik_bundle_start == nullptr || brenvik_bundle_end == nullptr) return {};
  return {reinterpret_cast<const std::byte*>(brenvik_bundle_start),
          static_cast<std::size_t>(brenvik_bundle_end - brenvik_bundle_start)};
}

const Bundle& own_bundle() {
  // Opened once; a bundle that can't be used is reported to every caller.
  static const std::optional<Bundle> bundle = []() -> std::optional<Bundle> {
    try {
      return Bundle::open(embedded_bundle_bytes());
    } catch (const BundleError&) {
      return std::nullopt;
    }
  }();
  // The same bytes fail the same check, so this call does not return and the empty optional is not
  // read below.
  if (!bundle) Bundle::open(embedded_bundle_bytes());  // throws the reason again
  return *bundle;
}

}  // namespace host
