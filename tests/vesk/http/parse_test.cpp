#include "vesk/http/parse.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vesk/errors.h"
#include "vesk/http/idna.h"

namespace vesk::http {
namespace {

using iterstreams::Bytes;

// Delivers its bytes in the given pieces, at most `size` of a piece per recv; counts closes.
class PieceSource : public ByteSource {
 public:
  explicit PieceSource(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  static PieceSource whole(const std::string& text) { return PieceSource({text}); }
  static PieceSource bytewise(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return PieceSource(pieces);
  }
  size_t recv(char* buf, size_t size) override {
    ++recvs;
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    if (pieces_.empty()) return 0;
    std::string& front = pieces_.front();
    size_t n = std::min(size, front.size());
    front.copy(buf, n);
    front.erase(0, n);
    return n;
  }
  void close() override { ++closes; }
  int recvs = 0;
  int closes = 0;

 private:
  std::deque<std::string> pieces_;
};

// Runs `fn` and answers the error text, "" when nothing was raised; `T` is the expected class.
template <typename T>
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const T& e) {
    return e.message();
  }
  return "";
}

TEST(HttpParseHost, SplitsHostAndPort) {
  const struct {
    const char* text;
    HostPort expected;
  } cases[] = {
      {"example.com", {"example.com", 80}},
      {"example.com:8080", {"example.com", 8080}},
      {"example.com:08080", {"example.com", 8080}},
      {"example.com:0", {"example.com", 0}},
      {"[::1]", {"::1", 80}},  // ends with "]": no port even though it holds colons
      {"[::1]:443", {"::1", 443}},
      {"", {"", 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_host(c.text, 80), c.expected);
  }
}

TEST(HttpParseHost, RefusesBadPorts) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"h:abc", "nonnumeric port: 'abc'"},
      {"h:", "nonnumeric port: ''"},
      {"h:+80", "nonnumeric port: '+80'"},
      {"h:8 0", "nonnumeric port: '8 0'"},
      {"h:65536", "port out of range: 65536"},
      {"h:99999999999999999999", "port out of range: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<ValueError>([&] { parse_host(c.text, 80); }), c.message);
  }
}

TEST(HttpParseProxy, SchemeHostAndPort) {
  const struct {
    const char* text;
    ProxyAddress expected;
  } cases[] = {
      {"proxy", {"http", "proxy", 3128}},
      {"proxy:8080", {"http", "proxy", 8080}},
      {"https:proxy", {"https", "proxy", 3128}},
      {"http:proxy:81", {"http", "proxy", 81}},
      // The URL form of the proxy variables.
      {"http://proxy.lan:8080/", {"http", "proxy.lan", 8080}},
      {"https://proxy.lan", {"https", "proxy.lan", 3128}},
      {"http://proxy.lan:8080/some/path", {"http", "proxy.lan", 8080}},
      {"http://[fd00::1]:3129/", {"http", "fd00::1", 3129}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_proxy(c.text), c.expected);
  }
}

TEST(HttpParseProxy, RefusesWhatItCannotUse) {
  // Any other scheme is taken as a host name, whose "port" is then not a number.
  EXPECT_EQ(error_of<ValueError>([] { parse_proxy("socks5://p:1080"); }),
            "Unsupported proxy scheme: 'socks5'");
  EXPECT_EQ(error_of<ValueError>([] { parse_proxy("ftp:proxy"); }), "nonnumeric port: 'proxy'");
  EXPECT_NE(error_of<ValueError>([] { parse_proxy("http://user:pw@proxy:3128/"); }), "");
}

// A proxy text is shown in errors and logs: never with its password.
TEST(HttpParseProxy, MaskedProxyHidesThePassword) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"http://ann:s3cr3t@proxy:3128/", "http://ann:****@proxy:3128/"},
      {"ann:s3cr3t@proxy", "ann:****@proxy"},
      {"https://ann:p@ss:w/rd@proxy:8443", "https://ann:****@proxy:8443"},
      {"http://:s3cr3t@proxy", "http://:****@proxy"},
      {"http://ann@proxy:3128", "http://ann@proxy:3128"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"socks5://ann:s3cr3t@p:1080", "socks5://ann:****@p:1080"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(masked_proxy(c.text), c.shown);
  }
}

