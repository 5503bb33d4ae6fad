/*
 * Wraps libbz2's compressor and decompressor as codecs that turn input into output in bounded
 * steps. On each step the stream is pointed at the caller's input and a reused buffer, libbz2 runs
 * once, and the consumed bytes are cut from the input view while the produced ones are returned.
 * An end flag in each codec keeps libbz2 from being called again after its stream has ended. The
 * two iterator functions hand a codec to codec_iter(), which drives it over the chunks.
 */
#include "vesk/aws/s3fs/bz2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

// Library failures that are not about the data: turned into vesk errors here, once.
[[noreturn]] void raise_bz_error(const char* what, int code) {
  if (code == BZ_MEM_ERROR) throw std::bad_alloc();
  throw RuntimeError(format("%s failed with bzip2 error %d", what, code));
}

// Points the stream at the input and at the codec's output buffer, grown to `limit` bytes once
// (reused, so that calls producing little or nothing cost no allocation).
void set_buffers(bz_stream& stream, std::string_view input, Bytes& buffer, size_t limit) {
  if (buffer.size() < limit) buffer.resize(limit);
  stream.next_in = const_cast<char*>(input.data());  // libbz2 doesn't write through it
  stream.avail_in = static_cast<unsigned>(std::min<size_t>(input.size(), UINT_MAX));
  stream.next_out = buffer.data();
  // The room comes from `limit`, not from buffer.size(): after an earlier call with limit 100, a
  // call with limit 10 still yields at most 10 bytes.
  stream.avail_out = static_cast<unsigned>(std::min<size_t>(limit, UINT_MAX));
}

// Advances the input past what the library consumed; answers what it wrote.
Bytes take_results(const bz_stream& stream, std::string_view& input, const Bytes& buffer) {
  // Unconsumed bytes stay in `input`, so the caller must offer them again.
  input.remove_prefix(static_cast<size_t>(stream.next_in - input.data()));
  return Bytes(buffer.data(), static_cast<size_t>(stream.next_out - buffer.data()));
}

class Bz2Compressor : public StreamCodec {
 public:
  explicit Bz2Compressor(int level) {
    int rc = BZ2_bzCompressInit(&stream_, level, 0, 0);
    if (rc != BZ_OK) raise_bz_error("BZ2_bzCompressInit", rc);
  }
  ~Bz2Compressor() override { BZ2_bzCompressEnd(&stream_); }
  Bz2Compressor(const Bz2Compressor&) = delete;
  Bz2Compressor& operator=(const Bz2Compressor&) = delete;

  Bytes process(std::string_view& input, bool last, size_t limit) override {
    // libbz2 rejects calls after BZ_STREAM_END with a sequence error.
    if (done_) return Bytes();
    set_buffers(stream_, input, buffer_, limit);
    // BZ_FINISH may need several calls to drain the output; libbz2 requires that no input is added
    // between them.
    int rc = BZ2_bzCompress(&stream_, last ? BZ_FINISH : BZ_RUN);
    Bytes out = take_results(stream_, input, buffer_);
    if (rc == BZ_STREAM_END) {
      done_ = true;
    } else if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK) {
      raise_bz_error("BZ2_bzCompress", rc);
    }
    return out;
  }

 private:
  // Zeroed so that libbz2 uses its default allocator. Its internal state points back at this
  // struct, so the stream must not be copied or moved.
  bz_stream stream_{};
  Bytes buffer_;
  bool done_ = false;
};

class Bz2Decompressor : public StreamCodec {
 public:
  Bz2Decompressor() {
    int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (rc != BZ_OK) raise_bz_error("BZ2_bzDecompressInit", rc);
  }
  ~Bz2Decompressor() override { BZ2_bzDecompressEnd(&stream_); }
  Bz2Decompressor(const Bz2Decompressor&) = delete;
  Bz2Decompressor& operator=(const Bz2Decompressor&) = delete;

  Bytes process(std::string_view& input, bool last, size_t limit) override {
    Bytes out;
    if (!ended_) {
      set_buffers(stream_, input, buffer_, limit);
      int rc = BZ2_bzDecompress(&stream_);
      out = take_results(stream_, input, buffer_);
      if (rc == BZ_STREAM_END) {
        ended_ = true;
      } else if (rc == BZ_DATA_ERROR || rc == BZ_DATA_ERROR_MAGIC) {
        throw IOError("Invalid data stream");
      } else if (rc != BZ_OK) {
        raise_bz_error("BZ2_bzDecompress", rc);
      }
    }
    // Checked on later calls too, so empty input after the marker passes and a single extra byte
    // raises.
    if (ended_ && !input.empty())
      throw IOError("Data found after the end of the compressed stream");
    // Output may still be pending inside libbz2 after the last input, so only a call that yields
    // nothing proves truncation.
    if (last && !ended_ && out.empty()) {
      throw IOError("Compressed data ended before the end-of-stream marker was reached");
    }
    return out;
  }

 private:
  bz_stream stream_{};
  Bytes buffer_;
  bool ended_ = false;  // the end-of-stream marker was read
};

}  // namespace

// libbz2 accepts levels 1 to 9; others raise RuntimeError here.
std::unique_ptr<StreamCodec> make_bz2_compressor(int level) {
  return std::make_unique<Bz2Compressor>(level);
}

std::unique_ptr<StreamCodec> make_bz2_decompressor() {
  return std::make_unique<Bz2Decompressor>();
}

Chunks bz2_iter(Chunks chunks, Threading threading) {
  return codec_iter(std::move(chunks), make_bz2_compressor(), threading);
}

Chunks unbz2_iter(Chunks chunks, Threading threading) {
  return codec_iter(std::move(chunks), make_bz2_decompressor(), threading);
}

}  // namespace vesk::aws::s3fs
