// The user metadata of a stored object as the codecs see it: text keys to text values, without
// the "x-amz-meta-" prefix of their headers. A download also carries the pseudo entry "__path__"
// (the object's key), which only the legacy formats read.
//
// The helpers raise the error kinds the decoders promise: KeyError naming a missing entry,
// ValueError for text that is not hexadecimal. All are pure and thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::aws::s3fs {

using Metadata = std::map<std::string, std::string, std::less<>>;

// The entry's value; KeyError whose text is the key when it is missing.
const std::string& meta_required(const Metadata& metadata, std::string_view key);
// The entry's value, or nullopt when it is missing.
std::optional<std::string_view> meta_get(const Metadata& metadata, std::string_view key);
// Whether the entry is present with a non-empty value.
bool meta_nonempty(const Metadata& metadata, std::string_view key);

// The bytes written as hexadecimal digits (either case). ValueError "Odd-length string" or
// "Non-hexadecimal digit found".
std::string from_hex(std::string_view text);

}  // namespace vesk::aws::s3fs
