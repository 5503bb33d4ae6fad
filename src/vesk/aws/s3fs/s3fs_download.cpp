#include "vesk/aws/s3fs/s3fs_download.h"

#include <memory>
#include <optional>

#include "vesk/autoretry/autoretry.h"
#include "vesk/autoretry/hooks.h"
#include "vesk/aws/s3/retry.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/http.h"

namespace vesk::aws::s3fs {

namespace {

// Stands in when the caller follows no progress: ignores everything, done stays 0.
class NoProgress : public fs::ProgressSink {
 public:
  std::int64_t done() const override { return 0; }
  void inc_done(std::int64_t) override {}
  void set_done(std::int64_t) override {}
  void set_total(std::int64_t) override {}
};

// Before a further attempt, sets progress.done back to its value when the failed attempt began.
class ProgressReset : public autoretry::RetryHook {
 public:
  explicit ProgressReset(fs::ProgressSink& progress) : progress_(progress) {}
  // Called as an attempt begins.
  void mark() { start_ = progress_.done(); }
  void on_retry(const autoretry::Attempt&) override { progress_.set_done(start_); }

 private:
  fs::ProgressSink& progress_;
  std::int64_t start_ = 0;
};

// The body's chunks, each counted into progress.done as it arrives.
class CountingChunks : public iterstreams::ChunkSource {
 public:
  CountingChunks(iterstreams::Chunks chunks, fs::ProgressSink& progress)
      : chunks_(std::move(chunks)), progress_(progress) {}
  std::optional<iterstreams::Bytes> next() override {
    auto chunk = chunks_->next();
    if (chunk) progress_.inc_done(static_cast<std::int64_t>(chunk->size()));
    return chunk;
  }

 private:
  iterstreams::Chunks chunks_;
  fs::ProgressSink& progress_;
};

void download_once(s3::Object& object, iterstreams::Stream& target, fs::ProgressSink& progress) {
  std::shared_ptr<http::Response> response = object.iter_data();
  if (object.size) progress.set_total(*object.size);
  const Metadata metadata(object.metadata.begin(), object.metadata.end());
  try {
    iterstreams::Chunks decoded = decode_iter(
        std::make_unique<CountingChunks>(http::body_chunks(response), progress), metadata);
    while (auto chunk = decoded->next()) target.write(*chunk);
  } catch (const StoredObjectError& e) {
    // The codecs know what is wrong; only this knows which object it is.
    if (e.key()) throw;
    throw e.of_object(object.key());
  }
}

}  // namespace

void download_object_progress(s3::Object& object, iterstreams::Stream& target,
                              fs::ProgressSink* progress, long max_attempts) {
  if (max_attempts < 1) throw ValueError(format("Invalid attempt count: %d", max_attempts));
  NoProgress no_progress;
  fs::ProgressSink& sink = progress ? *progress : no_progress;
  s3::FileReseek rewind(target);  // remembers the position now, before any attempt wrote
  ProgressReset reset(sink);
  autoretry::autoretry(max_attempts).run([&] {
    autoretry::with_hooks({&rewind, &reset}, [&] {
      reset.mark();
      s3::s3_errors_manager([&] { download_once(object, target, sink); });
    });
  });
}

}  // namespace vesk::aws::s3fs