TEST(HttpHeaders, NamesAreCapitalisedPerPart) {
  Headers in{{"content-md5", "a"}, {"x-amz-meta-stream-format", "b"},
             {"HOST", "c"},        {"eTaG", "d"},
             {"x--y", "e"},        {"-lead", "f"}};
  Headers expected{{"Content-Md5", "a"}, {"X-Amz-Meta-Stream-Format", "b"},
                   {"Host", "c"},        {"Etag", "d"},
                   {"X--Y", "e"},        {"-Lead", "f"}};
  EXPECT_EQ(normalize_headers(in), expected);
}

TEST(HttpHeaders, NamesThatNormaliseAlikeAreRefused) {
  Headers in{{"Content-Type", "a"}, {"content-type", "b"}};
  EXPECT_EQ(error_of<ValueError>([&] { normalize_headers(in); }),
            "Multiple denormalized headers: content-type "
            "{'Content-Type': 'a', 'content-type': 'b'}");
}

TEST(HttpHeaders, FormatWritesOneLinePerHeader) {
  EXPECT_EQ(format_headers({{"Host", "h"}, {"Accept-Encoding", "identity"}}),
            "Accept-Encoding: identity\r\nHost: h\r\n");
  EXPECT_EQ(format_headers({}), "");
  // A line break in a value would start a header of the caller's choosing.
  EXPECT_EQ(error_of<ValueError>([] {
              format_headers({{"X-Amz-Meta-A", "v\r\nEvil: 1"}});
            }),
            "Invalid header: 'X-Amz-Meta-A: v\\r\\nEvil: 1'");
  EXPECT_NE(error_of<ValueError>([] { format_headers({{"X\nY", "v"}}); }), "");
}

TEST(HttpBufferedReader, LinesThenTheRestAsBody) {
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "one byte per recv" : "one piece");
    const std::string text = "line one\r\nline two\nbody bytes";
    PieceSource source = bytewise ? PieceSource::bytewise(text) : PieceSource::whole(text);
    BufferedReader reader(source);
    EXPECT_EQ(reader.readline(100), "line one\r\n");
    EXPECT_EQ(reader.readline(100), "line two\n");
    EXPECT_EQ(reader.readline(4), "body");  // the limit ends a line without "\n"
    Bytes rest = iterstreams::join(socket_iter(reader));
    EXPECT_EQ(rest, " bytes");
    EXPECT_EQ(reader.readline(100), "");
  }
}

TEST(HttpBufferedReader, UnterminatedLastLine) {
  PieceSource source({"abc", "def"});
  BufferedReader reader(source);
  EXPECT_EQ(reader.readline(100), "abcdef");
  EXPECT_EQ(reader.readline(100), "");
}

// A LineReader over a text, remembering whether it was closed.
struct TextLines {
  explicit TextLines(const std::string& text) : source(PieceSource::whole(text)), reader(source) {}
  PieceSource source;
  BufferedReader reader;
};

TEST(HttpReadStatus, ValidLines) {
  const struct {
    const char* line;
    StatusLine expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", {11, 200, "OK"}},
      {"HTTP/1.0 404 Not Found\r\n", {10, 404, "Not Found"}},
      {"HTTP/1.9 500  Internal  Error \r\n", {11, 500, "Internal  Error"}},
      {"HTTP/1.1 204 \r\n", {11, 204, ""}},  // an empty reason is still a reason
      {"HTTP/1.1 100 Continue\n", {11, 100, "Continue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TextLines lines(c.line);
    EXPECT_EQ(read_status(lines.reader), c.expected);
    EXPECT_EQ(lines.source.closes, 0);
  }
}

TEST(HttpReadStatus, MalformedLinesCloseTheReader) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"", "Bad status line: ''"},  // the server closed without answering
      {"HTTP/1.1 200\r\n", "Bad status line: 'HTTP/1.1 200\\r\\n'"},
      {"HTTP/1.1 2000 OK\r\n", "Bad status line: 'HTTP/1.1 2000 OK\\r\\n'"},
      {"HTTP/1.1 20x OK\r\n", "Bad status line: 'HTTP/1.1 20x OK\\r\\n'"},
      {"HTTP/1.1  200 OK\r\n", "Bad status line: 'HTTP/1.1  200 OK\\r\\n'"},
      {"HTTP/2.0 200 OK\r\n", "Unknown protocol version: HTTP/2.0"},
      {"ICY 200 OK\r\n", "Unknown protocol version: ICY"},
      {"HTTP/1.1 200 " + std::string(kMaxLineLength, 'x'), "Status line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TextLines lines(c.line);
    EXPECT_EQ(error_of<HttpError>([&] { read_status(lines.reader); }), c.message);
    EXPECT_EQ(lines.source.closes, 1);
  }
}

