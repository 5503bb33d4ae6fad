/*
 * Picks the record class from the scheme of already split parts and lets that class's constructor
 * check them. Absolute URIs are checked and completed before the base class stores them, so a
 * record never holds unchecked parts.
 */
#include "vesk/uri/classes.h"

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/uri/schemes.h"

namespace vesk::uri {
namespace {

SplitResult checked_absolute(SplitResult parts) {
  if (!parts.scheme || parts.scheme->empty()) throw ValueError("An absolute URI needs a scheme");
  const std::string& scheme = *parts.scheme;
  if (parts.fragment && !uses_fragment(scheme)) {
    throw ValueError(format("URI scheme %r does not support fragment identifiers", scheme));
  }
  // Built from a char, not a literal: GCC 12 raises a false -Wrestrict alarm on the literal.
  if ((!parts.path || parts.path->empty()) && requires_path(scheme)) parts.path.emplace(1, '/');
  return parts;
}

}  // namespace

std::unique_ptr<Uri> Uri::parse(std::string_view text) {
  return from_parts(urlsplit(text));
}

std::unique_ptr<Uri> Uri::from_parts(SplitResult parts) {
  if (!parts.scheme || parts.scheme->empty())
    return std::make_unique<RelativeUri>(std::move(parts));
  // The comparison is case-sensitive and relies on urlsplit() lower-casing the scheme; parts
  // passed in directly with "HTTP" select AbsoluteUri.
  if (*parts.scheme == "http") return std::make_unique<HttpUrl>(std::move(parts));
  if (*parts.scheme == "https") return std::make_unique<HttpsUrl>(std::move(parts));
  return std::make_unique<AbsoluteUri>(std::move(parts));
}

RelativeUri::RelativeUri(SplitResult parts) : Uri(std::move(parts)) {
  if (parts_.scheme && !parts_.scheme->empty()) {
    throw ValueError(format("A relative URI has no scheme, got %r", *parts_.scheme));
  }
}

AbsoluteUri::AbsoluteUri(SplitResult parts) : Uri(checked_absolute(std::move(parts))) {}

}  // namespace vesk::uri
