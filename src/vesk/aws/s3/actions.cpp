#include "vesk/aws/s3/actions.h"

#include <charconv>

#include "vesk/autoretry/autoretry.h"
#include "vesk/aws/base64.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/retry.h"
#include "vesk/aws/s3/service.h"
#include "vesk/errors.h"
#include "vesk/etree/parser.h"
#include "vesk/iterstreams/iter.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3 {

namespace {

constexpr size_t kBlockSize = 16384;

// Characters of a key that the path carries percent-encoded although the lenient quoting keeps
// them: "?" would start the query, "#" ends the path on some services (it starts a fragment) and
// "+" is read as a space by some.
constexpr std::string_view kKeyUnsafe = "?+#";

// A request as sent: its answer, where it went and the region it was signed for.
struct Sent {
  std::unique_ptr<http::Response> response;
  RequestTarget target;
  std::string region;
};

std::int64_t content_length_of(const http::Headers& headers) {
  auto it = headers.find("content-length");
  std::int64_t length = -1;
  if (it != headers.end()) {
    const std::string& text = it->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) length = -1;
  }
  if (length < 0) throw ValueError("A request body needs a valid content-length header");
  return length;
}

// Steps up to the answer: report, address, sign, log, send.
Sent send_once(const std::string& method, Bucket* bucket, const std::optional<std::string>& key,
               const http::Headers& headers, iterstreams::Stream* stream, const Query& query) {
  if (stream) report::Report::emit("s3.upload.init", 0, content_length_of(headers));
  RequestTarget target = prepare_path(bucket, key, query);
  auto connection = S3::get()->connector(target.host);
  S3Auth::Signed signed_req =
      S3Auth::get()->authorize(method, bucket, target.host, target.path, headers);
  s3_log().debug("%s %s", method, signed_req.path);
  http::Body body;
  if (stream) body = iterstreams::read_iter(*stream, kBlockSize, /*close=*/false);
  // The HTTP layer counts the bytes it sends on "http.upload"; the listeners of this layer
  // wait on "s3.upload".
  report::Report::Alias alias("http.upload", "s3.upload");
  auto response =
      connection->request(method, signed_req.path, std::move(body), std::move(signed_req.headers));
  return {std::move(response), std::move(target), std::move(signed_req.region)};
}

bool is_xml_media_type(std::string_view content_type) {
  // The media type alone: some compatible services add "; charset=utf-8".
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (type.size() != 15) return false;
  std::string lower;
  for (char c : type) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return lower == "application/xml";
}

// The error document of an error answer, or null when it has none that can be read. A body that
// is not read is discarded, so that its connection is not used again.
std::shared_ptr<const etree::Element> read_error_document(const std::string& method,
                                                          http::Response& response) {
  std::shared_ptr<const etree::Element> doc;
  if (method != "HEAD" && is_xml_media_type(response.header("content-type").value_or(""))) {
    try {
      doc = etree::parse(response.read(-1));
    } catch (const XMLSyntaxError&) {
      doc = nullptr;
    }
  }
  if (!response.finished()) response.discard();
  return doc;
}

// The host a redirect names for a path-style bucket: "Endpoint" without the bucket's name in
// front (the provider names the bucket's own host there), else the provider's host of the region
// the answer names. None when neither is usable.
std::optional<std::string> redirected_path_host(const Bucket& bucket,
                                                const http::Response& response,
                                                const etree::Element& doc) {
  if (const std::optional<std::string> endpoint = doc.findtext_local("Endpoint")) {
    std::string_view host = *endpoint;
    const std::string bucket_label = bucket.ascii_name() + ".";
    if (host.starts_with(bucket_label)) host.remove_prefix(bucket_label.size());
    if (!is_plain_host_name(host)) return std::nullopt;
    return std::string(host);
  }
  std::optional<std::string> region = response.header("x-amz-bucket-region");
  if (!region) region = doc.findtext_local("Region");
  if (!region || !is_plain_region_name(*region) || S3::get()->endpoint().host != kServiceHost) {
    return std::nullopt;
  }
  return "s3." + *region + ".amazonaws.com";
}

