// libFuzzer target: a stored object of the current format ("bnvk-v2") as a damaged or hostile
// bucket could hand it back, its metadata and its body both fuzzed, decoded by decode_iter() and
// read to the end: the metadata checks, the key lookup by salt and digest, AES-256-CFB8 and the
// bzip2 decoder of the work pool.
//
// Input layout: byte 0 gives the size of the pieces the body is handed out in (1 to 256 bytes,
// so that splits inside bzip2 blocks and their magic numbers are covered); then the metadata as
// lines "name=value" ("stream-format" is always "bnvk-v2"; a line without "=" is a name with an
// empty value) up to an empty line; the rest is the body. The password store knows one password,
// kPassword, and never asks anyone. Any error of the program's hierarchy is a fine outcome; a
// crash, a sanitizer report, a hang or another exception is a finding.
//
// Build: see CMakeLists.txt (BRENVIK_FUZZ), then cmake --build build/fuzz --target
//        stored_object_fuzz
// Run:   build/fuzz/stored_object_fuzz -max_total_time=300 -max_len=8192 -timeout=10
//          -rss_limit_mb=2048 -dict=tests/fuzz/stored_object.dict /tmp/corpus
//          tests/fuzz/corpus/stored_object
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/aws/s3fs/codecs.h"
#include "object_input.h"
#include "vesk/aws/s3fs/metadata.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/chunks.h"

namespace {

using vesk::aws::s3fs::Metadata;


// The metadata lines in front of the body, of the current format whatever they say.
Metadata read_metadata(std::string_view& input) {
  Metadata metadata = fuzz_input::read_metadata(input);
  metadata["stream-format"] = std::string(vesk::aws::s3fs::kStreamFormat);
  return metadata;
}

vesk::iterstreams::Chunks pieces_of(std::string_view body, size_t piece) {
  std::vector<vesk::iterstreams::Bytes> pieces;
  for (size_t at = 0; at < body.size(); at += piece) {
    pieces.emplace_back(body.substr(at, piece));
  }
  return vesk::iterstreams::chunks_of(std::move(pieces));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_input::know_password();
  const size_t piece = 1 + data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const Metadata metadata = read_metadata(input);
  try {
    auto chunks = vesk::aws::s3fs::decode_iter(pieces_of(input, piece), metadata);
    size_t total = 0;
    while (auto chunk = chunks->next()) {
      total += chunk->size();
      if (total > fuzz_input::kReadLimit) break;
    }
  } catch (const vesk::Error&) {
    // A refused object: damaged, truncated, or not decodable with the known password.
  }
  return 0;
}
