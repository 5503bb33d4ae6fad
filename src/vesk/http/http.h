// The HTTP/1.1 client as the rest of the program sees it: connection objects per request target
// (Host for plain TCP, SecureHost for TLS, TunneledHost for TLS through a proxy's tunnel,
// ProxiedHost for plain HTTP through a proxy) handed out by the HTTP and HTTPS services, and the
// Response they return.
//
//   auto conn = vesk::http::HTTPS::get()->connection("bucket.s3.example.com");
//   auto resp = conn->request("GET", "/key", {}, {{"Range", "bytes=0-9"}});
//   while (auto chunk = resp->next_chunk()) consume(*chunk);
//
// Sockets live in process-wide pools per (host, port), tunnels through a proxy in pools per
// (proxy, host, port); a socket goes back to its pool only when a response on it has been read to
// its end and the connection may be kept alive.
//
// Connection objects are cheap and safe to share between threads: each request takes its own
// socket. A Response belongs to the thread that made the request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/context/service.h"
#include "vesk/context/setting.h"
#include "vesk/iterstreams/chunks.h"

namespace vesk::http {

using iterstreams::Bytes;

// Header maps. Request headers are sent with their names normalised ("content-md5" goes out as
// "Content-Md5"); response headers arrive with lower-cased names, repeated ones joined by ", ".
using Headers = std::map<std::string, std::string>;

// A request body: none, a byte string, or a chunk sequence (which needs a "Content-Length" header
// from the caller: chunked request bodies are never sent).
using Body = std::variant<std::monostate, Bytes, iterstreams::Chunks>;

inline constexpr std::string_view CRLF = "\r\n";

// Time-outs, so that a dead connection can never hang a scheduled backup: connecting, and waiting
// for the peer while sending or receiving (an idle time, not a limit on a whole transfer).
// Seconds; settings of the context (defaults apply when nobody set them).
inline const context::Setting<double> connect_timeout("http.connect_timeout", 30.0);
inline const context::Setting<double> idle_timeout("http.idle_timeout", 120.0);

class Response {
 public:
  virtual ~Response() = default;

  const std::string& req_method() const { return req_method_; }
  // 10 for HTTP/1.0, 11 for any other HTTP/1.x.
  int version() const { return version_; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  // Lower-cased names.
  const Headers& headers() const { return headers_; }
  std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers_.find(lower_name);
    if (it == headers_.end()) return std::nullopt;
    return it->second;
  }
  // The body length: a byte count, or nullopt when the body is chunked or runs until the server
  // closes (see chunked()).
  std::optional<std::int64_t> content_length() const { return content_length_; }
  bool chunked() const { return chunked_; }
  // Whether the connection is closed after this response.
  bool last_response() const { return last_response_; }

  // The body's next chunk as it arrives (at most 4096 bytes), nullopt at its end. Reading to the
  // end finishes the response: its socket goes back to the pool or is closed.
  virtual std::optional<Bytes> next_chunk() = 0;
  // Buffered reads over the same body; a negative size reads to the end; "" at the end.
  virtual Bytes read(std::int64_t size = -1) = 0;
  // Closes the connection of a response whose body won't be read to its end.
  virtual void discard() = 0;
  // Whether the body has been read to its end (or there was none).
  virtual bool finished() const = 0;

 protected:
  std::string req_method_;
  int version_ = 11;
  int status_ = 0;
  std::string reason_;
  Headers headers_;
  std::optional<std::int64_t> content_length_;
  bool chunked_ = false;
  bool last_response_ = false;
};

// A chunk sequence over a response's body; the sequence shares ownership of the response.
iterstreams::Chunks body_chunks(std::shared_ptr<Response> response);

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends one request and answers the response, whose body has not been read yet. `url` is the
  // request target: a path with query, or an absolute URL when talking to a proxy.
  virtual std::unique_ptr<Response> request(const std::string& method, const std::string& url,
                                            Body body = {}, Headers headers = {}) = 0;
  virtual const std::string& scheme() const = 0;
  // Lower-cased host name (IDNA form) and port of the request target.
  virtual const std::string& host() const = 0;
  virtual int port() const = 0;
};

// The client behind the HTTP and HTTPS services: hands out connection objects for "host" or
// "host:port" (a Unicode host name is converted to IDNA). With a proxy configured (the desktop's
// proxy variables, read when the instance is made), every connection goes through it: the "https"
// client's through a tunnel the proxy opens to the target (CONNECT), with TLS between this program
// and the target inside it, so the proxy learns the target's name and port but never a request,
// a signature or a body (TunneledHost); the "http" client's as requests with absolute URLs to the
// proxy (ProxiedHost). A proxy of scheme "https" is reached over TLS, so HTTPS targets behind it
// have TLS inside TLS.
//
// The proxy of the "https" client is "https_proxy" (else "HTTPS_PROXY"), that of the "http" client
// "http_proxy" (else "HTTP_PROXY"), read through platform::Env and parsed with parse_proxy
// (ValueError "Invalid proxy setting %s=%r: <reason>" when it can't be used, its password masked
// by masked_proxy). "no_proxy" (else
// "NO_PROXY") lists host-name suffixes, separated by commas, reached without the proxy ("*": all;
// "example.com" and ".example.com" both cover example.com and its sub-domains).
class HttpClient {
 public:
  explicit HttpClient(std::string scheme);
  virtual ~HttpClient() = default;

  std::shared_ptr<Connection> connection(const std::string& host_and_port);
  std::shared_ptr<Connection> connection(const std::string& host, int port);

  const std::string& scheme() const { return scheme_; }
  // The proxy text in use, "" when none.
  const std::string& proxy() const { return proxy_; }

 private:
  std::string scheme_;
  std::string proxy_;
  std::shared_ptr<Connection> proxy_host_;
  std::vector<std::string> no_proxy_;  // lower-cased suffixes without a leading "."

  bool bypasses_proxy(const std::string& host) const;
};

class HTTP : public HttpClient, public context::Service<HTTP> {
 public:
  static constexpr const char* kServiceName = "HTTP";
  HTTP() : HttpClient("http") {}
};

class HTTPS : public HttpClient, public context::Service<HTTPS> {
 public:
  static constexpr const char* kServiceName = "HTTPS";
  HTTPS() : HttpClient("https") {}
};

}  // namespace vesk::http