// A 301 or 307: the bucket learns where its requests go, its own host (virtual-host style) or
// the host that takes its path-style requests. True when the request is worth repeating there:
// a GET or DELETE. A path-style bucket whose name can't be a host name has no other place.
bool follow_redirect(const std::string& method, Bucket* bucket, const http::Response& response,
                     const etree::Element& doc) {
  if (!bucket) return false;
  auto settings = S3::get();
  std::optional<std::string> host;
  if (settings->virtual_host(*bucket)) {
    host = doc.findtext_local("Endpoint");
    if (!host || !is_plain_host_name(*host)) return false;
    bucket->set_endpoint(*host, settings->service_host());
  } else {
    if (!bucket->use_domain()) return false;
    host = redirected_path_host(*bucket, response, doc);
    if (!host) return false;
    bucket->set_path_host(*host, settings->service_host());
  }
  s3_log().debug("Redirected to %s", *host);
  return method == "GET" || method == "DELETE";
}

// Classifies an error answer: true when the request is to be sent again (only when
// `can_repeat`); otherwise raises the answer's error.
bool handle_error(const std::string& method, Bucket* bucket, Sent& sent, bool can_repeat) {
  http::Response& response = *sent.response;
  auto doc = read_error_document(method, response);
  if (!doc) throw S3HttpError(response);
  bool repeat = false;
  if (response.status() == 301 || response.status() == 307) {
    repeat = follow_redirect(method, bucket, response, *doc);
  }
  if (S3Auth::get()->learn_region(bucket, sent.target.host, sent.region, response, doc.get())) {
    repeat = true;
  }
  if (repeat && can_repeat) return true;
  throw S3ServiceError(response.status(), doc);
}

class HashingChunks : public iterstreams::ChunkSource {
 public:
  HashingChunks(iterstreams::Chunks chunks, crypto::Hasher& hasher)
      : chunks_(std::move(chunks)), hasher_(hasher) {}
  std::optional<iterstreams::Bytes> next() override {
    auto chunk = chunks_->next();
    if (chunk) hasher_.update(*chunk);
    return chunk;
  }

 private:
  iterstreams::Chunks chunks_;
  crypto::Hasher& hasher_;
};

SpooledResponse spool(std::unique_ptr<http::Response> response) {
  auto body = tempf::mem_file();
  while (auto chunk = response->next_chunk()) body->write(*chunk);
  body->seek(0);
  return {std::move(response), std::move(body)};
}

}  // namespace

std::string query_suffix(const Query& query) {
  if (auto* text = std::get_if<std::string>(&query)) return text->empty() ? "" : "?" + *text;
  if (auto* pairs = std::get_if<uri::QueryPairs>(&query)) {
    return pairs->empty() ? "" : "?" + uri::dict_to_query(*pairs);
  }
  return "";
}

RequestTarget prepare_path(Bucket* bucket, const std::optional<std::string>& key,
                           const Query& query) {
  std::string path = "/" + uri::urlquote(key.value_or(""), kKeyUnsafe) + query_suffix(query);
  auto settings = S3::get();
  const std::string service_host = settings->service_host();
  if (!bucket) return {service_host, std::move(path)};
  if (settings->virtual_host(*bucket)) {
    std::optional<std::string> endpoint = bucket->endpoint_for(service_host);
    if (!endpoint) {
      endpoint = bucket->name_str() + "." + service_host;
      bucket->set_endpoint(*endpoint, service_host);
    }
    return {std::move(*endpoint), std::move(path)};
  }
  return {bucket->path_host_for(service_host).value_or(service_host),
          "/" + bucket->name_str() + path};
}

std::shared_ptr<iterstreams::Stream> prepare_stream(const Data& data, http::Headers& headers) {
  std::shared_ptr<iterstreams::Stream> source;
  if (auto* bytes = std::get_if<iterstreams::Bytes>(&data); bytes && !bytes->empty()) {
    source = tempf::mem_file(tempf::kDefaultMemLimit, *bytes);
  } else if (auto* stream = std::get_if<iterstreams::Stream*>(&data); stream && *stream) {
    if (!(*stream)->caps().has("read")) {
      throw ValueError(format("Can't send a stream with %s", (*stream)->caps().str()));
    }
    source = std::shared_ptr<iterstreams::Stream>(std::shared_ptr<void>(), *stream);  // borrowed
  }
  if (!source) {
    headers["content-length"] = "0";
    return nullptr;
  }
  // A stream that can't seek back is copied while it is hashed; the copy is sent.
  std::shared_ptr<iterstreams::Stream> body = source;
  if (!source->caps().has("seek")) body = tempf::mem_file();
  const std::int64_t start = body->tell();
  crypto::Hasher md5(crypto::HashAlgorithm::kMd5);
  std::int64_t length = 0;
  for (auto chunks = hash_iter(iterstreams::read_iter(*source, kBlockSize), md5);
       auto chunk = chunks->next();) {
    length += static_cast<std::int64_t>(chunk->size());
    if (body != source) body->write(*chunk);
  }
  headers["content-length"] = std::to_string(length);
  headers["content-md5"] = b64_padded(md5.digest());
  // Back to where the hashed bytes begin (position 0 for the streams callers hand in).
  body->seek(start);
  return body;
}

