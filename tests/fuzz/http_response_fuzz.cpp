// libFuzzer target: a server's answer, as hostile as the fuzzer can make it, read by the response
// reader (status line, headers, body framing) or fed straight to the chunked decoder.
//
// Input layout: byte 0 picks the mode and the request method, byte 1 the size of the pieces the
// fake socket hands out per recv (1 to 256 bytes, so that splits inside lines and chunk sizes are
// covered), the rest is what the "server" sent. Any error of the program's hierarchy is a fine
// outcome; a crash, a sanitizer report, a hang or another exception is a finding.
//
// Build: CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DBRENVIK_FUZZ=ON
//        -DBRENVIK_TESTS=OFF -DBRENVIK_GUI=OFF && cmake --build build/fuzz --target
//        http_response_fuzz
// Run:   build/fuzz/http_response_fuzz -max_total_time=300 -max_len=4096 -timeout=5
//          -dict=tests/fuzz/http.dict /tmp/corpus tests/fuzz/corpus/http_response
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "vesk/errors.h"
#include "vesk/http/parse.h"
#include "vesk/http/response.h"

namespace {

// A socket whose peer sent `data`, handed out `piece` bytes at a time, then closed.
class FuzzSocket : public platform::Socket {
 public:
  FuzzSocket(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  void send(std::string_view) override {}
  size_t recv(char* buf, size_t size) override {
    if (closed_) throw vesk::SocketError("closed");
    size_t n = std::min({size, piece_, data_.size()});
    std::copy_n(data_.data(), n, buf);
    data_.remove_prefix(n);
    return n;
  }
  bool poll_readable(double) override { return !data_.empty(); }
  void set_idle_timeout(double) override {}
  double idle_timeout() const override { return 0; }
  void close() override { closed_ = true; }
  bool is_closed() const override { return closed_; }
  int fd() const override { return closed_ ? -1 : 3; }
  std::string describe() const override { return "<fuzz socket>"; }

 private:
  std::string_view data_;
  size_t piece_;
  bool closed_ = false;
};

// The same bytes as a ByteSource for the decoder alone.
class FuzzSource : public vesk::http::ByteSource {
 public:
  explicit FuzzSource(FuzzSocket& socket) : socket_(socket) {}
  size_t recv(char* buf, size_t size) override { return socket_.recv(buf, size); }

 private:
  FuzzSocket& socket_;
};

void read_response(std::string_view wire, size_t piece, const char* method) {
  vesk::http::HttpResponse response(method, std::make_unique<FuzzSocket>(wire, piece), {});
  // The body can't be longer than what was sent: more would mean bytes made up or repeated.
  size_t total = 0;
  while (auto chunk = response.next_chunk()) {
    if (chunk->size() > vesk::http::kBlockSize) __builtin_trap();
    total += chunk->size();
    if (total > wire.size()) __builtin_trap();
  }
}

void decode_chunked(std::string_view wire, size_t piece) {
  FuzzSocket socket(wire, piece);
  FuzzSource source(socket);
  auto chunks = vesk::http::chunked_decode_iter(vesk::http::socket_iter(source));
  size_t total = 0;
  while (auto chunk = chunks->next()) {
    total += chunk->size();
    if (total > wire.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t piece = 1 + data[1];
  std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);
  static const char* const kMethods[] = {"GET", "HEAD", "PUT", "DELETE"};
  try {
    if (mode & 0x80) {
      decode_chunked(wire, piece);
    } else {
      read_response(wire, piece, kMethods[mode % 4]);
    }
  } catch (const vesk::Error&) {
    // A refused answer: what the client must do with garbage.
  }
  return 0;
}
