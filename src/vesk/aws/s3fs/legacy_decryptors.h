// Decryption of the earlier stored-object formats "legacy" and "simple".
//
// Body: the ECB encryption (Blowfish, 8-byte blocks, or AES-256, aligned to 32 bytes) of the
// possibly compressed plaintext, followed by 0 to 31 padding bytes of no fixed value; the
// metadata states the plaintext length. Key material for password p and the format's salt text
// s: M = UTF-8(p) + s. The stored digest is hex SHA-1(M); Blowfish takes M as its key; AES
// takes fit_aes_key(M), which differs per format.
//
// A decryptor finds its password when it is made (asking the password store, which may prompt),
// so a wrong password raises WrongPassword before any output exists. Its sequences own copies
// of what they need and may outlive it. Used by one thread at a time; key material is wiped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/iterstreams/chunks.h"

namespace vesk::aws::s3fs {

// Padding of this many bytes or more means the body does not belong to its metadata.
inline constexpr std::int64_t kLegacyMaxPadding = 32;

class DecryptorBase {
 public:
  virtual ~DecryptorBase();
  DecryptorBase(const DecryptorBase&) = delete;
  DecryptorBase& operator=(const DecryptorBase&) = delete;

  virtual std::string_view fmt() const = 0;
  const std::string& cipher() const { return cipher_; }
  std::int64_t crop_at() const { return crop_at_; }

  // The plaintext of the body: aligned to the cipher's unit, decrypted, cropped at the stated
  // length (decrypt_iter()).
  iterstreams::Chunks wrap_iter(iterstreams::Chunks chunks) const;

  // Decrypts aligned chunks and crops the padding. While consumed it raises ValueError:
  //   "Encryption stream too short, need %s more bytes"   the body ends before the length
  //   "Encryption padding too long"                        32 or more bytes beyond it
  //   "Encryption padding too long (data after padding)"  more data after a short padding
  // Empty chunks are ignored wherever they come.
  iterstreams::Chunks decrypt_iter(iterstreams::Chunks aligned) const;

 protected:
  using KeyFit = std::string (*)(std::string_view material);
  // Reads the cipher, digest and length entries named by the row of `fmt` in codec_meta_keys,
  // then asks the password store for the password (WrongPassword when none fits).
  // StoredObjectError for a missing entry, an unknown cipher or a length that is not a decimal
  // number; these are checked before anybody is asked for a password.
  DecryptorBase(const Metadata& metadata, std::string_view fmt, const std::string& salt,
                KeyFit fit_aes_key);

 private:
  std::string cipher_;
  std::string key_;
  std::int64_t crop_at_ = 0;
};

// Format "legacy": salt = base name of the object's key ("__path__") + "key-digest-salt".
class LegacyDecryptor : public DecryptorBase {
 public:
  static constexpr std::string_view kFmt = "legacy";
  explicit LegacyDecryptor(const Metadata& metadata)
      : DecryptorBase(metadata, kFmt, get_salt(metadata), &fit_aes_key) {}
  std::string_view fmt() const override { return kFmt; }

  static std::string get_salt(const Metadata& metadata);
  // XOR-folds M into its first 32-byte piece; a shorter result is filled up to 32 bytes with
  // "0" on the left (after a leading "+" or "-").
  static std::string fit_aes_key(std::string_view material);
};

// Format "simple": salt = "encryption-salt"; AES key = SHA-256(M).
class SimpleDecryptor : public DecryptorBase {
 public:
  static constexpr std::string_view kFmt = "simple";
  explicit SimpleDecryptor(const Metadata& metadata)
      : DecryptorBase(metadata, kFmt, get_salt(metadata), &fit_aes_key) {}
  std::string_view fmt() const override { return kFmt; }

  static std::string get_salt(const Metadata& metadata);
  static std::string fit_aes_key(std::string_view material);
};

// M for the salt text and the stored digest, asking the password store for a password p with
// sha1_hex(p + salt) == digest. WrongPassword when none fits.
std::string find_key(const std::string& salt, const std::string& digest);

// Chunks whose lengths are multiples of `block_size` (an empty chunk while less than a block has
// come); a remainder shorter than a block at the end is dropped.
iterstreams::Chunks block_align_iter(iterstreams::Chunks chunks, size_t block_size);

// (the longest prefix whose length is a multiple of `align`, the rest).
std::pair<std::string, std::string> string_divmod(std::string_view data, size_t align);

std::string sha1_hex(std::string_view data);

}  // namespace vesk::aws::s3fs
