/*
 * Supplies the default stream operations: block and line reads built on read_into() alone, and an
 * IOError for each operation here that a subclass must provide itself.
 */
#include "vesk/iterstreams/stream.h"

#include "vesk/errors.h"

namespace vesk::iterstreams {

size_t Stream::read_into(char*, size_t) { throw IOError("read not supported"); }

Bytes Stream::read(std::int64_t size) {
  Bytes out;
  constexpr size_t kStep = 65536;
  if (size < 0) {
    for (;;) {
      size_t old = out.size();
      out.resize(old + kStep);
      size_t n = read_into(out.data() + old, kStep);
      // Cuts the step back to what arrived; at the end n is 0 and the whole step goes.
      out.resize(old + n);
      if (n == 0) break;
    }
    return out;
  }
  out.resize(static_cast<size_t>(size));
  size_t got = 0;
  // A short count isn't the end, only 0 is: for size 100, counts of 60 and 40 fill the block,
  // while 60 and 0 return 60 bytes.
  while (got < out.size()) {
    size_t n = read_into(out.data() + got, out.size() - got);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

Bytes Stream::readline(std::int64_t limit) {
  Bytes out;
  char c;
  // Single-byte reads keep the position from passing the line feed. A limit of 0 reads nothing.
  while ((limit < 0 || static_cast<std::int64_t>(out.size()) < limit) && read_into(&c, 1) == 1) {
    out += c;
    if (c == '\n') break;
  }
  return out;
}

void Stream::write(std::string_view) { throw IOError("write not supported"); }
std::int64_t Stream::seek(std::int64_t, Whence) { throw IOError("seek not supported"); }
std::int64_t Stream::tell() { throw IOError("tell not supported"); }
void Stream::truncate(std::optional<std::int64_t>) { throw IOError("truncate not supported"); }

}  // namespace vesk::iterstreams
