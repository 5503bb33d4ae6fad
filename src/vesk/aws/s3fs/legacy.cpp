/*
 * Builds the decoding chain for bodies in the two earlier formats: an optional decryptor, then an
 * optional decompressor, each wrapping the sequence before it. A table row per format supplies the
 * metadata names and the decryptor factory, and the decryptor's constructor looks up the same row
 * by its format name. Metadata is checked and the key found while the chain is built; the body is
 * read when the result is consumed.
 */
#include "vesk/aws/s3fs/legacy.h"

#include <array>
#include <optional>

#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/zlib_codec.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::aws::s3fs {

namespace {

using iterstreams::Bytes;
using iterstreams::Chunks;

// Gives both decryptor classes one function signature, so that the table can hold a plain pointer
// to their construction.
template <typename Decryptor>
std::unique_ptr<DecryptorBase> make(const Metadata& metadata) {
  return std::make_unique<Decryptor>(metadata);
}

constexpr std::array<CodecMetaKeys, 2> kCodecMetaKeys{{
    {LegacyDecryptor::kFmt, "compression", "cipher", "key-digest", "decrypted-size",
     &make<LegacyDecryptor>},
    {SimpleDecryptor::kFmt, "compression-algorithm", "encryption-cipher", "encryption-key-digest",
     "encryption-original-length", &make<SimpleDecryptor>},
}};

bool known_compression(std::string_view algo) {
  return algo == "zip" || algo == "zlib" || algo == "bz2" || algo == "bzip2";
}

// Chooses the decompressor when the sequence is first consumed, so an unknown name fails there.
class DecompressChunks : public iterstreams::ChunkSource {
 public:
  DecompressChunks(Chunks input, std::string algo)
      : input_(std::move(input)), algo_(std::move(algo)) {}

  std::optional<Bytes> next() override {
    if (!inner_) {
      if (!input_) return std::nullopt;
      // The input leaves the member before the name is examined, so after the exception for an
      // unknown name a further next() reports the end.
      Chunks input = std::move(input_);
      if (algo_ == "zip" || algo_ == "zlib") {
        inner_ = codec_iter(std::move(input), make_zlib_decompressor(), Threading::kWorker);
      } else if (known_compression(algo_)) {
        inner_ = unbz2_iter(std::move(input));
      } else {
        throw ValueError("Unknown compression algo: " + algo_);
      }
    }
    return inner_->next();
  }

 private:
  Chunks input_;  // until the first next()
  std::string algo_;
  Chunks inner_;
};

}  // namespace

const CodecMetaKeys* codec_meta_keys(std::string_view fmt) {
  for (const CodecMetaKeys& row : kCodecMetaKeys) {
    if (row.fmt == fmt) return &row;
  }
  return nullptr;
}

Chunks decode_iter_legacy(Chunks chunks, const Metadata& metadata) {
  const std::string fmt(meta_get(metadata, "stream-format").value_or(LegacyDecryptor::kFmt));
  const CodecMetaKeys* keys = codec_meta_keys(fmt);
  if (!keys) throw StoredObjectError(format("unknown stream format %s", shown_value(fmt)));
  // Checked before decryption, which may ask for a password.
  const std::string_view algo = meta_get(metadata, keys->compression).value_or("");
  if (!algo.empty() && !known_compression(algo)) {
    throw StoredObjectError(format("unknown compression %s", shown_value(algo)));
  }
  if (meta_nonempty(metadata, keys->cipher)) {
    // The decryptor is a temporary that is gone after this statement. That works because the
    // sequence from wrap_iter() holds its own copy of the key, cipher and length.
    chunks = keys->make_decryptor(metadata)->wrap_iter(std::move(chunks));
  }
  // Decompression wraps the decrypted sequence because the body was compressed before it was
  // encrypted.
  if (!algo.empty()) chunks = decompress_iter(std::move(chunks), std::string(algo));
  return chunks;
}

Chunks decompress_iter(Chunks chunks, std::string algo) {
  return std::make_unique<DecompressChunks>(std::move(chunks), std::move(algo));
}

}  // namespace vesk::aws::s3fs
