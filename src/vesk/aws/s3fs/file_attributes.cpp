/*
 * Turns a file's modification time and permission bits into metadata text and back. Writing goes
 * through attribute_entries(), reading through attributes_from(), and the two parsers accept just
 * the fixed-width form that the writer produces. A parser reports bad text as an empty optional;
 * attributes_from() turns that into a logged warning and carries on with the other attribute. No
 * state is kept between calls.
 */
#include "vesk/aws/s3fs/file_attributes.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

constexpr std::int64_t kNs = 1000000000;

// Sign and magnitude, as a person reads it: -1.5 s is "-1.500000000".
std::string mtime_text(std::int64_t mtime_ns) {
  const bool negative = mtime_ns < 0;
  // Times in 64-bit nanoseconds reach back to 1677, so the magnitude always fits.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(mtime_ns) : static_cast<std::uint64_t>(mtime_ns);
  const std::string fraction = std::to_string(magnitude % kNs);
  std::string text(negative ? 1 : 0, '-');
  text += std::to_string(magnitude / kNs);
  text += '.';
  // The leading zeros of the fraction are lost in to_string and put back here: 5 ns gives "5", so
  // eight zeros go in front and the text becomes "0.000000005".
  text.append(9 - fraction.size(), '0');
  text += fraction;
  return text;
}

// The empty text needs its own test, because find_first_not_of finds nothing wrong in it.
bool all_digits(std::string_view text, std::string_view digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

// Exactly "[-]S.FFFFFFFFF", the seconds within what nanoseconds in 64 bits hold.
std::optional<std::int64_t> parse_mtime(std::string_view text) {
  // The sign is kept apart from the seconds because "-0.500000000" has whole seconds of 0, which
  // can't carry it. A second sign fails the digit check below.
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = text.substr(dot + 1);
  // With exactly nine digits the fraction can be read directly as nanoseconds: "000000005" is 5,
  // while a short form such as "1.5" is refused.
  if (!all_digits(whole, "0123456789") || whole.size() > 10 || fraction.size() != 9 ||
      !all_digits(fraction, "0123456789")) {
    return std::nullopt;
  }
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  std::from_chars(fraction.data(), fraction.data() + fraction.size(), nanos);
  // Ten digits of seconds fit: 9,999,999,999 s is far inside 2^63 ns.
  const std::int64_t value = seconds * kNs + nanos;
  return negative ? -value : value;
}

std::optional<unsigned> parse_mode(std::string_view text) {
  if (text.size() != 4 || !all_digits(text, "01234567")) return std::nullopt;
  unsigned mode = 0;
  std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  return mode;
}

}  // namespace

Metadata attribute_entries(const iterstreams::FileAttributes& attributes) {
  Metadata entries;
  if (attributes.mtime_ns) entries.emplace(kMtimeEntry, mtime_text(*attributes.mtime_ns));
  // The mask drops the file type bits: 0100644 is written as "0644". Unmasked it would give six
  // digits, which parse_mode() refuses.
  if (attributes.mode) entries.emplace(kModeEntry, format("%04o", *attributes.mode & 07777));
  return entries;
}

std::optional<iterstreams::FileAttributes> attributes_from(const Metadata& metadata,
                                                           std::string_view key) {
  iterstreams::FileAttributes attributes;
  if (auto text = meta_get(metadata, kMtimeEntry)) {
    attributes.mtime_ns = parse_mtime(*text);
    if (!attributes.mtime_ns) {
      s3fs_log().warning("Stored object %r: ignoring the unreadable metadata entry %r: %s", key,
                         kMtimeEntry, shown_value(*text));
    }
  }
  if (auto text = meta_get(metadata, kModeEntry)) {
    attributes.mode = parse_mode(*text);
    if (!attributes.mode) {
      s3fs_log().warning("Stored object %r: ignoring the unreadable metadata entry %r: %s", key,
                         kModeEntry, shown_value(*text));
    }
  }
  // Entries that were present but unreadable count as absent here, so a caller never gets a
  // structure with nothing in it.
  if (!attributes.mtime_ns && !attributes.mode) return std::nullopt;
  return attributes;
}

bool is_attribute_entry(std::string_view entry) {
  return entry == kMtimeEntry || entry == kModeEntry;
}

}  // namespace vesk::aws::s3fs
