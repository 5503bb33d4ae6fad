// The frame both bzip2 pool stages (bz2_pool.h) share: the output handed out in pieces of at most
// kCodecPiece bytes, and a step that fails ends the stage for good.
#pragma once

#include <optional>
#include <utility>

#include "vesk/aws/s3fs/stream_codec.h"

namespace vesk::aws::s3fs::detail {

class PoolStage : public iterstreams::ChunkSource {
 public:
  std::optional<Bytes> next() final {
    try {
      return step();
    } catch (...) {
      finish();
      throw;
    }
  }

 protected:
  // Hands out the next piece of the output, or makes more of it.
  virtual std::optional<Bytes> step() = 0;
  // Ends the stage after an error: no more input is pulled and nothing more is handed out.
  // Overrides call this one.
  virtual void finish() {
    done_ = true;
    set_output({});
  }

  // The next piece of the current output; none once it is all handed out.
  std::optional<Bytes> take_piece() {
    if (out_pos_ >= out_.size()) return std::nullopt;
    Bytes piece = out_.substr(out_pos_, kCodecPiece);
    out_pos_ += piece.size();
    return piece;
  }
  void set_output(Bytes out) {
    out_ = std::move(out);
    out_pos_ = 0;
  }
  // The current output, for a stage that appends to it (after set_output()).
  Bytes& output() { return out_; }

  bool done_ = false;  // nothing more will be made

 private:
  Bytes out_;
  size_t out_pos_ = 0;
};

}  // namespace vesk::aws::s3fs::detail
