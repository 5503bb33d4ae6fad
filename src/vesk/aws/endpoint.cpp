/*
 * Checks and formats endpoint settings: validate() applies the name checks to host and region,
 * while the port helpers fall back on the scheme's default.
 */
#include "vesk/aws/endpoint.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_plain_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_plain_region_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    // Upper case is refused, not folded: "us-east-1" passes, "US-East-1" does not.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

void S3Endpoint::validate() const {
  if (!is_plain_host_name(host)) throw ValueError(format("Invalid S3 endpoint host: %r", host));
  if (scheme != "https" && scheme != "http") {
    throw ValueError(format("Invalid S3 endpoint scheme: %r", scheme));
  }
  // Presence is tested first, so an unset port passes while an explicit 0 is rejected.
  if (port && (*port < 1 || *port > 65535)) {
    throw ValueError(format("Invalid S3 endpoint port: %d", *port));
  }
  if (region && !is_plain_region_name(*region)) {
    throw ValueError(format("Invalid S3 region: %r", *region));
  }
}

int S3Endpoint::effective_port() const {
  if (port) return *port;
  // Any scheme but "http" gets 443, since validate() is not called here.
  return scheme == "http" ? 80 : 443;
}

std::string S3Endpoint::service_host() const {
  const int default_port = scheme == "http" ? 80 : 443;
  // An explicit default port is dropped: https with 443 gives the bare host, https with 80 gives
  // "host:80".
  if (!port || *port == default_port) return host;
  return format("%s:%d", host, *port);
}

SignatureVersion parse_signature_version(std::string_view text) {
  std::string folded;
  // Folds ASCII letters only, so "V4" matches; nothing is trimmed, so " v4" raises.
  for (char c : text) folded += lower(c);
  if (folded == "v2") return SignatureVersion::kV2;
  if (folded == "v4") return SignatureVersion::kV4;
  throw ValueError(format("Invalid S3 signature version: %r", text));
}

std::string_view signature_version_text(SignatureVersion version) {
  return version == SignatureVersion::kV4 ? "v4" : "v2";
}

}  // namespace vesk::aws
