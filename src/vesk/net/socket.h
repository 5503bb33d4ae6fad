// Connected sockets as the HTTP client holds them: plain TCP sockets from the platform seam, or
// TLS sockets over them (tls.h). Both are platform::Socket, so pools and responses treat them
// alike.
#pragma once

#include <memory>

#include "platform/net.h"

namespace vesk::net {

using SocketPtr = std::unique_ptr<platform::Socket>;

// Whether an idle connection can still carry a request: false once it was closed, and false when
// it is readable, since an idle keep-alive connection only becomes readable when the peer closed
// it (or sent something it shouldn't have). Never waits.
bool is_connected(platform::Socket& socket);

}  // namespace vesk::net
