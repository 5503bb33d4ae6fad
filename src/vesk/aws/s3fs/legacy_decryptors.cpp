/*
 * Finds the key of an older encrypted object and decrypts its body as a sequence of chunks.
 * Construction reads the cipher, digest and length from the metadata, then has the password store
 * find a password whose salted SHA-1 matches. wrap_iter() chains two sources: one regroups the
 * input into whole blocks, the other decrypts them and cuts the result at the recorded length. The
 * two formats differ in how they obtain the salt and how they fit the key material to AES.
 */
#include "vesk/aws/s3fs/legacy_decryptors.h"

#include <openssl/crypto.h>

#include <charconv>
#include <optional>

#include "vesk/aws/s3fs/ecb.h"
#include "vesk/aws/s3fs/legacy.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/passwords/passwords.h"

namespace vesk::aws::s3fs {

namespace {

using iterstreams::Bytes;
using iterstreams::Chunks;

constexpr size_t kAesKeySize = 32;

// The alignment is the unit in which input is handed to the cipher, not its block size: 32 is two
// AES blocks, which EcbDecryptor still accepts as whole blocks.
struct CipherChoice {
  EcbCipher cipher;
  size_t alignment;
};

CipherChoice choose_cipher(const std::string& name) {
  if (name == "Blowfish") return {EcbCipher::kBlowfish, 8};
  if (name == "AES") return {EcbCipher::kAes256, 32};
  throw StoredObjectError(format("unknown cipher %s", shown_value(name)));
}

// A non-negative decimal number, optionally surrounded by blanks: the entry `key`.
std::int64_t parse_length(std::string_view key, const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  std::int64_t value = -1;
  if (first != std::string::npos) {
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (*begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // On overflow or missing digits from_chars reports an error, and ptr short of the end means
    // trailing text, as in "12x". The test for '-' is needed for "-0", which would otherwise pass
    // as 0. " +42 " gives 42.
    if (ec != std::errc() || ptr != end || begin == end || *begin == '-') value = -1;
  }
  if (value < 0) {
    throw StoredObjectError(
        format("metadata entry %r is not a length: %s", key, shown_value(text)));
  }
  return value;
}

class AlignChunks : public iterstreams::ChunkSource {
 public:
  AlignChunks(Chunks input, size_t block_size) : input_(std::move(input)), n_(block_size) {}

  std::optional<Bytes> next() override {
    if (!input_) return std::nullopt;
    std::optional<Bytes> chunk = input_->next();
    if (!chunk) {
      input_.reset();
      rest_.clear();  // a partial block at the end is dropped
      return std::nullopt;
    }
    rest_ += *chunk;
    auto [head, tail] = string_divmod(rest_, n_);
    rest_ = std::move(tail);
    // The head may be empty, which does not mean the end. With blocks of 8, chunks of 5 and 6
    // bytes give first an empty chunk, then 8 bytes with 3 kept back.
    return std::move(head);
  }

 private:
  Chunks input_;  // null after the end
  size_t n_;
  Bytes rest_;
};

// decrypt_iter(): the decryptor's settings are copied in, so the sequence may outlive it.
class CropDecryptChunks : public iterstreams::ChunkSource {
 public:
  CropDecryptChunks(Chunks aligned, EcbCipher cipher, std::string key, std::int64_t crop_at)
      : aligned_(std::move(aligned)), cipher_(cipher), key_(std::move(key)), remaining_(crop_at) {}
  ~CropDecryptChunks() override { OPENSSL_cleanse(key_.data(), key_.size()); }

  std::optional<Bytes> next() override {
    if (!aligned_) return std::nullopt;
    try {
      return step();
    } catch (...) {
      // Dropping the input makes a failure final: a later next() reports the end instead of
      // resuming with a half-updated count.
      aligned_.reset();
      throw;
    }
  }

 private:
  std::optional<Bytes> step() {
    // The cipher is set up on the first read, so a key it can't take raises while the sequence is
    // consumed, not when it is built.
    if (!context_) context_.emplace(cipher_, key_);
    std::optional<Bytes> chunk = aligned_->next();
    if (!chunk) {
      aligned_.reset();
      if (remaining_ > 0) {
        throw ValueError(format("Encryption stream too short, need %s more bytes", remaining_));
      }
      return std::nullopt;
    }
    Bytes plain = context_->decrypt(*chunk);
    remaining_ -= static_cast<std::int64_t>(plain.size());
    if (remaining_ >= 0) return plain;
    // The stated length ends inside this chunk: what follows it is padding.
    const std::int64_t padding = -remaining_;
    // With 20 bytes due and a 24-byte chunk, remaining_ becomes -4, so 4 bytes are padding and 20
    // are kept. As remaining_ was not negative before this chunk, the padding can't exceed the
    // chunk and the resize can't underflow.
    if (padding >= kLegacyMaxPadding) throw ValueError("Encryption padding too long");
    plain.resize(plain.size() - static_cast<size_t>(padding));
    // The input is read to its end before the last plaintext is handed out, so surplus data raises
    // an error first. Empty chunks are let through because the aligner emits them when it has less
    // than a block.
    while (std::optional<Bytes> extra = aligned_->next()) {
      if (!extra->empty()) throw ValueError("Encryption padding too long (data after padding)");
    }
    aligned_.reset();
    return plain;
  }

  Chunks aligned_;  // null after the end
  EcbCipher cipher_;
  std::string key_;
  std::int64_t remaining_;  // plaintext bytes still due
  std::optional<EcbDecryptor> context_;
};

}  // namespace

DecryptorBase::DecryptorBase(const Metadata& metadata, std::string_view fmt,
                             const std::string& salt, KeyFit fit_aes_key) {
  const CodecMetaKeys* keys = codec_meta_keys(fmt);
  if (!keys) throw KeyError(std::string(fmt));
  cipher_ = meta_required(metadata, keys->cipher);
  const std::string& digest = meta_required(metadata, keys->key_digest);
  // The length and the cipher name are checked ahead of find_key(), so that bad metadata fails
  // before the user may be prompted for a password.
  crop_at_ = parse_length(keys->plaintext_length, meta_required(metadata, keys->plaintext_length));
  const CipherChoice choice = choose_cipher(cipher_);
  std::string material = find_key(salt, digest);
  // Blowfish takes the material as it stands, since its key length can vary; AES needs exactly 32
  // bytes.
  key_ = choice.cipher == EcbCipher::kAes256 ? fit_aes_key(material) : material;
  OPENSSL_cleanse(material.data(), material.size());
}

DecryptorBase::~DecryptorBase() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

Chunks DecryptorBase::wrap_iter(Chunks chunks) const {
  const CipherChoice choice = choose_cipher(cipher_);
  return decrypt_iter(block_align_iter(std::move(chunks), choice.alignment));
}

// Expects chunks of whole cipher blocks, as block_align_iter() delivers them; any other size makes
// the decryptor raise ValueError during consumption.
Chunks DecryptorBase::decrypt_iter(Chunks aligned) const {
  return std::make_unique<CropDecryptChunks>(std::move(aligned), choose_cipher(cipher_).cipher,
                                             key_, crop_at_);
}

// The object's base name is part of the salt: path "a/b/c.txt" with the entry "xy" gives
// "c.txtxy". Metadata passed with a different base name leads to a different digest, and the right
// password no longer matches.
std::string LegacyDecryptor::get_salt(const Metadata& metadata) {
  const std::string& path = meta_required(metadata, "__path__");
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base + meta_required(metadata, "key-digest-salt");
}

std::string LegacyDecryptor::fit_aes_key(std::string_view material) {
  std::string key(material.substr(0, kAesKeySize));
  // Longer material is folded onto the first 32 bytes by XOR, a short last piece being repeated
  // across the key. For 70 bytes, bytes 32 to 63 are applied once, then the 6 left over are cycled
  // through all 32 positions.
  for (size_t pos = kAesKeySize; pos < material.size(); pos += kAesKeySize) {
    const std::string_view piece = material.substr(pos, kAesKeySize);
    for (size_t i = 0; i < key.size(); ++i) key[i] ^= piece[i % piece.size()];
  }
  // Short material is filled with the character '0', not zero bytes, on the left but after a
  // leading sign: "+abc" becomes "+", 28 zeros, "abc". Existing objects can be read only if this
  // stays exactly so.
  if (key.size() < kAesKeySize) {
    const bool sign = !key.empty() && (key[0] == '+' || key[0] == '-');
    key.insert(sign ? 1 : 0, kAesKeySize - key.size(), '0');
  }
  return key;
}

std::string SimpleDecryptor::get_salt(const Metadata& metadata) {
  return meta_required(metadata, "encryption-salt");
}

// SHA-256 yields the 32 bytes AES needs whatever the length of the material.
std::string SimpleDecryptor::fit_aes_key(std::string_view material) {
  return crypto::sha256(material);
}

// The result is the very text whose SHA-1 matched, password followed by salt, and not the password
// alone. The digest is compared as hexadecimal text.
std::string find_key(const std::string& salt, const std::string& digest) {
  std::string password = passwords::Passwords::get()->find_by_check(
      [&](const std::string& candidate) { return sha1_hex(candidate + salt) == digest; });
  return password + salt;
}

Chunks block_align_iter(Chunks chunks, size_t block_size) {
  // A size of zero would reach the remainder operation in string_divmod(), where division by zero
  // is undefined.
  if (block_size == 0) throw ValueError("block_align_iter needs a block size above 0");
  return std::make_unique<AlignChunks>(std::move(chunks), block_size);
}

// Splits off the longest prefix that is a multiple of align: 11 bytes with align 8 give 8 and 3.
// Input shorter than align gives an empty first part.
std::pair<std::string, std::string> string_divmod(std::string_view data, size_t align) {
  const size_t cut = data.size() - data.size() % align;
  return {std::string(data.substr(0, cut)), std::string(data.substr(cut))};
}

std::string sha1_hex(std::string_view data) {
  return crypto::to_hex(crypto::sha1(data));
}

}  // namespace vesk::aws::s3fs
