// Requests and responses against the scripted server: request heads, body framings and the
// pooling decisions they lead to, errors, time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/log_capture.h"
#include "support/script_server.h"
#include "vesk/errors.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/http_fixture.h"
#include "vesk/http/pool.h"
#include "vesk/report/report.h"

namespace vesk::http {
namespace {

using testing_support::Answer;
using testing_support::http_response;
using testing_support::ScriptServer;

class HttpClientTest : public fixture::HttpFixture {};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(HttpClientTest, RequestHeadHasCapitalisedNamesHostAndIdentityEncoding) {
  ScriptServer server;
  server.answer(http_response("ok"));
  server.answer(http_response("ok"));
  auto conn = connect(server);
  conn->request("GET", "/bucket/key?acl", {},
                {{"content-md5", "abc=="}, {"x-amz-meta-stream-format", "1"}})
      ->read();
  // The caller's own Host and Accept-Encoding are kept.
  conn->request("PUT", "/k", Bytes("body"), {{"host", "b.example"}, {"accept-encoding", "gzip"}})
      ->read();
  ASSERT_TRUE(server.wait_received(2));
  const auto got = server.received();
  EXPECT_EQ(got[0].request_line(), "GET /bucket/key?acl HTTP/1.1");
  EXPECT_EQ(got[0].header_lines(),
            (std::vector<std::string>{"Accept-Encoding: identity",
                                      "Content-Md5: abc==", "Host: " + server.host_port(),
                                      "X-Amz-Meta-Stream-Format: 1"}));
  EXPECT_EQ(got[1].request_line(), "PUT /k HTTP/1.1");
  EXPECT_EQ(
      got[1].header_lines(),
      (std::vector<std::string>{"Accept-Encoding: gzip", "Content-Length: 4", "Host: b.example"}));
  EXPECT_EQ(got[1].body, "body");
}

TEST_F(HttpClientTest, HostHeaderOmitsTheDefaultPort) {
  EXPECT_EQ(Host("Example.COM", 80).host_repr(), "example.com");
  EXPECT_EQ(Host("example.com", 8080).host_repr(), "example.com:8080");
  EXPECT_EQ(SecureHost("example.com", 443).host_repr(), "example.com");
  EXPECT_EQ(SecureHost("example.com", 80).host_repr(), "example.com:80");
  EXPECT_EQ(Host("::1", 8080).host_repr(), "[::1]:8080");
  EXPECT_EQ(Host("b\xc3\xbc"
                 "cher.example",
                 80)
                .host(),
            "xn--bcher-kva.example");
}

TEST_F(HttpClientTest, HeadGoesInOnePieceAndChunksWholeWithUploadReports) {
  ScriptServer server;
  server.answer(http_response("stored"));
  fixture::RecordingNet net;
  platform::ScopedNet scoped(net);
  std::vector<std::int64_t> reported;
  report::Report::Fork fork;
  report::Report::Registration upload("http.upload", [&](const report::ReportArgs& args) {
    reported.push_back(report::arg_int(args, 0));
  });

  auto response = connect(server)->request(
      "PUT", "/key", iterstreams::chunks_of({"abc", "", "defg"}), {{"Content-Length", "7"}});
  EXPECT_EQ(response->read(), "stored");
  ASSERT_EQ(net.sends.size(), 3u);
  EXPECT_EQ(net.sends[0].rfind("PUT /key HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(net.sends[0].ends_with("\r\n\r\n"));
  EXPECT_EQ(net.sends[1], "abc");
  EXPECT_EQ(net.sends[2], "defg");
  EXPECT_EQ(reported, (std::vector<std::int64_t>{3, 0, 4}));
  ASSERT_TRUE(server.wait_received(1));
  EXPECT_EQ(server.received()[0].body, "abcdefg");
}

// A listener may end the request from its report (a cancel). Reports follow each chunk, except
// the last one's, which comes just before it: once the last byte is out, the server may have
// stored the body, and nothing may end the request any more.
TEST_F(HttpClientTest, AReportThatEndsTheRequestNeverFollowsTheLastByte) {
  const struct {
    int stop_at;
    std::vector<std::string> body_sent;
  } cases[] = {
      {1, {"abc"}},  // after the first chunk
      {2, {"abc"}},  // after the empty one
      {3, {"abc"}},  // before the last: the body stays short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_at);
    ScriptServer server;
    fixture::RecordingNet net;
    platform::ScopedNet scoped(net);
    report::Report::Fork fork;
    int reports = 0;
    report::Report::Registration upload("http.upload", [&](const report::ReportArgs&) {
      if (++reports == c.stop_at) throw ProcessCancelled("stopped");
    });
    EXPECT_THROW(
        connect(server)->request("PUT", "/key", iterstreams::chunks_of({"abc", "", "defg"}),
                                 {{"Content-Length", "7"}}),
        ProcessCancelled);
    ASSERT_FALSE(net.sends.empty());
    EXPECT_EQ(std::vector<std::string>(net.sends.begin() + 1, net.sends.end()), c.body_sent);
  }
}

TEST_F(HttpClientTest, ChunkBodiesNeedTheirExactContentLength) {
  ScriptServer server;
  auto conn = connect(server);
  const struct {
    std::vector<Bytes> chunks;
    Headers headers;
    const char* error;
  } cases[] = {
      {{"abc"}, {}, "A request body given as chunks needs a Content-Length header"},
      {{"abc", "def"}, {{"Content-Length", "4"}}, "Request body is longer than its Content-Length"},
      {{"abc"}, {{"Content-Length", "4"}}, "Request body is shorter than its Content-Length"},
      {{"abc"}, {{"Content-Length", "three"}}, "Invalid Content-Length header: 'three'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      conn->request("PUT", "/k", iterstreams::chunks_of(c.chunks), c.headers);
      ADD_FAILURE() << "sent";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_EQ(idle(server), 0u);  // a half-sent request never leaves its socket for reuse
  EXPECT_THROW(conn->request("GET", "/a b"), ValueError);
  EXPECT_THROW(conn->request("GET", "/a\r\nX: y"), ValueError);
}

TEST_F(HttpClientTest, BodyLengthDecidesWhenTheSocketGoesBack) {
  const struct {
    const char* name;
    const char* method;
    Answer answer;
    int status;
    const char* body;
    bool pooled_at_once;  // back in the pool before the body is read
    bool pooled_after;    // back in the pool after the body was read to its end
    bool last_response;
  } cases[] = {
      {"length 0",
       "GET",
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       200,
       "",
       true,
       true,
       false},
      {"204", "GET", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, "", true, true, false},
      {"304",
       "GET",
       {"HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"},
       304,
       "",
       true,
       true,
       false},
      {"HEAD",
       "HEAD",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"},
       200,
       "",
       true,
       true,
       false},
      {"fixed", "GET", {http_response("hello")}, 200, "hello", false, true, false},
      {"until close",
       "GET",
       {"HTTP/1.1 200 OK\r\n\r\nuntil close", false, true},
       200,
       "until close",
       false,
       false,
       true},
      {"1.0",
       "GET",
       {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       200,
       "ok",
       false,
       false,
       true},
      {"1.0 keep-alive",
       "GET",
       {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok"},
       200,
       "ok",
       false,
       true,
       false},
      {"1.1 close",
       "GET",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
       200,
       "ok",
       false,
       false,
       true},
      {"chunked",
       "GET",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n"},
       200,
       "hello!",
       false,
       true,
       false},
      {"chunked bytewise",
       "GET",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true},
       200,
       "hello",
       false,
       true,
       false},
      {"100 continue",
       "PUT",
       {"HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
        "2\r\n\r\nok"},
       201,
       "ok",
       false,
       true,
       false},
      {"more than announced",
       "GET",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"},
       200,
       "ok",
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.answer(c.answer);
    auto response = connect(server)->request(c.method, "/x");
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->last_response(), c.last_response);
    EXPECT_EQ(idle(server), c.pooled_at_once ? 1u : 0u);
    EXPECT_EQ(response->finished(), c.pooled_at_once);
    EXPECT_EQ(response->read(), c.body);
    EXPECT_TRUE(response->finished());
    EXPECT_EQ(idle(server), c.pooled_after ? 1u : 0u);
    EXPECT_EQ(response->read(10), "");  // an exhausted body reads as empty
  }
}

TEST_F(HttpClientTest, ResponseFieldsAndBufferedReads) {
  ScriptServer server;
  server.answer(http_response("hello world", "X-Amz-Request-Id: r1\r\nX-Multi: a\r\nx-multi: b\r\n",
                              "404 Not Found"));
  auto response = connect(server)->request("GET", "/x");
  EXPECT_EQ(response->version(), 11);
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(response->reason(), "Not Found");
  EXPECT_EQ(response->req_method(), "GET");
  EXPECT_EQ(response->header("x-amz-request-id"), "r1");
  EXPECT_EQ(response->header("x-multi"), "a, b");
  EXPECT_EQ(response->header("etag"), std::nullopt);
  EXPECT_EQ(response->content_length(), 11);
  EXPECT_FALSE(response->chunked());
  EXPECT_EQ(response->read(3), "hel");
  EXPECT_EQ(response->read(0), "");
  std::shared_ptr<Response> shared = std::move(response);
  auto chunks = body_chunks(shared);
  EXPECT_EQ(iterstreams::join(chunks), "lo world");
  EXPECT_EQ(idle(server), 1u);
}

TEST_F(HttpClientTest, ErrorsCloseTheSocket) {
  const struct {
    const char* name;
    Answer answer;
    const char* error;  // on the request, or on reading the body
  } cases[] = {
      {"bad status", {"HTTP/1.1 OK\r\n\r\n"}, "Bad status line: 'HTTP/1.1 OK\\r\\n'"},
      {"silent close", {"", false, true}, "Bad status line: ''"},
      {"bad length",
       {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
       "Invalid Content-Length: '-1'"},
      {"short body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", false, true},
       "Data exhausted before reaching maxlen"},
      {"bad chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n"},
       "Invalid chunk size: '5;x=1'"},
      {"cut chunks",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, true},
       "Interrupted chunked stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.answer(c.answer);
    std::unique_ptr<Response> response;
    try {
      response = connect(server)->request("GET", "/x");
      response->read();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    EXPECT_EQ(idle(server), 0u);
    if (response) {
      EXPECT_FALSE(response->finished());
      EXPECT_THROW(response->read(), ValueError);  // its connection is gone
    }
  }
}

TEST_F(HttpClientTest, DiscardClosesAnUnreadBody) {
  ScriptServer server;
  server.answer(http_response(std::string(100000, 'x')));
  auto response = connect(server)->request("GET", "/big");
  EXPECT_EQ(response->read(5), "xxxxx");
  response->discard();
  EXPECT_EQ(idle(server), 0u);
  EXPECT_TRUE(server.wait_closed(1));
}

TEST_F(HttpClientTest, SequentialRequestsShareOneConnection) {
  ScriptServer server;
  for (int i = 0; i < 100; ++i) server.answer(http_response(std::to_string(i)));
  auto conn = connect(server);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(conn->request("GET", "/n")->read(), std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(idle(server), 1u);
}

TEST_F(HttpClientTest, ConcurrentRequestsEachTakeTheirOwnSocket) {
  ScriptServer server;
  constexpr int kThreads = 4, kEach = 25;
  for (int i = 0; i < kThreads * kEach; ++i) server.answer(http_response("same"));
  auto conn = connect(server);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      context::StateScope scope(context::State::get()->child());
      idle_timeout.set(10.0);
      for (int i = 0; i < kEach; ++i) {
        if (conn->request("GET", "/n")->read() == "same") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kEach);
  EXPECT_LE(server.connections(), kThreads);
  EXPECT_EQ(idle(server), static_cast<size_t>(server.connections()));
}

TEST_F(HttpClientTest, IdleSocketClosedByTheServerIsReplaced) {
  ScriptServer server;
  server.answer(Answer{http_response("first"), false, true});  // keep-alive, yet closed after
  server.answer(http_response("second"));
  auto conn = connect(server);
  EXPECT_EQ(conn->request("GET", "/1")->read(), "first");
  ASSERT_TRUE(server.wait_closed(1));

  testing_support::LogCapture capture("vesk.http.pool");
  SocketPool::log().set_min_level(log::DEBUG);
  EXPECT_EQ(conn->request("GET", "/2")->read(), "second");
  SocketPool::log().set_min_level(log::INFO);
  EXPECT_EQ(server.connections(), 2);

  const std::string tag = "[" + server.host_port() + "] ";
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.level, log::DEBUG);
    lines.push_back(r.message);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(tag + "Got connection from pool: <socket fd=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], tag + "Discarding disconnected socket");
  EXPECT_EQ(lines[2], tag + "Creating new connection...");
  EXPECT_EQ(lines[3], tag + "Created new connection");
}

TEST_F(HttpClientTest, PoolLinesAreHiddenAtTheDefaultLevel) {
  ScriptServer server;
  server.answer(http_response(""));
  testing_support::LogCapture capture("vesk.http.pool");
  connect(server)->request("GET", "/")->read();
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  ScriptServer server;
  Answer hold;
  hold.hold = true;
  server.answer(hold);
  context::StateScope scope(context::State::get()->child());
  idle_timeout.set(0.2);
  auto start = std::chrono::steady_clock::now();
  try {
    connect(server)->request("GET", "/");
    FAIL() << "answered";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.message(), "timed out: waiting for data from " + server.host_port());
  }
  EXPECT_LT(seconds_since(start), 5);
  EXPECT_EQ(idle(server), 0u);
}

TEST_F(HttpClientTest, UnreachableServerTimesOut) {
  testing_support::FullBacklog backlog;
  ASSERT_TRUE(backlog.full());
  context::StateScope scope(context::State::get()->child());
  connect_timeout.set(0.2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Host("127.0.0.1", backlog.port()).request("GET", "/"), SocketError);
  EXPECT_LT(seconds_since(start), 5);
}

TEST_F(HttpClientTest, UnknownHostIsADnsError) {
  EXPECT_THROW(Host("no-such-host.invalid", 80).request("GET", "/"), DnsError);
}

}  // namespace
}  // namespace vesk::http