TEST(HttpReadHeaders, NamesLoweredValuesStrippedRepeatsJoined) {
  TextLines lines(
      "Content-Length: 5\r\nX-Amz-Id:  a b \r\nSet-Cookie: 1\r\nset-cookie:2\r\n"
      "Empty:\r\nColon: a:b\r\n\r\nBODY");
  Headers expected{{"content-length", "5"},
                   {"x-amz-id", "a b"},
                   {"set-cookie", "1, 2"},
                   {"empty", ""},
                   {"colon", "a:b"}};
  EXPECT_EQ(read_headers(lines.reader), expected);
  EXPECT_EQ(iterstreams::join(socket_iter(lines.reader)), "BODY");
}

TEST(HttpReadHeaders, MalformedBlocks) {
  const std::string long_line = "X: " + std::string(kMaxLineLength, 'v') + "\r\n\r\n";
  std::string big_block;
  while (big_block.size() <= kMaxHeadBytes)
    big_block += "X-Many: " + std::string(1000, 'v') + "\r\n";
  const struct {
    std::string text;
    std::string value_error;
    std::string http_error;
  } cases[] = {
      {"", "EOF in headers", ""},
      {"A: 1\r\nB: 2\r\n", "EOF in headers", ""},
      {"A: 1\r\n folded\r\n\r\n", "Continuation line", ""},
      {"A: 1\r\n\tfolded\r\n\r\n", "Continuation line", ""},
      {"A: 1\r\nno colon here\r\n\r\n", "Invalid header: no colon here", ""},
      // Only CRLF ends the block; a bare LF is a line without a colon.
      {"A: 1\r\n\n", "Invalid header: ", ""},
      {long_line, "", "Header line too long"},
      {big_block + "\r\n", "", "Header block too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    TextLines lines(c.text);
    std::string value_error, http_error;
    try {
      read_headers(lines.reader);
    } catch (const ValueError& e) {
      value_error = e.message();
    } catch (const HttpError& e) {
      http_error = e.message();
    }
    EXPECT_EQ(value_error, c.value_error);
    EXPECT_EQ(http_error, c.http_error);
  }
}

TEST(HttpKeepAlive, Matrix) {
  const struct {
    Headers headers;
    bool http_11;
    bool expected;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"connection", "close"}}, true, false},
      {{{"connection", "Close"}}, true, false},
      {{{"connection", "TE, close"}}, true, false},
      {{{"connection", "keep-alive"}}, false, true},
      {{{"connection", "Keep-Alive"}}, false, true},
      {{{"keep-alive", "timeout=5"}}, false, true},
      {{{"connection", "close"}, {"keep-alive", "timeout=5"}}, true, true},
      {{{"proxy-connection", "keep-alive"}}, false, true},
      {{{"proxy-connection", "close"}}, false, false},
      {{{"connection", "upgrade"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers) + (c.http_11 ? " 1.1" : " 1.0"));
    EXPECT_EQ(keep_alive(c.headers, c.http_11), c.expected);
  }
}

TEST(HttpContentLength, DigitsOnlyAndAt64BitsAtMost) {
  const struct {
    const char* value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"0", 0},
      {" 42\t", 42},
      {"007", 7},
      {"999999999999999999", 999999999999999999},  // 18 digits: the most accepted
      {"1000000000000000000", std::nullopt},       // 19 could overflow a 64-bit count
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_length(c.value), c.expected);
  }
}

TEST(HttpSocketIter, FixedLengthAndCloseDelimited) {
  {
    PieceSource source({"hello", " world", "EXTRA"});
    Bytes got = iterstreams::join(socket_iter(source, 11));
    EXPECT_EQ(got, "hello world");
    // Stops at exactly maxlen: the next bytes stay with the source.
    char rest[8];
    EXPECT_EQ(source.recv(rest, sizeof rest), 5u);
  }
  {
    PieceSource source({std::string(10000, 'a')});
    auto chunks = socket_iter(source);
    std::vector<size_t> sizes;
    while (auto chunk = chunks->next()) sizes.push_back(chunk->size());
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  }
  {
    PieceSource source({"abc"});
    EXPECT_EQ(iterstreams::join(socket_iter(source, 0)), "");
    EXPECT_EQ(source.recvs, 0);
  }
  PieceSource early({"abc"});
  EXPECT_EQ(error_of<ValueError>([&] { iterstreams::join(socket_iter(early, 4)); }),
            "Data exhausted before reaching maxlen");
}

