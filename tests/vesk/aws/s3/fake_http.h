// A scripted stand-in for the HTTP client in the storage tests: FakeConnection answers each
// request with the next scripted FakeResponse (or throws the scripted error) and records what
// was sent, with the body read to its end. Not synchronised: one test thread at a time.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/http/http.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3::testing {

// What became of a FakeResponse; outlives the response.
struct ResponseFate {
  bool discarded = false;
  bool read_to_end = false;
};

class FakeResponse : public http::Response {
 public:
  FakeResponse(int status, std::string body = {}, http::Headers headers = {},
               std::string reason = "Reason")
      : body_(std::move(body)) {
    status_ = status;
    reason_ = std::move(reason);
    headers_ = std::move(headers);
    content_length_ = static_cast<std::int64_t>(body_.size());
  }
  std::optional<http::Bytes> next_chunk() override {
    if (pos_ >= body_.size()) {
      fate_->read_to_end = true;
      return std::nullopt;
    }
    // Small chunks, so that readers can't rely on one chunk holding everything.
    http::Bytes chunk = body_.substr(pos_, 7);
    pos_ += chunk.size();
    return chunk;
  }
  http::Bytes read(std::int64_t size) override {
    const size_t n = size < 0 ? body_.size() - pos_ : static_cast<size_t>(size);
    http::Bytes out = body_.substr(pos_, n);
    pos_ += out.size();
    if (pos_ >= body_.size()) fate_->read_to_end = true;
    return out;
  }
  void discard() override { fate_->discarded = true; }
  bool finished() const override { return fate_->read_to_end || body_.empty(); }
  std::shared_ptr<const ResponseFate> fate() const { return fate_; }

 private:
  std::string body_;
  size_t pos_ = 0;
  std::shared_ptr<ResponseFate> fate_ = std::make_shared<ResponseFate>();
};

// An XML answer with the service's content type.
inline std::unique_ptr<FakeResponse> xml_answer(int status, std::string xml,
                                                http::Headers headers = {}) {
  headers["content-type"] = "application/xml";
  return std::make_unique<FakeResponse>(status, std::move(xml), std::move(headers));
}

// An error document with the given code (and extra elements inside <Error>).
inline std::unique_ptr<FakeResponse> error_answer(int status, const std::string& code,
                                                  const std::string& extra = {},
                                                  http::Headers headers = {}) {
  return xml_answer(status,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
                        "</Code><Message>about " + code + "</Message>" + extra +
                        "<RequestId>RID</RequestId></Error>",
                    std::move(headers));
}

struct SentRequest {
  std::string host;  // the host the connection was asked for
  std::string method;
  std::string url;
  http::Headers headers;
  std::optional<std::string> body;  // read to its end; none when there was no body
};

// A clock that stands still at `now` and records the waits asked for instead of sleeping.
// Installed as the process's Env for its lifetime.
class FakeClock : public platform::EnvWrapper {
 public:
  explicit FakeClock(double now) : EnvWrapper(platform::Env::get()), now_(now), scoped_(*this) {}
  double now() override { return now_; }
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(seconds);
  }
  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  double now_;
  mutable std::mutex mutex_;
  std::vector<double> waits_;
  platform::ScopedEnv scoped_;
};

// One scripted step: an answer, or an error thrown by request().
using Step = std::variant<std::unique_ptr<http::Response>, std::exception_ptr>;

struct Script {
  std::deque<Step> steps;
  std::vector<SentRequest> sent;

  void answer(std::unique_ptr<http::Response> response) { steps.emplace_back(std::move(response)); }
  template <typename Error>
  void fail(Error error) {
    steps.emplace_back(std::make_exception_ptr(std::move(error)));
  }
};

class FakeConnection : public http::Connection {
 public:
  FakeConnection(Script& script, std::string host) : script_(script), host_(std::move(host)) {}

  std::unique_ptr<http::Response> request(const std::string& method, const std::string& url,
                                          http::Body body, http::Headers headers) override {
    SentRequest sent{host_, method, url, std::move(headers), std::nullopt};
    if (auto* bytes = std::get_if<http::Bytes>(&body)) sent.body = *bytes;
    if (auto* chunks = std::get_if<iterstreams::Chunks>(&body)) {
      sent.body = iterstreams::join(*chunks);
      // As the real client does: the bytes sent, on the upload channel.
      report::Report::emit("http.upload", static_cast<std::int64_t>(sent.body->size()));
    }
    script_.sent.push_back(std::move(sent));
    if (script_.steps.empty()) throw AssertionError("no scripted answer left for " + url);
    Step step = std::move(script_.steps.front());
    script_.steps.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&step)) std::rethrow_exception(*error);
    return std::move(std::get<std::unique_ptr<http::Response>>(step));
  }
  const std::string& scheme() const override { return scheme_; }
  const std::string& host() const override { return host_; }
  int port() const override { return 443; }

 private:
  Script& script_;
  std::string host_;
  std::string scheme_ = "https";
};

}  // namespace vesk::aws::s3::testing
