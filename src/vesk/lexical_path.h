// Lexical normalisation of absolute "/"-separated paths: text only, the disk is never asked.
//
// "." and empty segments go, and ".." takes back the segment before it. No link is followed:
// "/a/link/.." becomes "/a" wherever the link leads. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// "/" and the remaining segments joined by "/", without a final "/" ("/" itself for the root).
// ".." at the root stays at the root. ValueError when `path` does not start with "/".
std::string normalize_absolute_path(std::string_view path);

}  // namespace vesk
