// The wire format of HTTP/1.1 as the client needs it: host and proxy texts, request header
// names, the response head (status line, header block, keep-alive decision) and the body framings
// (fixed length, close-delimited, chunked).
//
// Everything here reads bytes that come from a server, which may be broken or hostile: lines and
// header blocks are bounded, and no allocation is ever sized by a number the server sent. A
// malformed status line is an HttpError (worth retrying on another connection); other
// malformations are ValueErrors with fixed texts.
//
// Free functions are safe for concurrent use. Readers and chunk sequences are used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/http/http.h"
#include "vesk/iterstreams/chunks.h"

namespace vesk::http {

// Longest status or header line, and largest header block, accepted from a server.
inline constexpr size_t kMaxLineLength = 64 * 1024;
inline constexpr size_t kMaxHeadBytes = 1024 * 1024;
// Body blocks are received and handed on in pieces of at most this size.
inline constexpr size_t kBlockSize = 4096;

struct HostPort {
  std::string host;
  int port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// "host", "host:port", "[v6addr]" or "[v6addr]:port". Without a port (the text ends with "]" or
// has no ":"), `default_port`. A port that isn't all digits raises ValueError
// "nonnumeric port: '%s'"; one above 65535 raises ValueError "port out of range: %s".
// Brackets around the host are removed.
HostPort parse_host(std::string_view text, int default_port);

struct ProxyAddress {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

inline constexpr int kDefaultProxyPort = 3128;

// A proxy text: "[scheme:]host[:port]", where a scheme is "http" or "https" (default "http") and
// the port defaults to 3128. The URL form of the desktop's proxy variables is accepted too:
// "http://host:port/" (the "//" after the scheme and everything from the first "/" after the host
// are dropped). Other schemes in the URL form raise ValueError "Unsupported proxy scheme: %r";
// credentials ("user:password@host") raise ValueError, since the client can't answer a proxy's
// authentication challenge.
ProxyAddress parse_proxy(std::string_view text);

// A proxy text as it may be shown (in errors, logs, on the terminal): the password of
// "user:password@" replaced by "****", so "http://ann:secret@proxy:3128" shows as
// "http://ann:****@proxy:3128". Everything up to the last "@" is credentials; a text without a
// password is unchanged.
std::string masked_proxy(std::string_view text);

// The header names in their capitalised form: every "-"-separated part with its first letter in
// upper case and the rest in lower case ("content-md5" → "Content-Md5"). Two names that normalise
// alike raise ValueError "Multiple denormalized headers: %s %s" with the second name and the map.
Headers normalize_headers(const Headers& headers);

// One "Name: value" line plus CRLF per header. A CR or LF in a name or value (which would let a
// value inject headers) raises ValueError "Invalid header: %r".
std::string format_headers(const Headers& headers);

// A received byte stream: the response head is read from it line by line and the body in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` (> 0) bytes, waiting for at least one; 0 once the peer has closed.
  virtual size_t recv(char* buf, size_t size) = 0;
  // Gives the stream up (the connection will not be used again).
  virtual void close() {}
};

// Lines of the response head.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line with its "\n", or at most `limit` bytes when no "\n" comes before; what is left
  // when the stream ends without one; "" at the end of the stream.
  virtual std::string readline(size_t limit) = 0;
  virtual void close() = 0;
};

// A LineReader and ByteSource over a ByteSource. It receives in blocks and keeps what it received
// beyond the line asked for; later reads (of the body) get those bytes first, so nothing is lost
// and no byte-per-call reads are needed. Bytes still held when a response is complete mean the
// server sent more than it announced (see buffered()).
class BufferedReader : public LineReader, public ByteSource {
 public:
  explicit BufferedReader(ByteSource& source) : source_(source) {}

  std::string readline(size_t limit) override;
  size_t recv(char* buf, size_t size) override;
  void close() override { source_.close(); }
  // Bytes received but not read yet.
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  bool fill();

  ByteSource& source_;
  std::string buf_;
  size_t pos_ = 0;
};

struct StatusLine {
  int version = 11;  // 10 for HTTP/1.0, 11 for other HTTP/1.x versions
  int status = 0;
  std::string reason;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// Reads one status line "HTTP/1.x NNN reason". A line that doesn't split at two spaces into
// version, three-digit status and reason raises HttpError "Bad status line: %r" (also the empty
// read at the end of the stream); a version other than HTTP/1.x raises HttpError
// "Unknown protocol version: %s"; a line longer than kMaxLineLength raises HttpError
// "Status line too long". Each of these closes the reader first.
StatusLine read_status(LineReader& reader);

// Reads header lines up to the empty line (exactly CRLF). Names are lower-cased, values stripped,
// repeated names joined with ", ". ValueErrors: "EOF in headers", "Continuation line" (a line
// starting with a space or tab), "Invalid header: %s" (no ":"; the line without its line end).
// HttpErrors: "Header line too long" (over kMaxLineLength), "Header block too long" (over
// kMaxHeadBytes).
Headers read_headers(LineReader& reader);

// A Content-Length value as a byte count: digits only (white space around them ignored), at most
// 18 of them so that the count fits 64 bits; nullopt for anything else.
std::optional<std::int64_t> parse_content_length(std::string_view value);

// Whether the connection stays open after a response with these (lower-cased) headers.
bool keep_alive(const Headers& headers, bool http_11);

// The received bytes in blocks of at most `block_size`: without `maxlen` until the peer closes;
// with it, exactly `maxlen` bytes (ValueError "Data exhausted before reaching maxlen" when the
// peer closes early). The sequence borrows `source`, which must outlive it.
iterstreams::Chunks socket_iter(ByteSource& source,
                                std::optional<std::int64_t> maxlen = std::nullopt,
                                size_t block_size = kBlockSize);

// Decodes a chunked body, handing on each chunk's bytes as they arrive (partial chunks are not
// collected). Chunk extensions and trailers are not supported. ValueErrors: "Can't find next chunk
// length" (a size line longer than 16 bytes before its CRLF, whether or not the CRLF has arrived,
// so that the outcome never depends on how the bytes were split into reads), "Invalid chunk size:
// %r", "Chunk padding is missing", "Data after last chunk", "Interrupted chunked stream". After
// the last chunk nothing more is taken from `chunks`.
iterstreams::Chunks chunked_decode_iter(iterstreams::Chunks chunks);

// The text lower-cased / stripped of white space (ASCII only).
std::string lower_ascii(std::string_view text);
std::string_view strip_ws(std::string_view text);

}  // namespace vesk::http
