// Where the storage service is reached and how requests are signed: the provider's global
// endpoint by default, or any compatible service (a local server, another provider). The
// settings keep one S3Endpoint; the S3 service (s3/service.h) holds it for the requests.
//
// A plain value type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::aws {

// The provider's global endpoint. Requests without a bucket and path-style bucket requests go to
// it; virtual-host buckets go to a sub-domain of it.
inline constexpr std::string_view kServiceHost = "s3.amazonaws.com";

enum class SignatureVersion {
  kV2,  // HMAC-SHA1 over the classic canonical string, "AWS id:signature"
  kV4,  // AWS4-HMAC-SHA256 with a credential scope per day and region
};

struct S3Endpoint {
  std::string host{kServiceHost};  // host name or IPv4 address, without a port
  std::string scheme = "https";    // "https" or "http"
  std::optional<int> port;         // none: the scheme's default port
  bool path_style = false;         // true: every bucket is addressed in the path
  // The newer signature: the provider accepts only it for buckets created in recent years. The
  // older one stays available for services that need it.
  SignatureVersion signature = SignatureVersion::kV4;
  // The signing region of the newer signature; none: learned from the service's answers,
  // starting from kDefaultRegion.
  std::optional<std::string> region;

  // Raises ValueError naming the first field that can't be used: a host that is not a plain
  // host name, a scheme other than "http"/"https", a port outside 1..65535, a region that is
  // not a plain region name.
  void validate() const;
  // The scheme's default port when none is set.
  int effective_port() const;
  // host, with ":port" when a port other than the scheme's default is set.
  std::string service_host() const;

  bool operator==(const S3Endpoint&) const = default;
};

// The region assumed for the newer signature until the service names another one.
inline constexpr std::string_view kDefaultRegion = "us-east-1";

// "v2"/"v4" (any case) to a version and back; ValueError for other texts.
SignatureVersion parse_signature_version(std::string_view text);
std::string_view signature_version_text(SignatureVersion version);

// Whether `text` can serve as a host name: letters, digits, "-" and ".", not empty. Host names
// that come from the service's answers (redirects) are checked with it before use.
bool is_plain_host_name(std::string_view text);
// Whether `text` can serve as a region name: lower-case letters, digits and "-", not empty.
bool is_plain_region_name(std::string_view text);

}  // namespace vesk::aws
