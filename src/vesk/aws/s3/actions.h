// The request functions: everything above this layer talks to the storage service through
// DO_safe, GET_xml, PUT, DELETE or, for streamed downloads, do_send.
//
//   auto [response, body] = PUT(&bucket, "a/b", Bytes("data"), {{"x-amz-meta-k", "v"}});
//   auto root = GET_xml(&bucket, {}, {}, uri::QueryPairs{{"prefix", "a/"}});
//
// A request is addressed (prepare_path), signed (S3Auth), sent on a connection of the S3
// service's connector and its answer classified: statuses below 300 come back; an error answer
// raises S3ServiceError (with the service's error document) or S3HttpError (without one); a
// redirect (301/307) teaches the bucket where its requests go (its own host, or for a path-style
// bucket the regional host that takes them) and repeats a GET or DELETE there. DO_safe
// adds the retry policy (retry.h) and reads the whole answer into a spooled temporary stream.
//
// Credentials, the S3 settings and the signer are read from the calling thread's context at
// each request. Any thread may issue requests; each request uses its own socket. Retry waits go
// through platform::Env::sleep and block the calling thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vesk/crypto/hash.h"
#include "vesk/http/http.h"
#include "vesk/iterstreams/chunks.h"
#include "vesk/iterstreams/stream.h"
#include "vesk/tempf/mem_file.h"
#include "vesk/uri/encode.h"

namespace vesk::etree {
class Element;
}

namespace vesk::aws::s3 {

class Bucket;

// A query: none, a ready text such as "logging", or parameters (encoded by uri::dict_to_query).
using Query = std::variant<std::monostate, std::string, uri::QueryPairs>;

// A request body as callers give it: nothing, a byte string, or a readable stream that the
// caller owns and keeps open for the call (null: nothing).
using Data = std::variant<std::monostate, iterstreams::Bytes, iterstreams::Stream*>;

// Requests are repeated on a redirect or a newly learned signing region at most this often.
// Redirect loops between misconfigured servers end with the last answer's error.
inline constexpr int kMaxReissues = 5;

// An answer read completely: the response (body consumed) and its body, rewound.
struct SpooledResponse {
  std::unique_ptr<http::Response> response;
  std::unique_ptr<tempf::MemFile> body;
};

// Where a request goes: "host" or "host:port", and the path with query.
struct RequestTarget {
  std::string host;
  std::string path;
};

// "" for none or an empty text; "?" + text; "?" + dict_to_query(pairs) (nothing for no pairs).
std::string query_suffix(const Query& query);

// The target of a request for `key` (none or "" for the bucket itself) of `bucket` (null: the
// service). Virtual-host buckets go to their endpoint (set to "<name>.<service host>" on first
// use), path-style ones (and all buckets when the endpoint settings force path style) to the
// service host, or the host a redirect named for the bucket, with "/<name_str>" before the key.
RequestTarget prepare_path(Bucket* bucket, const std::optional<std::string>& key,
                           const Query& query = {});

// The body to send for `data` (null for none), and "content-length" and "content-md5" (Base64
// of the MD5 digest) set in `headers`; nothing but a zero length for empty data. A seekable
// stream is read to its end for the digest and used itself (the caller's stream must be at
// position 0); any other stream is copied into a spooled temporary stream. The body comes back
// rewound. ValueError for a stream that can't be read.
std::shared_ptr<iterstreams::Stream> prepare_stream(const Data& data, http::Headers& headers);

// The same chunks, each fed into `hasher` on the way. `hasher` must outlive the sequence.
iterstreams::Chunks hash_iter(iterstreams::Chunks chunks, crypto::Hasher& hasher);

// Sends one request and classifies the answer (see above). `stream` is read from its position
// in blocks of 16384 bytes and not closed; when the request is repeated it is rewound to that
// position, and a request whose stream can't be rewound is not repeated.
std::unique_ptr<http::Response> start_req(const std::string& method, Bucket* bucket,
                                          const std::optional<std::string>& key,
                                          const http::Headers& headers, iterstreams::Stream* stream,
                                          const Query& query);

// One request without retry or spooling: adds "x-amz-storage-class: REDUCED_REDUNDANCY" to PUT
// and POST when the S3 settings ask for it, else the chosen storage class (service.h) to the
// requests that make an object, then start_req. The answer's body is unread.
std::unique_ptr<http::Response> do_send(const std::string& method, Bucket* bucket,
                                        const std::optional<std::string>& key,
                                        const http::Headers& headers = {},
                                        iterstreams::Stream* stream = nullptr,
                                        const Query& query = {});

// One request with the retry policy (up to 720 attempts), the body rewound before each further
// attempt; the answer's body is read completely into a spooled stream.
SpooledResponse DO_safe(const std::string& method, Bucket* bucket = nullptr,
                        const std::optional<std::string>& key = {}, const Data& data = {},
                        const http::Headers& headers = {}, const Query& query = {});

// Looks at an answer before DO_checked hands it out; raising from here counts as the request's
// own failure (an S3Error is retried or not by its title, as any other).
using AnswerCheck = std::function<void(const SpooledResponse&)>;

// DO_safe with `check` run on every answer inside the attempt: for requests whose success status
// can still carry an error document. The check must leave the body where it found it.
SpooledResponse DO_checked(const std::string& method, Bucket* bucket,
                           const std::optional<std::string>& key, const Data& data,
                           const http::Headers& headers, const Query& query,
                           const AnswerCheck& check);

// DO_safe("GET", ...) and the root element of the XML document it answered (XMLSyntaxError when
// it is not one).
std::shared_ptr<etree::Element> GET_xml(Bucket* bucket = nullptr,
                                        const std::optional<std::string>& key = {},
                                        const http::Headers& headers = {}, const Query& query = {});

SpooledResponse PUT(Bucket* bucket = nullptr, const std::optional<std::string>& key = {},
                    const Data& data = {}, const http::Headers& headers = {},
                    const Query& query = {});

SpooledResponse DELETE(Bucket* bucket = nullptr, const std::optional<std::string>& key = {});

}  // namespace vesk::aws::s3
