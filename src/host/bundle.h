// The resource bundle that the executable carries in its own image: every file the program needs
// besides its code (the start-up list, the window icons, the desktop launcher, the credits, the
// native modules it may import), so that the executable copied alone runs the whole program.
//
// Layout (all integers little-endian, offsets from the bundle's first byte):
//
//   0   8  magic "BNVKRES1"
//   8   4  CRC-32 (zlib's) of the bytes from offset 12 to the end
//   12  4  entry count
//   16  4  total size of the bundle in bytes, this header included
//   20     the entry table: per entry its name length (4), data offset (4), data size (4), then
//          the name's bytes; the entries' data follows the table
//
// Names are stored upper-cased and looked up without regard to ASCII case, so "icons/Up.png"
// finds "ICONS/UP.PNG". The checksum covers the count, the size, the table and every entry's data:
// a bundle that was cut short or changed in any byte is refused as a whole when it is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/errors.h"

namespace host {

// A bundle that can't be used. `missing()`: there is no bundle at all (no magic where it should
// be); otherwise it is damaged. `code()` is the matching system error number (ENOENT or EBADMSG),
// for the error box's system text.
class BundleError : public vesk::Error {
 public:
  BundleError(std::string message, bool missing)
      : vesk::Error(std::move(message)), missing_(missing) {}
  bool missing() const { return missing_; }
  int code() const;

 private:
  bool missing_;
};

struct BundleEntry {
  std::string name;
  std::string data;
};

// A checked view of a bundle's bytes; the bytes must outlive it. Safe to use from any thread.
class Bundle {
 public:
  // Checks the header, the table and the checksum. BundleError when the bytes are no bundle
  // (missing) or the bundle is cut short, inconsistent or changed (damaged).
  static Bundle open(std::span<const std::byte> bytes);

  // The data of the entry `name` (ASCII case ignored); nothing when there is no such entry.
  std::optional<std::string_view> find(std::string_view name) const;
  // Every entry's name (upper-cased), in the order they are stored.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;  // upper-cased
    std::string_view data;
  };
  std::vector<Entry> entries_;
};

// The bytes of a bundle holding `entries` in their order; names are upper-cased. ValueError for
// a duplicate name (ASCII case ignored) or a bundle beyond 4 GB.
std::string pack_bundle(const std::vector<BundleEntry>& entries);

// The bundle linked into this executable: empty when the program was linked without one (the
// tests' programs), then Bundle::open reports it missing.
std::span<const std::byte> embedded_bundle_bytes();

// The executable's own bundle, opened and checked on first use. BundleError as Bundle::open, each
// time it is asked for when the bundle can't be used.
const Bundle& own_bundle();

// ASCII upper case, the form in which entry names are stored.
std::string bundle_name(std::string_view name);

}  // namespace host
