// A TCP proxy for tests that stands between the program and a server and breaks connections on
// purpose (tests only). Each accepted connection gets a plan from the test's function: a fault
// and the number of bytes (either way) after which it strikes. Faults:
//   kDrop         the connection is closed as the first request arrives, unanswered
//   kReset        the connection is reset (RST)
//   kStall        the traffic stops for `stall_seconds`, then goes on
//   kTruncate     the connection ends in the middle of a request or an answer
//   kServerError  the first request is answered "503 Slow Down" without reaching the server
//   kInternalError  the same with "500 Internal Server Error" (InternalError)
//   kSlow         answers come at `slow_bytes_per_second`
// Healthy connections (kNone) are forwarded as they are, keep-alive and all.
//
// Every connection is served by a thread of its own; the destructor stops accepting, ends every
// connection and joins the threads. injected() counts the faults that struck, by kind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

enum class Fault { kNone, kDrop, kReset, kStall, kTruncate, kServerError, kInternalError, kSlow };

inline const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "none";
    case Fault::kDrop: return "drop";
    case Fault::kReset: return "reset";
    case Fault::kStall: return "stall";
    case Fault::kTruncate: return "truncated answer";
    case Fault::kServerError: return "503 answer";
    case Fault::kInternalError: return "500 answer";
    case Fault::kSlow: return "slow link";
  }
  return "?";
}

struct FaultPlan {
  Fault fault = Fault::kNone;
  std::int64_t after_bytes = 0;  // passed either way before the fault strikes
};

class FaultProxy {
 public:
  // `plan` is called with each connection's number (from 0) on the acceptor's thread.
  FaultProxy(int server_port, std::function<FaultPlan(int connection)> plan)
      : server_port_(server_port), plan_(std::move(plan)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("fault proxy: no socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("fault proxy: can't listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FaultProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  std::map<Fault, int> injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
  }
  int connections() const { return connections_.load(); }

  double stall_seconds = 2;
  std::int64_t slow_bytes_per_second = 256 * 1024;

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void accept_loop() {
    for (int number = 0;; ++number) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) {
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ++connections_;
      const FaultPlan plan = plan_(number);
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, client, plan] { serve(client, plan); });
    }
  }

  void count(Fault fault) {
    std::lock_guard lock(mutex_);
    ++injected_[fault];
  }

  static void reset_and_close(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }

  static bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Answers the first request with the fault's error once its header has arrived.
  void answer_error(int client, Fault fault) {
    const bool busy = fault == Fault::kServerError;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
      pollfd ready{client, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    const std::string body =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") +
        (busy ? "SlowDown</Code><Message>Please reduce your request rate."
              : "InternalError</Code><Message>We encountered an internal error. Please try "
                "again.") +
        "</Message></Error>";
    const std::string answer = std::string("HTTP/1.1 ") +
                               (busy ? "503 Slow Down" : "500 Internal Server Error") +
                               "\r\nContent-Type: application/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               body;
    send_all(client, answer.data(), answer.size());
    count(fault);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  void serve(int client, FaultPlan plan) {
    if (plan.fault == Fault::kServerError || plan.fault == Fault::kInternalError) {
      return answer_error(client, plan.fault);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(server_port_);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    std::int64_t moved = 0;  // both ways
    bool struck = false;
    char buffer[16384];
    while (!stopping_) {
      pollfd ready[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(ready, 2, 200) <= 0) continue;
      if (ready[0].revents) {
        if (plan.fault == Fault::kDrop && !struck) {
          count(Fault::kDrop);  // the request goes nowhere and gets no answer
          break;
        }
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0 || !send_all(server, buffer, static_cast<size_t>(got))) break;
        moved += got;
      }
      if (ready[1].revents) {
        const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
        if (got <= 0 || !send_all(client, buffer, static_cast<size_t>(got))) break;
        moved += got;
        if (plan.fault == Fault::kSlow) {
          if (!struck) count(Fault::kSlow);
          struck = true;
          std::this_thread::sleep_for(
              std::chrono::duration<double>(static_cast<double>(got) / slow_bytes_per_second));
        }
      }
      if (struck || moved < plan.after_bytes) continue;
      if (plan.fault != Fault::kReset && plan.fault != Fault::kStall &&
          plan.fault != Fault::kTruncate) {
        continue;
      }
      struck = true;
      count(plan.fault);
      if (plan.fault == Fault::kStall) {
        std::this_thread::sleep_for(std::chrono::duration<double>(stall_seconds));
        continue;
      }
      if (plan.fault == Fault::kReset) {
        reset_and_close(client);
        ::close(server);
        return;
      }
      break;  // kTruncate: the client sees the end of the stream here
    }
    ::close(client);
    ::close(server);
  }

  const int server_port_;
  std::function<FaultPlan(int)> plan_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::map<Fault, int> injected_;
};

}  // namespace testing_support
