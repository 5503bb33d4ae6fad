// What the HTTP client tests share: an Env whose proxy variables the test chooses, a Net that
// records what the client sends, and a fixture with a state of its own (fresh HTTP/HTTPS service
// instances made under that Env, short time-outs) and a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/net.h"
#include "support/script_server.h"
#include "vesk/context/state.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/pool.h"

namespace vesk::http::fixture {

// The real Env, except that the proxy variables are only those in `vars`.
class ProxyEnv : public platform::EnvWrapper {
 public:
  ProxyEnv() : EnvWrapper(platform::Env::get()) {}
  std::map<std::string, std::string> vars;

  std::optional<std::string> getenv(const std::string& name) override {
    static const char* const kProxyVars[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
    for (const char* proxy_var : kProxyVars) {
      if (name != proxy_var) continue;
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    }
    return target().getenv(name);
  }
};

// A socket that records each send() call: what goes out in one piece, and the bytes a proxy or
// anyone on the wire sees (below TLS, which sends through it). Used by one thread at a time.
class RecordingSocket : public platform::SocketWrapper {
 public:
  RecordingSocket(std::unique_ptr<platform::Socket> inner, std::vector<std::string>& sends)
      : SocketWrapper(std::move(inner)), sends_(sends) {}
  void send(std::string_view data) override {
    sends_.emplace_back(data);
    SocketWrapper::send(data);
  }

 private:
  std::vector<std::string>& sends_;
};

// Real TCP connections that record what is sent on them (install with platform::ScopedNet; for
// requests made by the test's own thread).
class RecordingNet : public platform::NetWrapper {
 public:
  RecordingNet() : NetWrapper(platform::posix_net()) {}
  std::unique_ptr<platform::Socket> connect_tcp(const std::string& host, int port, double ct,
                                                double it) override {
    return std::make_unique<RecordingSocket>(target().connect_tcp(host, port, ct, it), sends);
  }
  std::vector<std::string> sends;
};

class HttpFixture : public ::testing::Test {
 protected:
  HttpFixture() {
    connect_timeout.set(5.0);
    idle_timeout.set(5.0);
  }

  // A fresh client of the scheme, made now under env_ (so with the proxy variables set so far).
  std::shared_ptr<HttpClient> client(const std::string& scheme = "http") {
    platform::ScopedEnv scoped(env_);
    if (scheme == "https") return std::make_shared<HTTPS>();
    return std::make_shared<HTTP>();
  }
  // A plain connection object for a server (no proxy).
  std::shared_ptr<Connection> connect(const testing_support::ScriptServer& server) {
    return std::make_shared<Host>("127.0.0.1", server.port());
  }
  // Idle sockets in the plain pool of a server.
  static size_t idle(const testing_support::ScriptServer& server) {
    return SocketPool::get("127.0.0.1", server.port()).idle_count();
  }

  ProxyEnv env_;
  context::StateScope scope_{context::State::get()->child()};
};

}  // namespace vesk::http::fixture
