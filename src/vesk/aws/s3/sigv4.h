// The newer request signature (AWS4-HMAC-SHA256): the pure steps, each tested alone against the
// provider's published example.
//
//   canonical request  = method, canonical URI, canonical query, canonical headers, signed
//                        header names and payload hash, one per line
//   string to sign     = "AWS4-HMAC-SHA256", x-amz-date, credential scope, hex SHA-256 of the
//                        canonical request
//   signature          = hex HMAC-SHA256 of the string to sign with the key derived from the
//                        secret for the scope's date, region and service
//
// S3Auth (service.h) puts the steps together and sends the canonical query and URI as the
// request's own path, so that what is signed and what the service reads can't differ.
// Pure functions, thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "vesk/http/http.h"

namespace vesk::aws::s3::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// The payload hash sent instead of the body's SHA-256; the body's integrity is covered by the
// signed Content-MD5 header of uploads.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// The request time as the signature needs it: "20130524" and "20130524T000000Z" (UTC, whole
// seconds) for a time in seconds since the epoch.
struct Timestamp {
  std::string date;
  std::string amz_date;
};
Timestamp timestamp(double seconds);

// Each "/"-separated segment of a request path (as sent, percent-encoded) decoded and encoded
// again the way the signature wants: letters, digits and "-_.~" stay, every other byte is %XX.
// "" becomes "/". A path whose percent signs are not followed by two hex digits is taken as is.
std::string canonical_uri(std::string_view path);

// The query of a request (without "?") as the signature wants it: each parameter decoded ("+"
// is a space) and encoded like canonical_uri, "name=" for a parameter without a value, sorted by
// name then value, joined with "&".
std::string canonical_query(std::string_view query);

// The headers that take part in the signature: lower-cased names, values with surrounding white
// space removed and inner runs of spaces collapsed. Headers that transports add or rewrite on
// the way (Content-Length, Connection, User-Agent, Expect, ...) and Authorization are left out.
std::map<std::string, std::string> headers_to_sign(const http::Headers& headers);

// "host;range;x-amz-date" of the headers' names.
std::string signed_header_names(const std::map<std::string, std::string>& headers);

std::string canonical_request(std::string_view method, std::string_view canonical_uri,
                              std::string_view canonical_query,
                              const std::map<std::string, std::string>& headers,
                              std::string_view payload_hash);

// "20130524/us-east-1/s3/aws4_request".
std::string credential_scope(std::string_view date, std::string_view region,
                             std::string_view service = "s3");

std::string string_to_sign(std::string_view amz_date, std::string_view scope,
                           std::string_view canonical_request);

// The derived key: HMACs of date, region, service and "aws4_request", starting from "AWS4" and
// the secret. Raw bytes.
std::string signing_key(std::string_view secret, std::string_view date, std::string_view region,
                        std::string_view service = "s3");

// Lower-case hex HMAC-SHA256 of the string to sign.
std::string signature(std::string_view signing_key, std::string_view string_to_sign);

// "AWS4-HMAC-SHA256 Credential=ID/scope, SignedHeaders=names, Signature=hex".
std::string authorization(std::string_view key_id, std::string_view scope,
                          std::string_view signed_headers, std::string_view signature);

}  // namespace vesk::aws::s3::sigv4
