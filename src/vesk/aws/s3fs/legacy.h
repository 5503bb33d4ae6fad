// Reading bodies of the earlier stored-object formats "legacy" and "simple". They are never
// written any more, but a bucket may still hold them and restoring them must keep working.
// decode_iter() (codecs.h) hands this decoder every object whose "stream-format" is absent or
// not "bnvk-v2".
//
// The body is optionally compressed (zlib or bzip2) and then optionally encrypted with a block
// cipher in ECB mode (legacy_decryptors.h); the parameters are metadata entries whose names
// differ per format (codec_meta_keys()).
//
// Thread-safe: every call builds its own decryptor and decompressor.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vesk/aws/s3fs/legacy_decryptors.h"
#include "vesk/aws/s3fs/metadata.h"
#include "vesk/iterstreams/chunks.h"

namespace vesk::aws::s3fs {

// One format's decryptor and metadata key names.
struct CodecMetaKeys {
  std::string_view fmt;
  std::string_view compression;       // the compression algorithm entry
  std::string_view cipher;            // the cipher name entry ("Blowfish" or "AES")
  std::string_view key_digest;        // hex SHA-1 of the key material
  std::string_view plaintext_length;  // decimal
  std::unique_ptr<DecryptorBase> (*make_decryptor)(const Metadata& metadata);
};

// The row of `fmt` ("legacy" or "simple"); nullptr for any other format.
const CodecMetaKeys* codec_meta_keys(std::string_view fmt);

// Decodes a body of format "stream-format" ("legacy" when absent): decrypts when the format's
// cipher entry is non-empty (asking for the password here, before the sequence is handed out),
// then decompresses when its compression entry is non-empty. Errors of the metadata are raised
// here as StoredObjectError, before anyone is asked for a password: a format without a row, a
// compression decompress_iter() does not know, and those of the decryptor
// (legacy_decryptors.h). Errors of the body are raised while the sequence is consumed.
iterstreams::Chunks decode_iter_legacy(iterstreams::Chunks chunks, const Metadata& metadata);

// "zip" and "zlib": a zlib-format stream; "bz2" and "bzip2": a bzip2 stream (both strict, see
// bz2.h and zlib_codec.h). Any other name raises ValueError "Unknown compression algo: <name>"
// from the first next().
iterstreams::Chunks decompress_iter(iterstreams::Chunks chunks, std::string algo);

}  // namespace vesk::aws::s3fs
