#include "vesk/aws/s3fs/stream_codec.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "vesk/errors.h"

namespace vesk::aws::s3fs {

namespace {

// One codec call on input that must make progress; a codec that neither consumes nor produces
// would otherwise loop forever.
Bytes process_some(StreamCodec& codec, std::string_view& input) {
  const size_t before = input.size();
  Bytes out = codec.process(input, false, kCodecPiece);
  if (out.empty() && input.size() == before) throw RuntimeError("stream codec made no progress");
  return out;
}

class InlineCodecChunks : public iterstreams::ChunkSource {
 public:
  InlineCodecChunks(Chunks input, std::unique_ptr<StreamCodec> codec)
      : input_(std::move(input)), codec_(std::move(codec)) {}

  std::optional<Bytes> next() override {
    try {
      return step();
    } catch (...) {
      input_.reset();
      codec_.reset();
      throw;
    }
  }

 private:
  std::optional<Bytes> step() {
    while (codec_) {
      if (offset_ < pending_.size()) {
        std::string_view rest = std::string_view(pending_).substr(offset_);
        const size_t before = rest.size();
        Bytes out = process_some(*codec_, rest);
        offset_ += before - rest.size();
        if (!out.empty() || offset_ == pending_.size()) return out;
        continue;
      }
      if (input_) {
        if (auto chunk = input_->next()) {
          pending_ = std::move(*chunk);
          offset_ = 0;
          if (pending_.empty()) return Bytes();
          continue;
        }
        input_.reset();
        pending_.clear();
        offset_ = 0;
      }
      std::string_view none;
      Bytes out = codec_->process(none, true, kCodecPiece);
      if (!out.empty()) return out;
      codec_.reset();
    }
    return std::nullopt;
  }

  Chunks input_;                        // null after the input's end
  std::unique_ptr<StreamCodec> codec_;  // null after the end
  Bytes pending_;                       // the input chunk being processed
  size_t offset_ = 0;                   // how much of it the codec has consumed
};

// The worker form. The consumer thread owns `input_`; the worker owns `codec_`; everything
// between them is guarded by `mutex_`.
class WorkerCodecChunks : public iterstreams::ChunkSource {
 public:
  WorkerCodecChunks(Chunks input, std::unique_ptr<StreamCodec> codec)
      : input_(std::move(input)), codec_(std::move(codec)) {}
  ~WorkerCodecChunks() override { stop(); }

  std::optional<Bytes> next() override {
    if (finished_) return std::nullopt;
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    try {
      return step();
    } catch (...) {
      finish();
      throw;
    }
  }

 private:
  struct Cancelled {};

  // At least one chunk may always wait, however large.
  bool input_room() const { return input_ && in_bytes_ < kCodecReadAhead; }

  std::optional<Bytes> step() {
    std::unique_lock lock(mutex_);
    for (;;) {
      bool pulled = false;
      if (input_room()) {
        lock.unlock();
        std::optional<Bytes> chunk = input_->next();
        lock.lock();
        if (!chunk) {
          in_closed_ = true;
          input_.reset();
        } else if (!chunk->empty()) {
          in_bytes_ += chunk->size();
          in_.push_back(std::move(*chunk));
        }
        cv_.notify_all();
        pulled = true;
      }
      if (!out_.empty()) {
        Bytes piece = std::move(out_.front());
        out_.pop_front();
        cv_.notify_all();
        return piece;
      }
      if (worker_done_) {
        std::exception_ptr error = error_;
        lock.unlock();
        finish();
        if (error) std::rethrow_exception(error);
        return std::nullopt;
      }
      if (pulled) continue;
      cv_.wait(lock, [this] { return !out_.empty() || worker_done_ || input_room(); });
    }
  }

  void run() {
    std::exception_ptr error;
    try {
      work();
    } catch (const Cancelled&) {
      return;
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    error_ = error;
    worker_done_ = true;
    cv_.notify_all();
  }

  void work() {
    for (;;) {
      // Everything queued so far is taken at once; its bytes count against the read-ahead
      // until each chunk is through the codec.
      std::deque<Bytes> batch;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return cancelled_ || !in_.empty() || in_closed_; });
        if (cancelled_) throw Cancelled{};
        if (in_.empty()) break;  // closed and drained
        batch.swap(in_);
      }
      for (const Bytes& chunk : batch) {
        std::string_view rest(chunk);
        while (!rest.empty()) push(process_some(*codec_, rest));
        std::lock_guard lock(mutex_);
        in_bytes_ -= chunk.size();
        cv_.notify_all();
      }
    }
    for (;;) {
      std::string_view none;
      Bytes out = codec_->process(none, true, kCodecPiece);
      if (out.empty()) break;
      push(std::move(out));
    }
    codec_.reset();
  }

  void push(Bytes piece) {
    if (piece.empty()) return;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return cancelled_ || out_.size() < kCodecQueue; });
    if (cancelled_) throw Cancelled{};
    out_.push_back(std::move(piece));
    cv_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Ends the sequence on the consumer's side: later calls answer nullopt.
  void finish() {
    finished_ = true;
    stop();
    input_.reset();
  }

  Chunks input_;
  std::unique_ptr<StreamCodec> codec_;
  bool finished_ = false;  // consumer side only

  std::mutex mutex_;
  std::condition_variable cv_;  // every change below is announced with notify_all
  std::deque<Bytes> in_;
  size_t in_bytes_ = 0;
  bool in_closed_ = false;
  std::deque<Bytes> out_;
  bool worker_done_ = false;
  std::exception_ptr error_;
  bool cancelled_ = false;

  std::thread worker_;  // last: joined in the destructor before the members above go
};

}  // namespace

Chunks codec_iter(Chunks input, std::unique_ptr<StreamCodec> codec, Threading threading) {
  if (threading == Threading::kWorker) {
    return std::make_unique<WorkerCodecChunks>(std::move(input), std::move(codec));
  }
  return std::make_unique<InlineCodecChunks>(std::move(input), std::move(codec));
}

}  // namespace vesk::aws::s3fs
