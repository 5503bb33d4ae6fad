#include "vesk/http/tunnel.h"

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/parse.h"
#include "vesk/http/socket_source.h"

namespace vesk::http {

namespace {

// The authority form of the target, as CONNECT and its Host header name it.
std::string authority(const std::string& host, int port) {
  if (host.empty() || host.find_first_of(" \t\r\n/") != host.npos) {
    throw ValueError(format("Invalid tunnel target: %r", host));
  }
  return format(host.find(':') == host.npos ? "%s:%d" : "[%s]:%d", host, port);
}

// Reads and drops the body a proxy announced with its consent: it is not the target's, and left
// unread it would be taken for the start of the TLS handshake.
void drop_answer_body(BufferedReader& reader, const Headers& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end()) return;
  std::optional<std::int64_t> length = parse_content_length(it->second);
  if (!length) throw HttpError(format("Invalid Content-Length: %r", it->second));
  if (*length > kMaxTunnelAnswerBody) {
    throw HttpError(format("Proxy answer to CONNECT too long: %d bytes", *length));
  }
  iterstreams::Chunks body = socket_iter(reader, length);
  while (body->next()) {
  }
}

}  // namespace

void open_tunnel(platform::Socket& proxy, const std::string& host, int port) {
  const std::string target = authority(host, port);
  proxy.send(format("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", target, target));
  SocketSource source(proxy);
  BufferedReader reader(source);
  const StatusLine status = read_status(reader);
  const Headers headers = read_headers(reader);
  if (status.status < 200 || status.status > 299) {
    throw SocketError(format("Proxy refused the tunnel to %s:%d: %d %s", host, port, status.status,
                             status.reason));
  }
  drop_answer_body(reader, headers);
  // TLS starts with the client's message: anything the proxy sent beyond its answer would be
  // read as the target's and break the handshake in a confusing way.
  if (reader.buffered() > 0) throw HttpError("Proxy sent data after its answer to CONNECT");
}

}  // namespace vesk::http
