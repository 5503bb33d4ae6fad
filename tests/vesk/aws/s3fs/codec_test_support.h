// Helpers shared by the codec tests: test data, chunk splitting and sources that watch how they
// are consumed.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk/errors.h"
#include "vesk/iterstreams/chunks.h"
#include "vesk/passwords/passwords.h"

namespace vesk::aws::s3fs::codec_testing {

using iterstreams::Bytes;
using iterstreams::Chunks;

// Deterministic bytes that don't compress.
inline Bytes noise(size_t size, unsigned seed = 1) {
  Bytes out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Text that compresses well.
inline Bytes text(size_t size) {
  static const std::string kWords = "stored objects travel as chunk sequences; ";
  Bytes out;
  while (out.size() < size) out += kWords + std::to_string(out.size()) + "\n";
  out.resize(size);
  return out;
}

// Cuts `data` into chunks of the given sizes, cycling through them; a size of 0 adds an empty
// chunk. At least one size must be above 0. An empty size list gives the data as one chunk.
inline std::vector<Bytes> split(const Bytes& data, const std::vector<size_t>& sizes) {
  if (sizes.empty()) return {data};
  std::vector<Bytes> chunks;
  size_t pos = 0;
  size_t i = 0;
  do {
    size_t n = std::min(sizes[i++ % sizes.size()], data.size() - pos);
    chunks.push_back(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  return chunks;
}

inline Chunks chunks_split(const Bytes& data, const std::vector<size_t>& sizes) {
  return iterstreams::chunks_of(split(data, sizes));
}

// Reads `chunks` to the end; answers the message of the IOError that stopped it, "" when none did.
inline std::string read_error(const Chunks& chunks) {
  try {
    while (chunks->next()) {
    }
  } catch (const IOError& e) {
    return e.message();
  }
  return "";
}

// A source that counts how many chunks were pulled from it (shared counter: the source itself
// moves into the stage under test).
inline Chunks counted(std::vector<Bytes> chunks, std::shared_ptr<std::atomic<int>> pulls) {
  auto inner = std::shared_ptr<iterstreams::ChunkSource>(iterstreams::chunks_of(std::move(chunks)));
  return iterstreams::make_chunks([inner, pulls]() -> std::optional<Bytes> {
    ++*pulls;
    return inner->next();
  });
}

// A source that yields its chunks and then fails with IOError "connection reset".
inline Chunks failing_after(std::vector<Bytes> chunks) {
  auto inner = std::shared_ptr<iterstreams::ChunkSource>(iterstreams::chunks_of(std::move(chunks)));
  return iterstreams::make_chunks([inner]() -> std::optional<Bytes> {
    if (auto chunk = inner->next()) return chunk;
    throw IOError("connection reset");
  });
}

// A password store that counts how often it is asked.
class CountingPasswords : public passwords::Passwords {
 public:
  std::string find_by_check(const Check& check, const std::string& title,
                            const std::string& text) override {
    ++asked;
    return Passwords::find_by_check(check, title, text);
  }
  std::atomic<int> asked{0};
};

}  // namespace vesk::aws::s3fs::codec_testing
