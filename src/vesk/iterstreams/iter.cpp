/*
 * Adapts byte streams to chunk sequences that are pulled one block at a time, and drains such
 * sequences back into streams. Reading and the finishing callback happen inside next(), so the
 * consumer sets the pace; write_iter() is the loop that does the pulling. The temporary variant
 * chains both directions: it drains the chunks into a memory file, rewinds it and hands it to a
 * reading sequence that owns it.
 */
#include "vesk/iterstreams/iter.h"

#include "vesk/errors.h"

namespace vesk::iterstreams {

namespace {

class StreamChunks : public ChunkSource {
 public:
  StreamChunks(std::shared_ptr<Stream> stream, size_t block_size, bool close)
      : stream_(std::move(stream)),
        block_size_(static_cast<std::int64_t>(block_size)),
        close_(close) {}

  ~StreamChunks() override {
    // stream_ is null once the end was reached, so this closes only a sequence dropped early.
    if (!stream_ || !close_) return;
    try {
      stream_->close();
    } catch (...) {
      // abandoned sequence: nobody is left to report to
    }
  }

  std::optional<Bytes> next() override {
    if (!stream_) return std::nullopt;
    // If read() throws, stream_ stays set: a later next() tries again, and the destructor still
    // closes.
    Bytes block = stream_->read(block_size_);
    if (!block.empty()) return block;
    finish();
    return std::nullopt;
  }

 private:
  void finish() {
    auto stream = std::move(stream_);  // the end is reached once, even if close() fails
    if (close_) stream->close();
  }

  std::shared_ptr<Stream> stream_;  // null after the end
  std::int64_t block_size_;
  bool close_;
};

class CallbackChunks : public ChunkSource {
 public:
  CallbackChunks(Chunks chunks, std::function<void()> callback)
      : chunks_(std::move(chunks)), callback_(std::move(callback)) {}

  std::optional<Bytes> next() override {
    if (!chunks_) return std::nullopt;
    auto chunk = chunks_->next();
    if (chunk) return chunk;
    // The source is destroyed before the callback runs, and a callback that throws isn't run
    // again, since the next call stops at the null check.
    chunks_.reset();
    auto callback = std::move(callback_);
    if (callback) callback();
    return std::nullopt;
  }

 private:
  Chunks chunks_;  // null after the end
  std::function<void()> callback_;
};

}  // namespace

Chunks read_iter(std::shared_ptr<Stream> stream, size_t block_size, bool close) {
  // With size 0 the first read would come back empty, which next() takes for the end.
  if (block_size == 0) throw ValueError("read_iter needs a block size above 0");
  if (!stream) throw ValueError("read_iter needs a stream");
  return std::make_unique<StreamChunks>(std::move(stream), block_size, close);
}

// Aliasing an empty shared_ptr gives a non-null pointer without a control block: it passes the
// null check, and dropping it deletes nothing.
Chunks read_iter(Stream& stream, size_t block_size, bool close) {
  // A non-owning pointer: the caller keeps the stream alive.
  return read_iter(std::shared_ptr<Stream>(std::shared_ptr<Stream>(), &stream), block_size, close);
}

void write_iter(Stream& stream, Chunks chunks, bool close) {
  try {
    while (auto chunk = chunks->next()) stream.write(*chunk);
  } catch (...) {
    if (close) {
      try {
        stream.close();
      } catch (...) {
        // keep the original error
      }
    }
    throw;
  }
  // Outside the try, so a close() that fails here isn't followed by a second one in the handler.
  if (close) stream.close();
}

std::unique_ptr<tempf::MemFile> write_iter_temp_stream(Chunks chunks) {
  auto stream = tempf::mem_file();
  write_iter(*stream, std::move(chunks), false);
  // Writing leaves the position at the end, and read_iter() starts from the current position.
  stream->seek(0);
  return stream;
}

Chunks write_iter_temp(Chunks chunks) {
  return read_iter(std::shared_ptr<Stream>(write_iter_temp_stream(std::move(chunks))),
                   kDefaultBlockSize, true);
}

Chunks iter_cb_finished(Chunks chunks, std::function<void()> callback) {
  return std::make_unique<CallbackChunks>(std::move(chunks), std::move(callback));
}

}  // namespace vesk::iterstreams
