// Body framings and the buffered reader of the response head (declared in parse.h).
#include <algorithm>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/parse.h"

namespace vesk::http {

using iterstreams::Bytes;
using iterstreams::Chunks;
using iterstreams::ChunkSource;

// Appends one read of at most kBlockSize bytes to the buffer and answers false at the end of the
// source. Consumed bytes are dropped first, but a short consumed prefix stays in place to save
// moving the rest each time.
bool BufferedReader::fill() {
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > kBlockSize) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + kBlockSize);
  size_t n = 0;
  try {
    n = source_.recv(buf_.data() + old, kBlockSize);
  } catch (...) {
    // Without this the zero bytes added by the resize would pass for received input.
    buf_.resize(old);
    throw;
  }
  buf_.resize(old + n);
  return n > 0;
}

// Answers the line with its '\n', or exactly `limit` bytes when no '\n' is among them, or what is
// left at the end of the source (possibly nothing). With limit 4, "abcdef\n" gives "abcd" and
// leaves "ef\n" buffered.
std::string BufferedReader::readline(size_t limit) {
  size_t scanned = 0;
  for (;;) {
    size_t avail = buffered();
    size_t window = std::min(avail, limit);
    size_t nl = std::string_view(buf_).substr(pos_ + scanned, window - scanned).find('\n');
    size_t take = 0;
    if (nl != std::string_view::npos) {
      take = scanned + nl + 1;
    } else if (window == limit) {
      take = limit;
    } else {
      // `scanned` counts from pos_, not from the start of buf_, so it stays right when fill()
      // moves the data.
      scanned = window;
      if (fill()) continue;
      take = avail;
    }
    std::string line = buf_.substr(pos_, take);
    pos_ += take;
    return line;
  }
}

size_t BufferedReader::recv(char* buf, size_t size) {
  // Bytes read ahead with the head must come out before the source is read again. One call never
  // mixes the two, so it may answer less than `size`.
  if (buffered() == 0) return source_.recv(buf, size);
  size_t n = std::min(size, buffered());
  std::copy_n(buf_.data() + pos_, n, buf);
  pos_ += n;
  return n;
}

namespace {

// Yields blocks as they arrive, each at most block_size long. With maxlen 10 and block_size 4 it
// asks for at most 4 bytes, and for no more than 2 once 8 have come. The source is held by
// reference and must outlive the iterator.
class SocketIter : public ChunkSource {
 public:
  SocketIter(ByteSource& source, std::optional<std::int64_t> maxlen, size_t block_size)
      : source_(source), due_(maxlen), block_size_(block_size) {
    if (block_size_ == 0) throw ValueError("block_size must be positive");
  }

  std::optional<Bytes> next() override {
    if (done_) return std::nullopt;
    size_t want = block_size_;
    if (due_) {
      // Stops without another recv, which could wait for data or take bytes that follow the body.
      if (*due_ <= 0) {
        done_ = true;
        return std::nullopt;
      }
      want = static_cast<size_t>(std::min<std::int64_t>(*due_, static_cast<std::int64_t>(want)));
    }
    Bytes block(want, '\0');
    size_t n = source_.recv(block.data(), want);
    if (n == 0) {
      done_ = true;
      if (due_) throw ValueError("Data exhausted before reaching maxlen");
      return std::nullopt;
    }
    block.resize(n);
    if (due_) *due_ -= static_cast<std::int64_t>(n);
    return block;
  }

