// URI records: the five parts of a URI reference in a class chosen by its scheme. The HTTP client
// uses them to tell an absolute request target from a path and to take the host part of an
// absolute one.
//
// Records are immutable after construction and may be shared between threads read-only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/uri/parse.h"

namespace vesk::uri {

class Uri {
 public:
  virtual ~Uri() = default;

  // The record of the class the scheme selects: none or "" → RelativeUri, "http" → HttpUrl,
  // "https" → HttpsUrl, any other scheme → AbsoluteUri. Raises ValueError like urlsplit() and
  // like the constructor of the chosen class.
  static std::unique_ptr<Uri> parse(std::string_view text);
  static std::unique_ptr<Uri> from_parts(SplitResult parts);

  virtual bool is_absolute() const = 0;

  const std::optional<std::string>& scheme() const { return parts_.scheme; }
  const std::optional<std::string>& netloc() const { return parts_.netloc; }
  const std::optional<std::string>& path() const { return parts_.path; }
  const std::optional<std::string>& query() const { return parts_.query; }
  const std::optional<std::string>& fragment() const { return parts_.fragment; }
  const SplitResult& parts() const { return parts_; }

  // The parts joined again (urlunsplit).
  std::string str() const { return urlunsplit(parts_); }

 protected:
  explicit Uri(SplitResult parts) : parts_(std::move(parts)) {}
  SplitResult parts_;
};

// A reference without a scheme, such as the request path "/bucket/key?acl".
class RelativeUri : public Uri {
 public:
  // ValueError "A relative URI has no scheme, got %r" when a non-empty scheme is given.
  explicit RelativeUri(SplitResult parts);
  bool is_absolute() const override { return false; }
};

// A URI with a scheme. Construction checks the parts against the scheme's syntax:
//  - a fragment (even an empty one) for a scheme without fragments raises ValueError
//    "URI scheme %r does not support fragment identifiers";
//  - an absent or empty path becomes "/" for schemes that require a path.
// A missing or empty scheme raises ValueError "An absolute URI needs a scheme".
class AbsoluteUri : public Uri {
 public:
  explicit AbsoluteUri(SplitResult parts);
  bool is_absolute() const override { return true; }
};

class HttpUrl : public AbsoluteUri {
 public:
  using AbsoluteUri::AbsoluteUri;
};

class HttpsUrl : public HttpUrl {
 public:
  using HttpUrl::HttpUrl;
};

}  // namespace vesk::uri