iterstreams::Chunks hash_iter(iterstreams::Chunks chunks, crypto::Hasher& hasher) {
  return std::make_unique<HashingChunks>(std::move(chunks), hasher);
}

std::unique_ptr<http::Response> start_req(const std::string& method, Bucket* bucket,
                                          const std::optional<std::string>& key,
                                          const http::Headers& headers, iterstreams::Stream* stream,
                                          const Query& query) {
  const bool rewindable = !stream || stream->caps().has("seek");
  const std::int64_t start = stream && rewindable ? stream->tell() : 0;
  for (int reissues = 0;; ++reissues) {
    Sent sent = send_once(method, bucket, key, headers, stream, query);
    if (sent.response->status() < 300) return std::move(sent.response);
    handle_error(method, bucket, sent, rewindable && reissues < kMaxReissues);
    if (stream) stream->seek(start);
  }
}

namespace {

// A request that writes a new object: a PUT of a key that is not a part, or the start of a
// multipart upload (the class is the upload's, not its parts').
bool creates_object(const std::string& method, const std::optional<std::string>& key,
                    const Query& query) {
  if (!key) return false;
  const std::string suffix = query_suffix(query);
  if (method == "PUT") return suffix.find("partNumber=") == std::string::npos;
  return method == "POST" && (suffix == "?uploads" || suffix.starts_with("?uploads&"));
}

}  // namespace

std::unique_ptr<http::Response> do_send(const std::string& method, Bucket* bucket,
                                        const std::optional<std::string>& key,
                                        const http::Headers& headers, iterstreams::Stream* stream,
                                        const Query& query) {
  http::Headers copy = headers;
  if ((method == "PUT" || method == "POST") && S3::get()->reduced_redundancy()) {
    copy["x-amz-storage-class"] = "REDUCED_REDUNDANCY";
  } else if (creates_object(method, key, query)) {
    if (std::string chosen = storage_class().get(); chosen != "STANDARD") {
      copy["x-amz-storage-class"] = chosen;
    }
  }
  return start_req(method, bucket, key, copy, stream, query);
}

SpooledResponse DO_safe(const std::string& method, Bucket* bucket,
                        const std::optional<std::string>& key, const Data& data,
                        const http::Headers& headers, const Query& query) {
  return DO_checked(method, bucket, key, data, headers, query, nullptr);
}

SpooledResponse DO_checked(const std::string& method, Bucket* bucket,
                           const std::optional<std::string>& key, const Data& data,
                           const http::Headers& headers, const Query& query,
                           const AnswerCheck& check) {
  http::Headers copy = headers;
  std::shared_ptr<iterstreams::Stream> body = prepare_stream(data, copy);
  auto attempt = [&] {
    return s3_errors_manager([&] {
      SpooledResponse answer = spool(do_send(method, bucket, key, copy, body.get(), query));
      if (check) check(answer);
      return answer;
    });
  };
  // Made once: it remembers where the body starts before the first attempt reads it.
  std::optional<FileReseek> reseek;
  if (body) reseek.emplace(*body);
  std::optional<SpooledResponse> result =
      autoretry::autoretry(720).run([&] { return reseek ? reseek->scope(attempt) : attempt(); });
  if (!result) throw RuntimeError("DO_safe ended without an answer");
  return std::move(*result);
}

std::shared_ptr<etree::Element> GET_xml(Bucket* bucket, const std::optional<std::string>& key,
                                        const http::Headers& headers, const Query& query) {
  SpooledResponse answer = DO_safe("GET", bucket, key, {}, headers, query);
  return etree::parse(*answer.body);
}

SpooledResponse PUT(Bucket* bucket, const std::optional<std::string>& key, const Data& data,
                    const http::Headers& headers, const Query& query) {
  return DO_safe("PUT", bucket, key, data, headers, query);
}

SpooledResponse DELETE(Bucket* bucket, const std::optional<std::string>& key) {
  return DO_safe("DELETE", bucket, key);
}

}  // namespace vesk::aws::s3
