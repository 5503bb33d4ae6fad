/*
 * Decides where a storage request goes and signs it. S3 holds the fixed endpoint settings, from
 * which follow the connection, the addressing style and the signature version; S3Auth reads them
 * through S3::get() and signs with the current credentials. The path and headers that authorize
 * returns belong together and replace the caller's own. When the service names another signing
 * region in an error answer, learn_region stores it and region_for finds it for the next signing.
 */
#include "vesk/aws/s3/service.h"

#include "platform/env.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/sigv2.h"
#include "vesk/aws/s3/sigv4.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/format.h"

namespace vesk::aws::s3 {

const context::Setting<std::string>& storage_class() {
  static const context::Setting<std::string> setting("s3.storage_class", "STANDARD");
  return setting;
}

const std::vector<StorageClass>& storage_classes() {
  static const std::vector<StorageClass> classes{
      {"STANDARD", "Standard"},
      {"STANDARD_IA", "Standard-IA (infrequent access)"},
      {"INTELLIGENT_TIERING", "Intelligent-Tiering"},
      {"GLACIER_IR", "Glacier Instant Retrieval"},
  };
  return classes;
}

// Folds the text to the service's spelling and compares it with each known name, so "standard-ia"
// is found as "STANDARD_IA". The list built on the way only serves the error message.
std::string parse_storage_class(std::string_view text) {
  std::string folded;
  for (char c : text) {
    // Plain ASCII arithmetic keeps the folding independent of the process locale.
    folded += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  std::string names;
  for (const StorageClass& known : storage_classes()) {
    if (folded == known.name) return folded;
    names += (names.empty() ? "" : ", ") + std::string(known.name);
  }
  throw ValueError(format("Unknown storage class: %r (expected one of %s)", text, names));
}

S3::S3(bool reduced_redundancy, S3Endpoint endpoint, Connector connector)
    : reduced_redundancy_(reduced_redundancy),
      endpoint_(std::move(endpoint)),
      connector_(std::move(connector)) {
  // Checks the member, because the parameter has already been moved from here.
  endpoint_.validate();
}

std::shared_ptr<http::Connection> S3::connector(const std::string& host) const {
  // A given connector wins over the scheme; without one, any scheme other than "http" gets HTTPS.
  if (connector_) return connector_(host);
  if (endpoint_.scheme == "http") return http::HTTP::get()->connection(host);
  return http::HTTPS::get()->connection(host);
}

bool S3::virtual_host(const Bucket& bucket) const {
  if (endpoint_.path_style || !bucket.use_domain()) return false;
  // Over TLS, a dotted bucket name as a sub-domain ("my.bucket.s3.example.com") is not covered
  // by the service's wildcard certificate, so the name check would fail: such buckets are
  // addressed path style instead of weakening the check.
  return !(endpoint_.scheme == "https" && bucket.ascii_name().find('.') != std::string::npos);
}

S3Auth::Signed S3Auth::authorize(const std::string& method, const Bucket* bucket,
                                 const std::string& host, const std::string& path,
                                 const http::Headers& headers) {
  if (S3::get()->endpoint().signature == SignatureVersion::kV4) {
    return authorize_v4(method, bucket, host, path, headers);
  }
  return authorize_v2(method, bucket, path, headers);
}

S3Auth::Signed S3Auth::authorize_v2(const std::string& method, const Bucket* bucket,
                                    const std::string& path, http::Headers headers) const {
  auto credentials = AwsCredentials::get();
  // The date must be in the headers before canonical_string reads them, since it is one of the
  // signed lines.
  if (!headers.contains("Date")) {
    headers["Date"] = sigv2::asctime_date(platform::Env::get().now());
  }
  // A virtual-host bucket is named by the host; the signature names it in the path.
  std::string canonical_path = path;
  if (bucket && S3::get()->virtual_host(*bucket)) {
    canonical_path = "/" + bucket->ascii_name() + path;
  }
  const std::string signature =
      credentials->sign(sigv2::canonical_string(method, canonical_path, headers));
  headers["Authorization"] = "AWS " + credentials->id() + ":" + signature;
  // The bucket prefix exists only in the signed text; the path to send goes back without it.
  return {path, std::move(headers), ""};
}

S3Auth::Signed S3Auth::authorize_v4(const std::string& method, const Bucket* bucket,
                                    const std::string& host, const std::string& path,
                                    http::Headers headers) const {
  auto credentials = AwsCredentials::get();
  const std::string region = region_for(bucket, host);
  // One clock reading serves the header, the scope and the key. Two readings could fall on either
  // side of midnight UTC and give a scope whose date disagrees with x-amz-date.
  const sigv4::Timestamp now = sigv4::timestamp(platform::Env::get().now());
  // These entries go in before headers_to_sign runs, because it can only cover what the headers
  // hold by then.
  headers["host"] = host;
  headers["x-amz-date"] = now.amz_date;
  if (!headers.contains("x-amz-content-sha256")) {
    headers["x-amz-content-sha256"] = std::string(sigv4::kUnsignedPayload);
  }
  // Without a query this is npos: substr(0, npos) then takes the whole path, while npos + 1 would
  // wrap to 0 and turn the path into a query, hence the test below.
  const size_t question = path.find('?');
  const std::string uri = sigv4::canonical_uri(path.substr(0, question));
  const std::string query =
      question == std::string::npos ? "" : sigv4::canonical_query(path.substr(question + 1));
  const auto signed_headers = sigv4::headers_to_sign(headers);
  const std::string request =
      sigv4::canonical_request(method, uri, query, signed_headers, headers["x-amz-content-sha256"]);
  const std::string scope = sigv4::credential_scope(now.date, region);
  const std::string signature =
      credentials->sign_v4(sigv4::string_to_sign(now.amz_date, scope, request), now.date, region);
  // Added last, as the signature can't cover the header that carries it.
  headers["Authorization"] = sigv4::authorization(
      credentials->id(), scope, sigv4::signed_header_names(signed_headers), signature);
  // Sent exactly as signed, so the service's reading of the path can't differ from ours.
  return {query.empty() ? uri : uri + "?" + query, std::move(headers), region};
}

std::string S3Auth::region_for(const Bucket* bucket, const std::string& host) const {
  auto settings = S3::get();
  if (settings->endpoint().region) return *settings->endpoint().region;
  // A bucket with no learned region goes straight to the default; the host map is only asked for
  // requests without a bucket.
  if (bucket) {
    if (auto learned = bucket->region_for(settings->service_host())) return *learned;
  } else {
    std::lock_guard lock(mutex_);
    if (auto it = host_regions_.find(host); it != host_regions_.end()) return it->second;
  }
  return std::string(kDefaultRegion);
}

// Answers true only if the next signing will use a different region. Signed for "us-east-1" and
// told "eu-west-1", it stores the name and answers true; if the repeat is refused naming
// "eu-west-1" again, it answers false, so the same request isn't repeated for the same reason.
bool S3Auth::learn_region(Bucket* bucket, const std::string& host, const std::string& signed_region,
                          const http::Response& response, const etree::Element* error_doc) {
  auto settings = S3::get();
  if (settings->endpoint().signature != SignatureVersion::kV4 || settings->endpoint().region) {
    return false;
  }
  // The header is preferred; the error document, which may be null, is read only when the header
  // is absent.
  std::optional<std::string> named = response.header("x-amz-bucket-region");
  if (!named && error_doc) named = error_doc->findtext_local("Region");
  // The name will become one part of the slash-separated credential scope, so one that
  // is_plain_region_name turns down is not stored.
  if (!named || *named == signed_region || !is_plain_region_name(*named)) return false;
  if (bucket) {
    bucket->set_region(*named, settings->service_host());
  } else {
    // Guards the map against region_for, which may be reading it on another thread.
    std::lock_guard lock(mutex_);
    host_regions_[host] = *named;
  }
  return true;
}

}  // namespace vesk::aws::s3
