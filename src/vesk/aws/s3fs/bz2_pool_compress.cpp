#include <bzlib.h>

#include <deque>
#include <future>
#include <new>

#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/bz2_bits.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/aws/s3fs/bz2_pool_stage.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

using namespace bz2bits;

// One piece as a complete bzip2 stream of its own.
Bytes compress_piece(const Bytes& piece) {
  // libbz2's documented bound for the output: 1% more than the input, plus 600 bytes.
  unsigned size = static_cast<unsigned>(piece.size() + piece.size() / 100 + 600);
  Bytes out(size, '\0');
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(piece.data()),
                                    static_cast<unsigned>(piece.size()), kBz2Level, 0, 0);
  if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
  if (rc != BZ_OK) throw RuntimeError(format("BZ2_bzBuffToBuffCompress failed with %d", rc));
  out.resize(size);
  return out;
}

// Appends the one block of a piece's stream to `writer`; answers the block's CRC. A piece that
// isn't exactly one block would corrupt the joined stream, so that is checked, not assumed: the
// stream CRC of a one-block stream equals its block CRC.
uint32_t append_block(const Bytes& stream, BitWriter& writer) {
  const bool framed = stream.size() >= 4 + 2 * kMagicBits / 8 && stream.compare(0, 3, "BZh") == 0 &&
                      read_bits(stream, kHeaderBits, kMagicBits) == kBlockMagic;
  const uint32_t crc =
      framed ? static_cast<uint32_t>(read_bits(stream, kHeaderBits + kMagicBits, 32)) : 0;
  uint64_t end = 0;
  if (!framed || !find_trailer(stream, crc, end)) {
    throw RuntimeError("bzip2 piece is not a stream of exactly one block");
  }
  writer.put_bits(stream, kHeaderBits, end - kHeaderBits);
  return crc;
}

class PoolCompressChunks : public detail::PoolStage {
 public:
  PoolCompressChunks(Chunks input, threads::WorkPool& pool)
      : input_(std::move(input)), pool_(pool), window_(2 * pool.size()) {
    writer_.put_bits("BZh9", 0, kHeaderBits);
  }
  // Jobs still running use only what they own; their futures just wait for them.
  ~PoolCompressChunks() override = default;

 private:
  std::optional<Bytes> step() override {
    for (;;) {
      if (std::optional<Bytes> piece = take_piece()) return piece;
      if (done_) return std::nullopt;
      fill();
      if (!in_flight_.empty()) {
        Bytes stream = in_flight_.front().get();
        in_flight_.pop_front();
        crc_ = combine_crc(crc_, append_block(stream, writer_));
      } else if (!input_) {
        writer_.put(kEndMagic, kMagicBits);
        writer_.put(crc_, 32);
        writer_.pad();
        done_ = true;
      }
      set_output(writer_.take_bytes());
    }
  }

  // Reads input until the window of pieces in flight is full or the input ends.
  void fill() {
    while (input_ && in_flight_.size() < window_) {
      std::optional<Bytes> chunk = input_->next();
      if (!chunk) {
        input_.reset();
        if (!piece_.empty()) submit();
        break;
      }
      std::string_view rest(*chunk);
      while (!rest.empty()) {
        const size_t take = std::min(rest.size(), kBz2PieceSize - piece_.size());
        if (piece_.empty() && take == kBz2PieceSize) {
          piece_ = Bytes(rest.substr(0, take));
        } else {
          piece_.append(rest.substr(0, take));
        }
        rest.remove_prefix(take);
        if (piece_.size() == kBz2PieceSize) submit();
      }
    }
  }

  void submit() {
    // The last piece when nothing else is in flight: no worker would run beside this thread.
    if (!input_ && in_flight_.empty()) {
      std::promise<Bytes> done;
      done.set_value(compress_piece(piece_));
      in_flight_.push_back(done.get_future());
    } else {
      in_flight_.push_back(
          pool_.submit([piece = std::move(piece_)] { return compress_piece(piece); }));
    }
    piece_ = Bytes();
  }

  void finish() override {
    PoolStage::finish();
    input_.reset();
  }

  Chunks input_;  // null after the input's end
  threads::WorkPool& pool_;
  const size_t window_;
  Bytes piece_;  // input not yet submitted (< kBz2PieceSize)
  std::deque<std::future<Bytes>> in_flight_;
  BitWriter writer_;
  uint32_t crc_ = 0;
};

}  // namespace

Chunks bz2_pool_iter(Chunks chunks, threads::WorkPool& pool) {
  return std::make_unique<PoolCompressChunks>(std::move(chunks), pool);
}

}  // namespace vesk::aws::s3fs
