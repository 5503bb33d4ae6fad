// The older request signature (HMAC-SHA1, "Authorization: AWS id:signature"): the pure steps.
// S3Auth (service.h) puts them together; each is tested on its own against published vectors.
//
// The string to sign covers the method, Content-MD5, Content-Type, the date, every "x-amz-"
// header, the resource path and those query parameters that select a sub-resource; listing
// parameters (prefix, marker, ...) are not signed. It must match the service's own computation
// byte for byte. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "vesk/http/http.h"

namespace vesk::aws::s3::sigv2 {

// "Tue Mar 27 19:36:42 2007" for a time in seconds since the epoch (UTC, English names, the day
// of the month space-padded to two positions, whole seconds).
std::string asctime_date(double seconds);

// Query parameter names that select a sub-resource and therefore take part in the signature.
inline constexpr std::string_view kSubResources[] = {"acl",     "torrent",    "logging",
                                                     "uploads", "partNumber", "uploadId"};

// The string to sign for `method`, `path` (resource path with its query, as sent; for a
// virtual-host bucket prefixed with "/" and the bucket name) and the request `headers`.
std::string canonical_string(std::string_view method, std::string_view path,
                             const http::Headers& headers);

}  // namespace vesk::aws::s3::sigv2
