// The "b64" text codec: Base64 without padding, as the settings file stores binary values.
//
// Encoding gives standard Base64 (RFC 4648 alphabet, no line breaks) with the trailing "="
// removed. Decoding accepts the unpadded form of any valid length and the padded form alike;
// line breaks, spaces and tabs are ignored. Anything else raises ValueError: a character outside
// the alphabet, data after the padding, or a length that no byte string encodes to (one
// character left over in the last group of four).
//
// codec(name) finds a codec by its name for code that stores the codec's name next to its
// output; LookupError "unknown encoding: %s" for other names.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vesk::codecs {

std::string b64_encode(std::string_view data);
std::string b64_decode(std::string_view text);

struct Codec {
  std::string_view name;
  std::string (*encode)(std::string_view);
  std::string (*decode)(std::string_view);
};

const Codec& codec(std::string_view name);

}  // namespace vesk::codecs
