/*
 * Writes HTTP/1.1 requests and hands the unread answer back as an HttpResponse. Host does the
 * work: request() checks and completes the headers, takes a socket from its pool, sends head and
 * body, and gives the response a callback that returns the socket. SecureHost and TunneledHost
 * differ from it in the pool, the default port and the log they pass to the protected constructor.
 * ProxiedHost has no pool and forwards to the proxy's connection object with an absolute URL.
 */
#include "vesk/http/host.h"

#include <algorithm>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/bandwidth.h"
#include "vesk/http/idna.h"
#include "vesk/http/parse.h"
#include "vesk/http/response.h"
#include "vesk/immortal.h"
#include "vesk/report/report.h"
#include "vesk/uri/classes.h"

namespace vesk::http {

namespace {

// `http` must stay declared before `https`, whose initializer uses it.
struct HttpLogs {
  std::shared_ptr<log::Logger> http = std::make_shared<log::Logger>("HTTP");
  std::shared_ptr<log::Logger> https = std::make_shared<log::Logger>("HTTPS", http);
};

// An IPv6 address needs brackets wherever a port may follow.
std::string bracketed(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

// Tells a missing header (nullopt) from an unreadable one (ValueError), so a bad length is never
// taken for no length.
std::optional<std::int64_t> declared_length(const Headers& headers) {
  auto it = headers.find("Content-Length");
  if (it == headers.end()) return std::nullopt;
  std::optional<std::int64_t> length = parse_content_length(it->second);
  if (!length) throw ValueError(format("Invalid Content-Length header: %r", it->second));
  return length;
}

}  // namespace

// Also serves as the scheme check for callers that ignore the answer.
int default_port_of(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  throw ValueError(format("Unsupported scheme: %r", scheme));
}

// Sends `data`, in pieces that wait for the upload budget when a bandwidth limit applies.
void send_throttled(platform::Socket& socket, std::string_view data) {
  if (bandwidth_limit_setting().get() <= 0) return socket.send(data);
  while (!data.empty()) {
    // With a limit set, 150000 bytes go out as 65536, 65536 and 18928, each after its own wait,
    // which spreads the traffic instead of sending all after one long sleep.
    const std::string_view piece = data.substr(0, kThrottledPiece);
    throttle_upload(piece.size());
    socket.send(piece);
    data.remove_prefix(piece.size());
  }
}

// Each chunk is reported after it was sent, except the last one, which is reported just before:
// a listener may end the request from its report (a cancel), and once the last byte is out the
// server may already have stored the body, so the request must then be let to finish. A report
// that ends it before the last chunk leaves the body short, and nothing is stored.
void send_body(platform::Socket& socket, Body& body, std::optional<std::int64_t> content_length) {
  if (const Bytes* bytes = std::get_if<Bytes>(&body)) {
    if (bytes->empty()) return;
    // The byte string is the last chunk as well as the first, so its report comes before sending.
    report::Report::emit("http.upload", bytes->size());
    send_throttled(socket, *bytes);
    return;
  }
  auto* chunks = std::get_if<iterstreams::Chunks>(&body);
  if (!chunks || !*chunks) return;
  std::int64_t sent = 0;
  std::optional<Bytes> chunk = (*chunks)->next();
  while (chunk) {
    sent += static_cast<std::int64_t>(chunk->size());
    // Checked before the chunk is sent: with a length of 10, chunks of 6 and 5 bytes fail at 11
    // after only the first 6 went out.
    if (content_length && sent > *content_length) {
      throw ValueError("Request body is longer than its Content-Length");
    }
    // One chunk is read ahead, since only that shows whether the current one is the last. When the
    // source ends short of content_length, no chunk counts as last and the check after the loop
    // throws.
    std::optional<Bytes> next = (*chunks)->next();
    const bool last = !next && (!content_length || sent == *content_length);
    if (last) report::Report::emit("http.upload", chunk->size());
    if (!chunk->empty()) send_throttled(socket, *chunk);
    if (!last) report::Report::emit("http.upload", chunk->size());
    chunk = std::move(next);
  }
  if (content_length && sent != *content_length) {
    throw ValueError("Request body is shorter than its Content-Length");
  }
}

const log::Logger& Host::http_log() {
  return *immortal<HttpLogs>().http;
}
const log::Logger& Host::https_log() {
  return *immortal<HttpLogs>().https;
}

// The pool is looked up under the to_idna form, so spellings that convert to the same name share
// one pool.
Host::Host(std::string host, int port)
    : Host(host, port, "http", 80, SocketPool::get(to_idna(host), port), http_log()) {}

Host::Host(std::string host, int port, std::string scheme, int default_port, SocketPool& pool,
           const log::Logger& log)
    : scheme_(std::move(scheme)),
      host_(to_idna(host)),
      port_(port),
      default_port_(default_port),
      host_repr_(port == default_port ? bracketed(host_) : format("%s:%d", bracketed(host_), port)),
      pool_(pool),
      log_(log) {}

std::string Host::host_header(const std::string& url) const {
  if (!url.starts_with('/')) {
    std::unique_ptr<uri::Uri> target = uri::Uri::parse(url);
    if (target->is_absolute() && target->netloc() && !target->netloc()->empty()) {
      HostPort hp = parse_host(*target->netloc(), -1);
      std::string host = bracketed(to_idna(hp.host));
      return hp.port == -1 ? host : format("%s:%d", host, hp.port);
    }
  }
  return host_repr_;
}

std::unique_ptr<Response> Host::request(const std::string& method, const std::string& url,
                                        Body body, Headers headers) {
  log_.debug("%s %s%s", method, host_repr_, url);
  // A space would split the request line into too many fields, and a line break would start a
  // header line of the caller's making.
  if (method.empty() || method.find(' ') != method.npos || has_line_break(method) || url.empty() ||
      url.find(' ') != url.npos || has_line_break(url)) {
    throw ValueError(format("Invalid request line: %r", method + " " + url));
  }
  // Normalising comes first because the lookups below use one spelling of each name. Values given
  // by the caller are kept; only missing ones are added.
  headers = normalize_headers(headers);
  if (!headers.count("Host")) headers["Host"] = host_header(url);
  if (!headers.count("Accept-Encoding")) headers["Accept-Encoding"] = "identity";
  if (const Bytes* bytes = std::get_if<Bytes>(&body); bytes && !headers.count("Content-Length")) {
    headers["Content-Length"] = std::to_string(bytes->size());
  }
  if (std::holds_alternative<iterstreams::Chunks>(body) && !headers.count("Content-Length")) {
    throw ValueError("A request body given as chunks needs a Content-Length header");
  }
  // Read before connecting, so that an invalid length costs no socket.
  const std::optional<std::int64_t> length = declared_length(headers);
  std::string head = format("%s %s HTTP/1.1", method, url);
  head += CRLF;
  head += format_headers(headers);
  head += CRLF;

  // From here to the response the socket belongs to this call. If sending throws, it never reaches
  // return_(), so a connection with half a request on it isn't used again.
  net::SocketPtr socket = pool_.connect();
  socket->send(head);
  send_body(*socket, body, length);
  // The callback captures the pool and not `this`, as the caller may drop the Host while the
  // response is still being read.
  SocketPool* pool = &pool_;
  return std::make_unique<HttpResponse>(
      method, std::move(socket), [pool](net::SocketPtr done) { pool->return_(std::move(done)); });
}

SecureHost::SecureHost(std::string host, int port)
    : Host(host, port, "https", 443, SslSocketPool::get(to_idna(host), port), https_log()) {}

namespace {

// Checks the proxy's scheme and converts its host, so that the pool key and proxy_ hold the same
// form.
ProxyAddress wire_form(const ProxyAddress& proxy) {
  default_port_of(proxy.scheme);
  return {proxy.scheme, to_idna(proxy.host), proxy.port};
}

}  // namespace

TunneledHost::TunneledHost(const ProxyAddress& proxy, std::string host, int port)
    : Host(host, port, "https", 443, TunnelSocketPool::get(wire_form(proxy), to_idna(host), port),
           https_log()),
      proxy_(wire_form(proxy)) {}

ProxiedHost::ProxiedHost(std::shared_ptr<Connection> proxy_host, std::string scheme,
                         std::string host, std::optional<int> port)
    : proxy_host_(std::move(proxy_host)),
      scheme_(std::move(scheme)),
      host_(to_idna(host)),
      port_(port) {
  // Rejects an unsupported scheme at construction, which also means port() can't throw for it
  // later.
  default_port_of(scheme_);
}

int ProxiedHost::port() const {
  return port_ ? *port_ : default_port_of(scheme_);
}

std::unique_ptr<Response> ProxiedHost::request(const std::string& method, const std::string& url,
                                               Body body, Headers headers) {
  std::string target = scheme_ + "://" + bracketed(host_);
  if (port_) target += format(":%d", *port_);
  return proxy_host_->request(method, target + url, std::move(body), std::move(headers));
}

}  // namespace vesk::http
