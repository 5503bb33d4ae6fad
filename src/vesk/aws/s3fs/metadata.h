// The user metadata of a stored object as the codecs see it: text keys to text values, without
// the "x-amz-meta-" prefix of their headers. A download also carries the pseudo entry "__path__"
// (the object's key), which only the legacy formats read.
//
// Metadata comes from the store and may be anything: the helpers that read entries for the
// decoders raise StoredObjectError (vesk/errors.h) saying which entry is wrong and how, a fault
// of that one object. All are pure and thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::aws::s3fs {

using Metadata = std::map<std::string, std::string, std::less<>>;

// The entry's value; StoredObjectError "metadata entry 'key' is missing" when it is missing.
const std::string& meta_required(const Metadata& metadata, std::string_view key);
// The bytes of the required entry `key`, written as hexadecimal digits (either case), which must
// be exactly `size` bytes; StoredObjectError naming the entry and what is wrong with it
// otherwise (missing, an odd number of digits, not hexadecimal, another length).
std::string meta_hex(const Metadata& metadata, std::string_view key, size_t size);
// `value` quoted as "%r" does, cut after 64 bytes ("..." added): a value from the store may be
// of any length, and an error message shows it.
std::string shown_value(std::string_view value);
// The entry's value, or nullopt when it is missing.
std::optional<std::string_view> meta_get(const Metadata& metadata, std::string_view key);
// Whether the entry is present with a non-empty value.
bool meta_nonempty(const Metadata& metadata, std::string_view key);

// The bytes written as hexadecimal digits (either case). ValueError "Odd-length string" or
// "Non-hexadecimal digit found".
std::string from_hex(std::string_view text);

}  // namespace vesk::aws::s3fs
