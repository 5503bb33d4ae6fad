// The stored-object format "bnvk-v2": how every file body is encoded on its way into the bucket
// and decoded on its way back.
//
// Body: the file's bytes, optionally compressed into one bzip2 stream (level 9), then optionally
// encrypted with AES-256-CFB8 (ciphertext as long as its input). No header, trailer, padding,
// length or checksum: every parameter travels in the object's metadata, written exactly so:
//   "stream-format"          "bnvk-v2"                      always
//   "compression"            "bz2"                          compression on
//   "encryption"             "AES-256"                      encryption on
//   "encryption-kdf"         "bcrypt-10"                    encryption on
//   "encryption-salt"        32 lower-case hex digits       the 16-byte bcrypt salt
//   "encryption-key-digest"  64 lower-case hex digits       SHA-256 of the AES key (keys.h)
//   "encryption-iv"          32 lower-case hex digits       this object's 16-byte IV
//   "content-hmac-sha256"    64 lower-case hex digits       encryption on: the integrity tag
//   "content-sha256"         64 lower-case hex digits       encryption off: the integrity tag
// The integrity tag (content_tag.h) is the digest of the file's bytes; decoders that don't know
// it ignore it, and objects without one (older ones, bodies that could not be read twice) are
// decoded unchecked.
// Objects without "stream-format" (or with another value) were written in an earlier format and
// go to the fallback decoder (by default decode_iter_legacy(), legacy.h).
//
// Everything here is safe for concurrent use from transfer threads; each returned sequence or
// stream belongs to one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/iterstreams/chunks.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3fs {

inline constexpr std::string_view kStreamFormat = "bnvk-v2";
inline constexpr std::string_view kCompression = "bz2";
inline constexpr std::string_view kKdfName = "bcrypt-10";

struct CodecOptions {
  bool compress = false;
  bool encrypt = false;
  std::optional<std::string> passwd;  // required with `encrypt`
};

struct EncodedStream {
  std::shared_ptr<iterstreams::Stream> stream;  // positioned at 0
  Metadata metadata;
};

// Encodes a readable stream positioned at its start. Without options the answer is the input
// stream itself, open, with "stream-format" and (for a stream that can seek) its tag, taken in a
// pass of its own; every later whole pass over the answer raises IOError when the bytes no
// longer match the tag (the file changed while it was sent). Otherwise the input is read in
// 16 KiB blocks and closed after the last, and the whole encoded body is spooled into a
// temporary stream (memory up to 256 KiB, then a temporary file) so its length and MD5 can be
// computed before the upload. The key comes from BCrypt::kdf(passwd, session_salt()), computed
// once per password per process; a new IV is drawn for each object. Compression runs block by
// block on the process-wide work pool (bz2_pool.h), overlapping reading, encryption and spooling.
// ValueError when `encrypt` comes without a password or with one bcrypt can't take (bcrypt.h);
// both before the input is read.
EncodedStream encode_stream(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options = {});

struct EncodedChunks {
  iterstreams::Chunks chunks;
  Metadata metadata;
};

// The encoding of encode_stream() as a lazy sequence, nothing spooled: for bodies sent in parts.
// The input is read as the sequence is consumed (and closed after the last block when an option
// is on; left open without options). The metadata is complete before the sequence is read: the
// tag comes from a pass of its own over the input (when it can seek), and the sequence raises
// IOError at its end when what it read no longer matches the tag (the file changed meanwhile).
// With `reproduce` (the metadata of an earlier encoding under the same options, see
// can_reproduce()), the salt and IV recorded there are used instead of the session's salt and a
// new IV: the same input then gives the same bytes (bzip2's output is deterministic), and the
// metadata equals `reproduce` (a tag only where it has one). ValueError when it can't be
// reproduced, also when the input's tag differs from the recorded one.
EncodedChunks encode_chunks(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options = {}, const Metadata* reproduce = nullptr);

// Whether encode_chunks() can give again the bytes that `recorded` describes under `options`:
// the same format, compression and encryption, and for encryption a password whose key has the
// recorded digest under the recorded salt (one bcrypt derivation per salt and password).
bool can_reproduce(const Metadata& recorded, const CodecOptions& options);

// Whether every encoding under `options` gives the same metadata and bytes for the same input
// (true without encryption: there is no IV or salt).
inline bool deterministic(const CodecOptions& options) {
  return !options.encrypt;
}

// The file's bytes from the downloaded body (chunks of any sizes, empty ones included). The key
// is found (and the user possibly asked for the password) here, before the sequence is handed
// out, so a wrong or missing password raises WrongPassword and produces no output. Damaged or
// truncated compressed data raises IOError while the sequence is consumed (bz2.h); bytes that
// don't match the object's tag raise StoredObjectError at the sequence's end, before its end is
// handed on.
// Errors of the metadata are raised here, before any password is asked for, as StoredObjectError
// saying what is wrong: a "compression" other than "bz2" (or empty), an "encryption" other than
// "AES-256", a kdf other than "bcrypt-10", a missing kdf, salt, digest or IV entry, a salt or IV
// that is not hexadecimal or not 16 bytes, a tag that is not 32 bytes in hexadecimal or of the
// other kind (content_tag.h). The error does not name the object (the caller
// knows it: see StoredObjectError::of_object).
iterstreams::Chunks decode_iter(iterstreams::Chunks chunks, const Metadata& metadata);

// The decryption stage of decode_iter(): the chunks unchanged without "encryption". No tag check.
iterstreams::Chunks wrap_decrypt_v2(iterstreams::Chunks chunks, const Metadata& metadata);

using DecodeFn = std::function<iterstreams::Chunks(iterstreams::Chunks, const Metadata&)>;

// The decoder of objects whose "stream-format" is not "bnvk-v2"; decode_iter_legacy() unless
// replaced. Replacing answers the previous hook; an empty function restores the default.
// Meant to be set once at start-up, but safe at any time.
DecodeFn set_decode_iter_fallback(DecodeFn fallback);
iterstreams::Chunks decode_iter_fallback(iterstreams::Chunks chunks, const Metadata& metadata);

}  // namespace vesk::aws::s3fs
