/*
 * Normalizes a path in one pass, with the kept segments on a stack of views into the caller's
 * text.
 */
#include "vesk/lexical_path.h"

#include <algorithm>
#include <vector>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk {

std::string normalize_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    throw ValueError(format("Not an absolute path: %r", path));
  }
  std::vector<std::string_view> segments;
  // "/a/./b/../c/" takes the stack through [a], [a, b], [a] and [a, c], giving "/a/c".
  for (size_t pos = 1; pos <= path.size();) {
    // Without a further slash, find() gives npos; min() makes that the end of the text.
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view segment = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return "/";
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace vesk
