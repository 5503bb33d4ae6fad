// A scripted HTTP server for the client's tests (tests only). It listens on 127.0.0.1 on a free
// port; per accepted connection, a thread reads requests (the head up to the empty line, then a
// body of the announced Content-Length) and answers each with the next scripted Answer, sent as
// raw bytes. It records what it received and counts connections.
//
// The transport is plain TCP unless a Transport wraps accepted connections (TLS in the TLS tests).
// Every blocking wait is bounded, and stop() (also run by the destructor) wakes and joins every
// thread, so a failing test never hangs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// One scripted answer to one request.
struct Answer {
  std::string bytes;          // the raw response
  bool byte_by_byte = false;  // send it one byte per send()
  bool close_after = false;   // close the connection after answering
  bool hold = false;          // send nothing and keep the connection open until the server stops
  double delay_seconds = 0;   // wait this long before answering (a slow service)
};

// One request as the server received it.
struct Received {
  int connection = 0;  // 1 for the first accepted connection, 2 for the next, …
  std::string head;    // request line and header lines, without the final empty line
  std::string body;

  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // The header lines exactly as sent ("Name: value"), in order.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> lines;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      size_t end = head.find("\r\n", pos + 2);
      lines.push_back(head.substr(pos + 2, end == std::string::npos ? end : end - pos - 2));
      pos = end;
    }
    return lines;
  }
  // The value of a header, its name compared case-insensitively; "" when absent.
  std::string header(std::string_view name) const {
    for (const std::string& line : header_lines()) {
      size_t colon = line.find(':');
      if (colon != name.size()) continue;
      if (std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
      }
    }
    return "";
  }
};

// A connection as the server sees it.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  // Up to `size` bytes; 0 or less at the end of the stream or on an error.
  virtual long read(char* buf, size_t size) = 0;
  virtual bool write(std::string_view data) = 0;
  // Wakes a read blocked in another thread (the stream is finished with afterwards).
  virtual void shutdown() = 0;
};

// Takes over an accepted descriptor; null when the connection can't be set up (a failed TLS
// handshake), in which case it closed the descriptor.
using Transport = std::function<std::unique_ptr<ServerStream>(int fd)>;

class PlainStream : public ServerStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override { ::close(fd_); }
  long read(char* buf, size_t size) override { return ::recv(fd_, buf, size, 0); }
  bool write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

inline Transport plain_transport() {
  return [](int fd) { return std::make_unique<PlainStream>(fd); };
}

class ScriptServer {
 public:
  explicit ScriptServer(Transport transport = plain_transport())
      : transport_(std::move(transport)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("script server: can't listen");
    }
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptServer() { stop(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  void answer(std::string bytes) { answer(Answer{std::move(bytes)}); }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Waits until `count` connections have ended (false after `seconds`).
  bool wait_closed(int count, double seconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return ended_ >= count; });
  }
  bool wait_received(size_t count, double seconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return received_.size() >= count; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (ServerStream* stream : live_) stream->shutdown();
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
    accept_thread_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        if (stopping_) return;
        continue;
      }
      // A bound on every read, so a connection thread never outlives a broken test for long.
      timeval bound{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int number = ++accepted_;
      threads_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  void serve(int fd, int number) {
    // A transport may write with plain write() (OpenSSL does): a client that hangs up must give
    // this thread EPIPE, not kill the test program. Blocked for this thread only, so a client
    // that lets SIGPIPE through still fails loudly.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<ServerStream> stream = transport_(fd);
    if (stream) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) stream->shutdown();
        live_.push_back(stream.get());
      }
      converse(*stream, number);
      std::lock_guard lock(mutex_);
      live_.erase(std::find(live_.begin(), live_.end(), stream.get()));
    }
    stream.reset();  // closes the connection
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }

  void converse(ServerStream& stream, int number) {
    std::string buffer;
    for (;;) {
      Received request;
      request.connection = number;
      if (!read_request(stream, buffer, request)) return;
      Answer a;
      {
        std::unique_lock lock(mutex_);
        received_.push_back(request);
        changed_.notify_all();
        if (answers_.empty()) return;
        a = std::move(answers_.front());
        answers_.pop_front();
        if (a.hold) {
          changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_; });
          return;
        }
        if (a.delay_seconds > 0 &&
            changed_.wait_for(lock, std::chrono::duration<double>(a.delay_seconds),
                              [&] { return stopping_; })) {
          return;
        }
      }
      if (a.byte_by_byte) {
        for (char c : a.bytes) {
          if (!stream.write(std::string_view(&c, 1))) return;
        }
      } else if (!stream.write(a.bytes)) {
        return;
      }
      if (a.close_after) return;
    }
  }

  // Reads one request (head, then a body of its Content-Length) from `buffer` and the stream.
  static bool read_request(ServerStream& stream, std::string& buffer, Received& out) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(stream, buffer)) return false;
    }
    out.head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::string length = out.header("Content-Length");
    size_t due = length.empty() ? 0 : std::stoul(length);
    while (buffer.size() < due) {
      if (!read_more(stream, buffer)) return false;
    }
    out.body = buffer.substr(0, due);
    buffer.erase(0, due);
    return true;
  }

  static bool read_more(ServerStream& stream, std::string& buffer) {
    char block[4096];
    long n = stream.read(block, sizeof block);
    if (n <= 0) return false;
    buffer.append(block, static_cast<size_t>(n));
    return true;
  }

  Transport transport_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<Answer> answers_;
  std::vector<Received> received_;
  std::vector<ServerStream*> live_;
  std::vector<std::thread> threads_;
  int accepted_ = 0;
  int ended_ = 0;
};

// A listening socket whose accept queue is full, so that a further connection attempt stays
// unanswered: the client's connect can only end by its time-out.
class FullBacklog {
 public:
  FullBacklog() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listen_fd_, 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Fill the queue until an attempt no longer completes.
    for (int i = 0; i < 64 && !full_; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      pollfd p{fd, POLLOUT, 0};
      full_ = ::poll(&p, 1, 300) == 0;
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  bool full() const { return full_; }

 private:
  int listen_fd_;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

// A minimal response with a body and its Content-Length, plus extra header lines.
inline std::string http_response(const std::string& body, const std::string& extra_headers = "",
                                 const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

}  // namespace testing_support
