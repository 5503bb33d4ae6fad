// The tunnel through an HTTP proxy that carries an HTTPS connection: the client asks the proxy
// with "CONNECT host:port HTTP/1.1" to open a TCP connection to the target, and once the proxy
// agrees, the bytes on the proxy's connection are the target's. TLS then runs inside the tunnel
// between the client and the target, so the proxy relays only ciphertext: it learns the target's
// name and port, never the requests, their signatures or the bodies.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net.h"

namespace vesk::http {

// Largest answer body to CONNECT that is read and dropped; a proxy announcing more is broken.
inline constexpr std::int64_t kMaxTunnelAnswerBody = 64 * 1024;

// Asks the proxy at the other end of `proxy` (a fresh connection, plain or TLS) to open a tunnel
// to host:port (`host` without brackets) and reads its answer, so that the next byte on `proxy`
// is the target's. Every wait is bounded by the socket's idle time-out.
//
// Errors: a status other than 2xx is a SocketError "Proxy refused the tunnel to %s:%d: %d %s";
// a malformed answer raises what read_status and read_headers raise; an answer body (announced
// with Content-Length, read and dropped) over kMaxTunnelAnswerBody and bytes after the answer
// (the target can't have spoken yet) are HttpErrors; the socket's own errors propagate. After an
// error the connection is unusable and the caller must close it.
void open_tunnel(platform::Socket& proxy, const std::string& host, int port);

}  // namespace vesk::http