 private:
  ByteSource& source_;
  std::optional<std::int64_t> due_;
  size_t block_size_;
  bool done_ = false;
};

// Size lines longer than this without a line end are refused.
constexpr size_t kMaxSizeLine = 16;

// Parses a chunk size: hexadecimal digits only (an extension such as "5;name=value" is invalid),
// small enough for a 64-bit count.
std::optional<std::int64_t> parse_chunk_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    // The test comes before the multiplication so that it can't overflow: "7fffffffffffffff" still
    // fits, while "8000000000000000" is refused at its last digit.
    if (digit < 0 || value > (INT64_MAX >> 4)) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// A state machine driven by due_: none reads a size line, a positive count hands out data, zero
// reads the CRLF after the data. "3\r\nabc\r\n0\r\n\r\n" gives "abc"; the zero size then sets
// last_, and the CRLF after it ends the stream.
class ChunkedDecoder : public ChunkSource {
 public:
  explicit ChunkedDecoder(Chunks input) : input_(std::move(input)) {}

  std::optional<Bytes> next() override {
    while (!done_) {
      if (!due_) {
        read_size_line();
      } else if (*due_ > 0) {
        if (avail() == 0) {
          need_more();
          continue;
        }
        // Hands out what is buffered without waiting for the whole chunk, so the blocks don't have
        // to match the sender's chunks.
        size_t n = static_cast<size_t>(std::min<std::int64_t>(*due_, avail()));
        Bytes out = buf_.substr(pos_, n);
        pos_ += n;
        *due_ -= static_cast<std::int64_t>(n);
        return out;
      } else {
        read_padding();
      }
    }
    return std::nullopt;
  }

 private:
  std::int64_t avail() const { return static_cast<std::int64_t>(buf_.size() - pos_); }

  // Takes more input; the input's end before the last chunk is an error.
  void need_more() {
    for (;;) {
      std::optional<Bytes> chunk = input_->next();
      if (!chunk) throw ValueError("Interrupted chunked stream");
      // An empty block is not the end of the input; only nullopt is.
      if (chunk->empty()) continue;
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      buf_ += *chunk;
      return;
    }
  }

  void read_size_line() {
    // The limit counts the line without its CRLF, also when only the CR has arrived, so that
    // the outcome doesn't depend on how the bytes were split into reads.
    size_t crlf = buf_.find("\r\n", pos_);
    size_t line = crlf == std::string::npos ? buf_.size() - pos_ : crlf - pos_;
    if (crlf == std::string::npos && line > 0 && buf_.back() == '\r') --line;
    if (line > kMaxSizeLine) throw ValueError("Can't find next chunk length");
    if (crlf == std::string::npos) {
      // next() calls again and searches afresh from pos_, because need_more() may have moved the
      // buffer.
      need_more();
      return;
    }
    std::string_view text(buf_.data() + pos_, crlf - pos_);
    // Trailing blanks are tolerated, so "1a " reads as 26, though they counted toward kMaxSizeLine
    // above. Leading blanks make the size invalid.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '\v' || text.back() == '\f')) {
      text.remove_suffix(1);
    }
    std::optional<std::int64_t> size = parse_chunk_size(text);
    if (!size) throw ValueError(format("Invalid chunk size: %r", text));
    pos_ = crlf + 2;
    due_ = *size;
    last_ = *size == 0;
  }

  void read_padding() {
    // Both bytes must be there before they are compared, as a read may end between CR and LF.
    if (avail() < 2) {
      need_more();
      return;
    }
    if (buf_.compare(pos_, 2, "\r\n") != 0) throw ValueError("Chunk padding is missing");
    pos_ += 2;
    due_.reset();
    if (last_) {
      if (avail() > 0) throw ValueError("Data after last chunk");
      done_ = true;
    }
  }

  Chunks input_;
  std::string buf_;
  size_t pos_ = 0;
  std::optional<std::int64_t> due_;  // bytes still due in the current chunk; none: a size line
  bool last_ = false;
  bool done_ = false;
};

}  // namespace

Chunks socket_iter(ByteSource& source, std::optional<std::int64_t> maxlen, size_t block_size) {
  return std::make_unique<SocketIter>(source, maxlen, block_size);
}

Chunks chunked_decode_iter(Chunks chunks) {
  return std::make_unique<ChunkedDecoder>(std::move(chunks));
}

}  // namespace vesk::http