// Decodes `pieces` with the decoder: the joined output, or the error text.
struct Decoded {
  Bytes data;
  std::string error;
};
Decoded decode(std::vector<Bytes> pieces) {
  Decoded out;
  try {
    auto chunks = chunked_decode_iter(iterstreams::chunks_of(std::move(pieces)));
    while (auto chunk = chunks->next()) out.data += *chunk;
  } catch (const ValueError& e) {
    out.error = e.message();
  }
  return out;
}

std::vector<Bytes> one_byte_pieces(const Bytes& text) {
  std::vector<Bytes> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

TEST(HttpChunked, DecodesTheSameWhateverTheDelivery) {
  const struct {
    const char* wire;
    const char* data;
    const char* error;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ""},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
      {"a \t\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},  // trailing white space
      {"0000000000000003\r\nabc\r\n0\r\n\r\n", "abc", ""},    // 16 digits are fine
      {"0\r\n\r\n", "", ""},
      // Chunk extensions are not supported.
      {"5;name=value\r\nhello\r\n0\r\n\r\n", "", "Invalid chunk size: '5;name=value'"},
      {"-5\r\nhello\r\n0\r\n\r\n", "", "Invalid chunk size: '-5'"},
      {"\r\nhello\r\n0\r\n\r\n", "", "Invalid chunk size: ''"},
      {"ffffffffffffffff\r\n", "", "Invalid chunk size: 'ffffffffffffffff'"},
      {"00000000000000003abc", "", "Can't find next chunk length"},
      // Whether or not the line end arrives with it, a longer line is refused.
      {"00000000000000003\r\nabc\r\n0\r\n\r\n", "", "Can't find next chunk length"},
      {"5\r\nhelloXX0\r\n\r\n", "hello", "Chunk padding is missing"},
      {"0\r\nTrailer: x\r\n\r\n", "", "Chunk padding is missing"},  // trailers: unsupported
      {"3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK", "abc", "Data after last chunk"},
      {"5\r\nhel", "hel", "Interrupted chunked stream"},
      {"5\r\nhello\r\n", "hello", "Interrupted chunked stream"},
      {"5\r\nhello", "hello", "Interrupted chunked stream"},
      {"0\r\n", "", "Interrupted chunked stream"},
      {"", "", "Interrupted chunked stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(repr_text(c.wire));
    Decoded whole = decode({c.wire});
    Decoded bytewise = decode(one_byte_pieces(c.wire));
    if (std::string(c.error) == "Data after last chunk") {
      // Delivered byte by byte, the decoder stops after the terminator and never sees the rest.
      EXPECT_EQ(whole.error, c.error);
      EXPECT_EQ(bytewise.error, "");
    } else {
      EXPECT_EQ(whole.error, c.error);
      EXPECT_EQ(bytewise.error, c.error);
    }
    EXPECT_EQ(whole.data, c.data);
    EXPECT_EQ(bytewise.data, c.data);
  }
}

TEST(HttpChunked, EmitsPartialChunksAsTheyArrive) {
  auto chunks = chunked_decode_iter(
      iterstreams::chunks_of({"10\r\nabcd", "", "efgh", "ijklmnop\r\n0\r\n", "\r\n"}));
  std::vector<Bytes> out;
  while (auto chunk = chunks->next()) out.push_back(*chunk);
  EXPECT_EQ(out, (std::vector<Bytes>{"abcd", "efgh", "ijklmnop"}));
}

TEST(HttpChunked, TakesNothingAfterTheLastChunk) {
  int pulls = 0;
  std::vector<Bytes> wire{"3\r\nabc\r\n", "0\r\n\r\n"};
  auto input = iterstreams::make_chunks([&]() -> std::optional<Bytes> {
    if (pulls == 2) ADD_FAILURE() << "read past the terminator (would block on a live socket)";
    return wire[pulls++];
  });
  EXPECT_EQ(iterstreams::join(chunked_decode_iter(std::move(input))), "abc");
}

TEST(HttpIdna, ConvertsUnicodeNames) {
  EXPECT_EQ(to_idna("Example.COM"), "example.com");
  EXPECT_EQ(to_idna("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(to_idna("b\xc3\xbc"
                    "cher.example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(to_idna("B\xc3\x9c"
                    "CHER.example"),
            "xn--bcher-kva.example");
  EXPECT_NE(error_of<ValueError>([] { to_idna("bad\xff.example"); }), "");
}

}  // namespace
}  // namespace vesk::http
