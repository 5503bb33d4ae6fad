/*
 * Inflates one zlib stream piece by piece and turns zlib's return codes into exceptions. Each
 * process() call makes at most one inflate() pass, which advances the caller's view and records
 * the end marker in ended_. The checks after that pass use the flag to tell trailing data from a
 * stream cut short.
 */
#include "vesk/aws/s3fs/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

class ZlibDecompressor : public StreamCodec {
 public:
  ZlibDecompressor() {
    int rc = inflateInit(&stream_);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw RuntimeError(format("inflateInit failed with zlib error %d", rc));
  }
  ~ZlibDecompressor() override { inflateEnd(&stream_); }
  // A copy would share zlib's internal state, and inflateEnd() would then free it twice.
  ZlibDecompressor(const ZlibDecompressor&) = delete;
  ZlibDecompressor& operator=(const ZlibDecompressor&) = delete;

  Bytes process(std::string_view& input, bool last, size_t limit) override {
    Bytes out;
    if (!ended_) out = inflate_some(input, limit);
    if (ended_ && !input.empty())
      throw IOError("Data found after the end of the compressed stream");
    // On a truncated stream the final call has no input left, so inflate() gives Z_BUF_ERROR and
    // no output, which ends here.
    if (last && !ended_ && out.empty()) {
      throw IOError("Compressed data ended before the end-of-stream marker was reached");
    }
    return out;
  }

 private:
  Bytes inflate_some(std::string_view& input, size_t limit) {
    Bytes out(limit, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), UINT_MAX));
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(std::min<size_t>(limit, UINT_MAX));
    int rc = inflate(&stream_, Z_NO_FLUSH);
    // zlib has moved next_in past what it read; the rest, including anything beyond the UINT_MAX
    // clamp, stays in the view for the next call.
    input.remove_prefix(
        static_cast<size_t>(reinterpret_cast<const char*>(stream_.next_in) - input.data()));
    out.resize(static_cast<size_t>(reinterpret_cast<char*>(stream_.next_out) - out.data()));
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {  // Z_BUF_ERROR: no progress possible yet
      throw IOError(format("Error %d while decompressing data: %s", rc,
                           stream_.msg ? stream_.msg : "unknown error"));
    }
    return out;
  }

  // Zeroed so that inflateInit() finds null allocator hooks and uses zlib's defaults.
  z_stream stream_{};
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<StreamCodec> make_zlib_decompressor() {
  return std::make_unique<ZlibDecompressor>();
}

}  // namespace vesk::aws::s3fs
