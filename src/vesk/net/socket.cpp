/*
 * Checks a connection with a zero-timeout poll; a SocketError from it counts as disconnected.
 */
#include "vesk/net/socket.h"

#include "vesk/errors.h"

namespace vesk::net {

bool is_connected(platform::Socket& socket) {
  if (socket.is_closed()) return false;
  try {
    return !socket.poll_readable(0);
  } catch (const SocketError&) {
    return false;
  }
}

}  // namespace vesk::net
