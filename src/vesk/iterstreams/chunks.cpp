/*
 * Adapts functions and vectors to lazy chunk sequences and joins a sequence into one string.
 */
#include "vesk/iterstreams/chunks.h"

namespace vesk::iterstreams {

namespace {

class FunctionChunks : public ChunkSource {
 public:
  explicit FunctionChunks(std::function<std::optional<Bytes>()> next) : next_(std::move(next)) {}
  std::optional<Bytes> next() override {
    // next_ is empty after the end, and calling it would throw.
    if (done_) return std::nullopt;
    auto chunk = next_();
    if (!chunk) {
      done_ = true;
      next_ = nullptr;  // release what the producer holds
    }
    return chunk;
  }

 private:
  std::function<std::optional<Bytes>()> next_;
  bool done_ = false;
};

}  // namespace

Chunks make_chunks(std::function<std::optional<Bytes>()> next) {
  return std::make_unique<FunctionChunks>(std::move(next));
}

Chunks chunks_of(std::vector<Bytes> chunks) {
  // std::function needs a copyable callable; sharing the vector keeps such copies from duplicating
  // the chunks.
  auto shared = std::make_shared<std::vector<Bytes>>(std::move(chunks));
  size_t index = 0;
  return make_chunks([shared, index]() mutable -> std::optional<Bytes> {
    if (index >= shared->size()) return std::nullopt;
    // Moved out, as each chunk is handed over once.
    return std::move((*shared)[index++]);
  });
}

Bytes join(ChunkSource& chunks) {
  Bytes out;
  while (auto chunk = chunks.next()) out += *chunk;
  return out;
}

}  // namespace vesk::iterstreams
