// Integrity tags: one metadata entry that lets a decoder tell whether the bytes it produced are
// the bytes that were stored. Encryption (CFB-8) detects nothing on its own, and an object
// without compression has no checksum at all, so every object this version writes carries:
//   "content-hmac-sha256"  encrypted objects: HMAC-SHA-256 of the file's bytes under the tag key,
//                          HMAC-SHA-256(object's AES key, "bnvk-v2 content tag")
//   "content-sha256"       other objects: SHA-256 of the file's bytes
// each as 64 lower-case hexadecimal digits. Decoders that don't know the entries ignore them, so
// tagged objects stay readable everywhere; objects written before tags existed carry none and
// are decoded unchecked.
//
// A keyed tag can't be forged without the password. A plain one catches damage, not an attacker
// who may rewrite both body and metadata. Neither stops the removal of the entry: a missing tag
// is what older objects look like.
//
// Everything here is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/crypto/hash.h"
#include "vesk/crypto/hmac.h"
#include "vesk/iterstreams/chunks.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3fs {

inline constexpr std::string_view kKeyedTagEntry = "content-hmac-sha256";
inline constexpr std::string_view kPlainTagEntry = "content-sha256";

// The digest of a file's bytes as its tag entry holds it.
class TagHasher {
 public:
  // Keyed with the AES key of an encrypted object; plain SHA-256 without.
  explicit TagHasher(std::optional<std::string_view> aes_key = std::nullopt);
  // A hasher of the same kind and key, starting afresh.
  TagHasher(const TagHasher& other);
  TagHasher& operator=(const TagHasher&) = delete;
  TagHasher(TagHasher&&) noexcept = default;
  TagHasher& operator=(TagHasher&&) noexcept = default;
  ~TagHasher();

  // The metadata entry this tag belongs in.
  std::string_view entry() const { return tag_key_ ? kKeyedTagEntry : kPlainTagEntry; }
  void update(std::string_view data);
  // 64 lower-case hexadecimal digits.
  std::string hexdigest() const;

 private:
  struct KeyTag {};
  TagHasher(KeyTag, std::optional<std::string> tag_key);

  std::optional<std::string> tag_key_;  // wiped on destruction
  std::variant<crypto::Hasher, crypto::HmacHasher> hasher_;
};

// The tag an object's metadata carries for its kind (keyed when `encrypted`), or none for an
// object written without one. StoredObjectError when the entry is not 64 hexadecimal digits, or
// when the object carries the other kind's entry (a plain digest on an encrypted object would
// let anyone who can write to the bucket vouch for a body of their own).
std::optional<std::string> stored_tag(const Metadata& metadata, bool encrypted);

// The tag of what remains of a stream that can seek, read in a pass of its own and the stream
// put back where it was; none for a stream that can't seek back.
std::optional<std::string> stream_tag(iterstreams::Stream& stream, TagHasher hasher);

// What to raise when the bytes don't match their tag.
enum class TagMismatch {
  kStoredObject,  // decoding: StoredObjectError, the object is damaged or altered
  kChangedFile,   // encoding: IOError, the file changed while it was read
};

// The chunks unchanged, hashed into `hasher` on their way.
iterstreams::Chunks tag_tapped(iterstreams::Chunks chunks, std::shared_ptr<TagHasher> hasher);

// The chunks unchanged, hashed on their way; at their end, before the end is handed on, the
// digest is compared with `expected` and a mismatch raised as `mismatch` says.
iterstreams::Chunks tag_checked(iterstreams::Chunks chunks, TagHasher hasher,
                                std::string expected, TagMismatch mismatch);

// A readable, seekable stream whose every whole pass from its start is compared with `expected`
// when it reaches the end: IOError (TagMismatch::kChangedFile) when the file changed since the
// tag was computed. Reads that don't start at 0 or skip ahead are passed on unchecked. Borrows
// `inner`, which must outlive it.
std::shared_ptr<iterstreams::Stream> tag_checked_stream(std::shared_ptr<iterstreams::Stream> inner,
                                                        TagHasher hasher, std::string expected);

}  // namespace vesk::aws::s3fs
