#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <future>
#include <new>

#include "vesk/aws/s3fs/bz2_bits.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/aws/s3fs/bz2_pool_stage.h"
#include "vesk/aws/s3fs/bz2_splitter.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

using namespace bz2bits;

constexpr const char* kInvalid = "Invalid data stream";
constexpr const char* kTruncated =
    "Compressed data ended before the end-of-stream marker was reached";
constexpr const char* kTrailing = "Data found after the end of the compressed stream";

// A job hands back at most this much output at once; a block that expands further (long runs
// of equal bytes expand up to 51-fold) is finished on the consumer's thread in kCodecPiece steps.
constexpr size_t kJobOutput = size_t{4} << 20;
// The output buffer grows by this much at a time: a job's result waits in memory until its turn,
// so it should hold what the block gave, not room for the most any block could give.
constexpr size_t kOutputStep = size_t{1} << 20;

// No valid block at level `level` takes more bits: at most one Huffman code of up to 20 bits per
// byte of the block, plus its tables. A candidate longer than this is damage, not data.
uint64_t max_block_bits(char level) {
  return uint64_t(level - '0') * 100000 * 20 + (uint64_t{1} << 19);
}

// libbz2 decoding one wrapped block.
class BlockDecoder {
 public:
  enum class Status { kMore, kEnd, kBad };

  explicit BlockDecoder(Bytes stream) : input_(std::move(stream)) {
    int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK) throw RuntimeError(format("BZ2_bzDecompressInit failed with %d", rc));
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<unsigned>(input_.size());
  }
  ~BlockDecoder() { BZ2_bzDecompressEnd(&stream_); }
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Appends up to `limit` bytes of output to `out`. kBad: the bits are not one valid block
  // (damaged, or cut short by a false magic).
  Status decode(Bytes& out, size_t limit) {
    const size_t before = out.size();
    out.resize(before + limit);
    stream_.next_out = out.data() + before;
    stream_.avail_out = static_cast<unsigned>(limit);
    const int rc = BZ2_bzDecompress(&stream_);
    out.resize(before + limit - stream_.avail_out);
    if (rc == BZ_STREAM_END) return Status::kEnd;
    if (rc == BZ_DATA_ERROR || rc == BZ_DATA_ERROR_MAGIC) return Status::kBad;
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK) throw RuntimeError(format("BZ2_bzDecompress failed with %d", rc));
    // All input taken and still no end: the block needs bits that aren't there.
    if (stream_.avail_in == 0 && stream_.avail_out > 0) return Status::kBad;
    return Status::kMore;
  }

 private:
  Bytes input_;
  bz_stream stream_{};
};

struct Attempt {
  bool valid = false;
  Bytes out;                           // all output, or its first part when `rest` is set
  std::unique_ptr<BlockDecoder> rest;  // the decoder to finish, when the output went on
};

// Decodes in a turn of the pool: each decoder holds several megabytes while it runs.
Attempt decode_block(threads::WorkPool& pool, Bytes wrapped) {
  const threads::WorkPool::Turn turn = pool.take_turn();
  Attempt attempt;
  auto decoder = std::make_unique<BlockDecoder>(std::move(wrapped));
  for (;;) {
    const size_t room = std::min(kOutputStep, kJobOutput - attempt.out.size());
    switch (decoder->decode(attempt.out, room)) {
      case BlockDecoder::Status::kEnd:
        attempt.valid = true;
        return attempt;
      case BlockDecoder::Status::kBad:
        return Attempt{};
      case BlockDecoder::Status::kMore:
        break;
    }
    if (attempt.out.size() >= kJobOutput) {
      attempt.valid = true;
      attempt.rest = std::move(decoder);
      return attempt;
    }
  }
}

struct Job {
  Bz2Segment segment;
  uint32_t crc;
  std::future<Attempt> attempt;
  std::optional<threads::WorkPool::Slot> slot;  // held until the job's output is taken
};

class PoolDecompressChunks : public detail::PoolStage {
 public:
  PoolDecompressChunks(Chunks input, threads::WorkPool& pool, std::unique_ptr<Bz2Splitter> splitter)
      : input_(std::move(input)),
        pool_(pool),
        window_(2 * pool.size()),
        splitter_(std::move(splitter)) {}

