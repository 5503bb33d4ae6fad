// The bytes received on a platform socket as a ByteSource, for reading a response head and body
// (or a proxy's answer to CONNECT) through the readers of parse.h.
#pragma once

#include "platform/net.h"
#include "vesk/http/parse.h"

namespace vesk::http {

// Borrows the socket, which must outlive it; close() closes the socket itself.
class SocketSource : public ByteSource {
 public:
  explicit SocketSource(platform::Socket& socket) : socket_(socket) {}
  size_t recv(char* buf, size_t size) override { return socket_.recv(buf, size); }
  void close() override { socket_.close(); }

 private:
  platform::Socket& socket_;
};

}  // namespace vesk::http
