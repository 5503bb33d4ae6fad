// The response to one request, read from its socket: the head at construction, the body on
// demand.
//
// The head is read through a BufferedReader that receives in blocks and keeps what it took
// beyond the head; the body reader gets those bytes first, so no body byte is lost and the head
// costs a few system calls instead of one per byte. Should bytes remain once the body is complete,
// the server sent more than it announced and the connection is closed instead of reused.
//
// A response owns its socket until the body has been read to its end. Finishing puts the socket
// back into its pool when the connection may be kept alive and closes it otherwise; an error while
// reading, discard() and destruction before the end close it. A socket on which an error occurred
// is never returned to a pool; reading on after that raises ValueError. A response is used by one
// thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vesk/http/http.h"
#include "vesk/http/parse.h"
#include "vesk/http/socket_source.h"
#include "vesk/net/socket.h"

namespace vesk::http {

// Interim "100 Continue" responses skipped before the real one; more is a broken server.
inline constexpr int kMaxContinues = 32;

class HttpResponse : public Response {
 public:
  // Reads the status line and headers (skipping 100 Continue responses) for a request made with
  // `method`. `give_back` takes the socket after a complete body on a reusable connection (the
  // host hands it to its pool); without one, the socket is closed then. Raises what read_status
  // and read_headers raise, HttpError "Invalid Content-Length: %r", and the socket's errors; the
  // socket is closed in every case.
  using GiveBack = std::function<void(net::SocketPtr)>;
  HttpResponse(std::string method, net::SocketPtr socket, GiveBack give_back);
  ~HttpResponse() override;

  std::optional<Bytes> next_chunk() override;
  Bytes read(std::int64_t size = -1) override;
  void discard() override;
  bool finished() const override { return finished_; }

  // Whether the response still holds its socket.
  bool holds_socket() const { return socket_ != nullptr; }

 private:
  // The next chunk from the socket, past what read() keeps.
  std::optional<Bytes> pull();
  void read_head();
  void decide_length();
  void finish();
  void close_socket();

  net::SocketPtr socket_;
  GiveBack give_back_;
  SocketSource source_;
  BufferedReader reader_;
  iterstreams::Chunks body_;  // reads through reader_; null once finished or closed
  bool finished_ = false;
  std::string pending_;  // received by read() beyond what it answered; next_chunk() hands it on
};

}  // namespace vesk::http
