// The attributes of a stored file that a restore gives back, kept in the object's metadata next
// to the codec's entries:
//   "file-mtime"  the modification time in seconds since the epoch, with nine decimal places
//                 ("1700000000.123456789"; "-1.500000000" before 1970)
//   "file-mode"   the permission bits as four octal digits ("0755")
// Decoders that don't know them ignore them. They describe the file, not its bytes, so a
// value that can't be read costs the restore only that attribute: it is logged and left out.
//
// Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3fs {

inline constexpr std::string_view kMtimeEntry = "file-mtime";
inline constexpr std::string_view kModeEntry = "file-mode";

// The entries for `attributes` (those known).
Metadata attribute_entries(const iterstreams::FileAttributes& attributes);
// The attributes the metadata records; none when it records neither. A malformed entry is
// logged as a warning on "vesk.aws.s3fs" naming `key` and left out.
std::optional<iterstreams::FileAttributes> attributes_from(const Metadata& metadata,
                                                           std::string_view key);
// Whether the entry is one of the attribute entries.
bool is_attribute_entry(std::string_view entry);

}  // namespace vesk::aws::s3fs
