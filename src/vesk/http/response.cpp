/*
 * Parses one HTTP response off a socket and serves its body in chunks. The constructor reads the
 * head, settles how the body ends and sets up the chunk source; a bodiless response finishes
 * there. Both ways of reading go through pull(), which finishes the response at the end of the
 * body and closes the socket on a read error.
 */
#include "vesk/http/response.h"

#include <algorithm>
#include <utility>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/bandwidth.h"

namespace vesk::http {

HttpResponse::HttpResponse(std::string method, net::SocketPtr socket, GiveBack give_back)
    : socket_(std::move(socket)),
      give_back_(std::move(give_back)),
      source_(*socket_),
      reader_(source_) {
  // Must be set before decide_length(), which treats an answer to HEAD as bodiless.
  req_method_ = std::move(method);
  read_head();
  decide_length();
  if (content_length_ == 0) {
    finish();
  } else if (chunked_) {
    body_ = chunked_decode_iter(socket_iter(reader_));
  } else {
    body_ = socket_iter(reader_, content_length_);
  }
}

HttpResponse::~HttpResponse() = default;

void HttpResponse::read_head() {
  StatusLine line = read_status(reader_);
  for (int continues = 0; line.status == 100; ++continues) {
    // 32 interim responses are skipped; a 33rd raises.
    if (continues == kMaxContinues) throw HttpError("Too many 100 Continue responses");
    read_headers(reader_);
    line = read_status(reader_);
  }
  version_ = line.version;
  status_ = line.status;
  reason_ = std::move(line.reason);
  headers_ = read_headers(reader_);
}

void HttpResponse::decide_length() {
  if (req_method_ == "HEAD" || status_ < 200 || status_ == 204 || status_ == 304) {
    content_length_ = 0;
  } else if (auto te = header("transfer-encoding"); te && lower_ascii(*te) == "chunked") {
    chunked_ = true;
  } else if (auto length = header("content-length")) {
    // The count is never allocated at once.
    content_length_ = parse_content_length(*length);
    if (!content_length_) throw HttpError(format("Invalid Content-Length: %r", *length));
  }
  // With neither a length nor chunks, only the closing of the connection marks the body's end, so
  // it can't carry another response.
  last_response_ = (!content_length_ && !chunked_) || !keep_alive(headers_, version_ == 11);
}

std::optional<Bytes> HttpResponse::next_chunk() {
  // What read() left over comes first, or the body would be out of order.
  if (!pending_.empty()) return std::exchange(pending_, {});
  return pull();
}

std::optional<Bytes> HttpResponse::pull() {
  if (finished_) return std::nullopt;
  if (!body_) {
    throw ValueError("The connection of this response was closed before the end of its body");
  }
  std::optional<Bytes> chunk;
  try {
    chunk = body_->next();
  } catch (...) {
    close_socket();
    throw;
  }
  if (!chunk) {
    finish();
  } else {
    throttle_download(chunk->size());
  }
  return chunk;
}

Bytes HttpResponse::read(std::int64_t size) {
  if (size < 0) {
    Bytes out = std::exchange(pending_, {});
    while (auto chunk = pull()) out += *chunk;
    return out;
  }
  const auto want = static_cast<size_t>(size);
  // With 8-byte chunks, read(5) pulls 8 and keeps 3 in pending_. Reading exactly the body's length
  // doesn't finish the response: that takes one more pull, which meets the end.
  while (pending_.size() < want) {
    std::optional<Bytes> chunk = pull();
    if (!chunk) break;
    pending_ += *chunk;
  }
  const size_t n = std::min(want, pending_.size());
  Bytes out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

void HttpResponse::discard() {
  if (!finished_) close_socket();
}

void HttpResponse::finish() {
  finished_ = true;
  body_.reset();
  if (!socket_) return;
  if (last_response_ || reader_.buffered() > 0 || !give_back_) {
    close_socket();
  } else {
    give_back_(std::move(socket_));
  }
}

void HttpResponse::close_socket() {
  // The body source goes first because it reads through the socket released below.
  body_.reset();
  if (!socket_) return;
  socket_->close();
  socket_.reset();
}

iterstreams::Chunks body_chunks(std::shared_ptr<Response> response) {
  return iterstreams::make_chunks([response] { return response->next_chunk(); });
}

}  // namespace vesk::http