 private:
  std::optional<Bytes> step() override {
    for (;;) {
      if (std::optional<Bytes> piece = take_piece()) return piece;
      set_output({});
      if (rest_) {
        continue_block();
        continue;
      }
      if (done_) return std::nullopt;
      fill();
      if (jobs_.empty()) {
        end_of_blocks();
        continue;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      Attempt attempt = job.attempt.get();
      while (!attempt.valid) attempt = retry(job);
      crc_ = combine_crc(crc_, job.crc);
      pos_ = job.segment.end;
      at_end_ = job.segment.last;
      splitter_->release(pos_);
      set_output(std::move(attempt.out));
      rest_ = std::move(attempt.rest);
    }
  }

  // Pulls input until the window of blocks in flight is full, the input ends or the segments
  // reach an end-of-stream magic (whether it is the real end is known only once the block
  // before it is decoded). Without a slot of the pool, the next block waits for this body's own
  // jobs, or when there are none, is decoded on this thread.
  void fill() {
    while (jobs_.size() < window_ && !(scanned_ && scanned_->end)) {
      std::optional<threads::WorkPool::Slot> slot = pool_.try_slot();
      if (!slot && !jobs_.empty()) return;
      if (std::optional<Bz2Segment> segment = next_segment()) {
        add_job(*segment, std::move(slot));
      } else if (!pull()) {
        return;
      }
    }
  }

  // The segment after the last one handed out, once its end is known.
  std::optional<Bz2Segment> next_segment() {
    if (!splitter_->has_header()) return std::nullopt;
    for (;;) {
      std::optional<Magic> magic = splitter_->next_magic();
      const uint64_t start = scanned_ ? scanned_->pos : kHeaderBits;
      if (!magic) {
        check_length(start, splitter_->end_bit());
        return std::nullopt;
      }
      // The first magic ends the part before the first block, which must be empty.
      if (!scanned_ && magic->pos != kHeaderBits) throw IOError(kInvalid);
      const std::optional<Magic> previous = scanned_;
      scanned_ = magic;
      if (!previous) continue;
      check_length(start, magic->pos);
      return Bz2Segment{start, magic->pos, magic->end};
    }
  }

  // Refuses to buffer a candidate block beyond the size any valid block has.
  void check_length(uint64_t start, uint64_t end) const {
    if (end - start > max_block_bits(splitter_->level())) throw IOError(kInvalid);
  }

  // One more chunk of input into the splitter; false at the input's end.
  bool pull() {
    if (!input_) return false;
    std::optional<Bytes> chunk = input_->next();
    if (!chunk) {
      input_.reset();
      return false;
    }
    splitter_->feed(*chunk);
    return true;
  }

  void add_job(const Bz2Segment& segment, std::optional<threads::WorkPool::Slot> slot) {
    Job job{segment, splitter_->block_crc(segment.start), {}, {}};
    Bytes wrapped = splitter_->wrap(segment);
    // Probably the last block, and nothing else to wait for: no worker would run beside us.
    if (!slot || (segment.last && jobs_.empty())) {
      std::promise<Attempt> done;
      done.set_value(decode_block(pool_, std::move(wrapped)));
      job.attempt = done.get_future();
    } else {
      job.attempt = pool_.submit([&pool = pool_, wrapped = std::move(wrapped)]() mutable {
        return decode_block(pool, std::move(wrapped));
      });
      job.slot = std::move(slot);
    }
    jobs_.push_back(std::move(job));
  }

  // The job's segment was no valid block: it must end at a later magic. Joins it with the next
  // segment (dropping that one's job) and decodes again, here.
  Attempt retry(Job& job) {
    std::optional<Bz2Segment> next;
    if (!jobs_.empty()) {
      next = jobs_.front().segment;
      jobs_.pop_front();
    } else {
      while (!(next = next_segment())) {
        if (!pull()) throw IOError(kInvalid);
      }
    }
    job.segment = Bz2Splitter::merge(job.segment, *next);
    check_length(job.segment.start, job.segment.end);
    return decode_block(pool_, splitter_->wrap(job.segment));
  }

  void continue_block() {
    switch (rest_->decode(output(), kCodecPiece)) {
      case BlockDecoder::Status::kEnd:
        rest_.reset();
        break;
      case BlockDecoder::Status::kBad:
        throw IOError(kInvalid);
      case BlockDecoder::Status::kMore:
        break;
    }
  }

  // Every block is decoded: the stream must end here with its CRC, and the input right after.
  void end_of_blocks() {
    if (!at_end_) {
      // No block was found at all: either the first magic is the end (an empty stream), or there
      // is no magic where the first one belongs, or the stream stops before it.
      if (!scanned_ && splitter_->end_bit() >= kHeaderBits + kMagicBits) throw IOError(kInvalid);
      if (!splitter_->has_header() || !scanned_ || !scanned_->end || scanned_->pos != pos_) {
        throw IOError(kTruncated);
      }
      at_end_ = true;
    }
    while (splitter_->end_bit() < pos_ + kTrailerBits) {
      if (!pull()) throw IOError(kTruncated);
    }
    if (splitter_->bits(pos_ + kMagicBits, 32) != crc_) throw IOError(kInvalid);
    for (;;) {
      if (splitter_->bytes_after(pos_ + kTrailerBits) > 0) throw IOError(kTrailing);
      if (!pull()) break;
    }
    done_ = true;
  }

  void finish() override {
    PoolStage::finish();
    input_.reset();
    jobs_.clear();
    rest_.reset();
  }

  Chunks input_;  // null after the input's end
  threads::WorkPool& pool_;
  const size_t window_;
  std::unique_ptr<Bz2Splitter> splitter_;
  std::optional<Magic> scanned_;  // the last magic found, where the next segment starts
  std::deque<Job> jobs_;          // consecutive segments from pos_ on
  uint64_t pos_ = kHeaderBits;    // where the next block (or the end) starts
  bool at_end_ = false;           // the magic at pos_ is the stream's end
  uint32_t crc_ = 0;
  std::unique_ptr<BlockDecoder> rest_;  // a block whose output goes on
};

}  // namespace

Chunks unbz2_pool_iter(Chunks chunks, threads::WorkPool& pool) {
  return detail::unbz2_pool_iter(std::move(chunks), pool, std::make_unique<Bz2Splitter>());
}

Chunks detail::unbz2_pool_iter(Chunks chunks, threads::WorkPool& pool,
                               std::unique_ptr<Bz2Splitter> splitter) {
  return std::make_unique<PoolDecompressChunks>(std::move(chunks), pool, std::move(splitter));
}

}  // namespace vesk::aws::s3fs
