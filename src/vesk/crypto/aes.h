// AES-256 in CFB mode with 8-bit feedback segments (CFB-8), one encrypting and one decrypting
// object. CFB-8 is a stream mode: the ciphertext is exactly as long as the plaintext, needs no
// padding and no block alignment, so bodies can be transformed chunk by chunk.
//
// encrypt()/decrypt() start from the IV on every call: two calls on one object give the same
// result for the same input (the settings file encrypts each member separately under one IV).
// encrypt_iter()/decrypt_iter() carry one cipher context across all chunks of their sequence,
// so the result equals the one-shot transformation of the concatenated chunks, however the
// input is split. They are lazy and own copies of key and IV: the sequence may outlive the
// object that made it.
//
// The key must be 32 bytes and the IV 16 bytes. Both are checked when a cipher context is
// created, that is at the first encrypt()/decrypt() call or sequence step, not at construction;
// a wrong size raises ValueError. OpenSSL failures raise RuntimeError.
//
// An object belongs to one thread at a time; cipher contexts are never shared. Key material is
// wiped from memory when an object or sequence is destroyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vesk/iterstreams/chunks.h"

namespace vesk::crypto {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kAesIvSize = 16;

class AesCodecBase {
 public:
  // The cipher name written next to the ciphertext.
  static constexpr std::string_view kCipher = "AES-256";

  std::string_view cipher() const { return kCipher; }
  const std::string& key() const { return key_; }
  const std::string& iv() const { return iv_; }

 protected:
  AesCodecBase(std::string key, std::string iv);
  AesCodecBase(const AesCodecBase&) = default;
  AesCodecBase(AesCodecBase&&) = default;
  AesCodecBase& operator=(const AesCodecBase&) = default;
  AesCodecBase& operator=(AesCodecBase&&) = default;
  ~AesCodecBase();

  std::string transform(std::string_view data, bool encrypt) const;
  iterstreams::Chunks transform_iter(iterstreams::Chunks chunks, bool encrypt) const;

 private:
  std::string key_;
  std::string iv_;
};

class AesEncryptor : public AesCodecBase {
 public:
  // A new random IV of 16 bytes is drawn from Env::get().random_bytes().
  explicit AesEncryptor(std::string key);
  // With the IV of an earlier encryption: the same key and plaintext give the same ciphertext
  // again (an interrupted upload re-encrypts its parts to compare them with those sent). Never
  // for new content: CFB under a repeated IV leaks the difference of the plaintexts.
  AesEncryptor(std::string key, std::string iv);

  // SHA-256 of the key as 64 lower-case hex digits: names the key without revealing it.
  const std::string& digest() const { return digest_; }

  std::string encrypt(std::string_view data) const { return transform(data, true); }
  iterstreams::Chunks encrypt_iter(iterstreams::Chunks chunks) const {
    return transform_iter(std::move(chunks), true);
  }

 private:
  std::string digest_;
};

class AesDecryptor : public AesCodecBase {
 public:
  AesDecryptor(std::string key, std::string iv);

  std::string decrypt(std::string_view data) const { return transform(data, false); }
  iterstreams::Chunks decrypt_iter(iterstreams::Chunks chunks) const {
    return transform_iter(std::move(chunks), false);
  }
};

}  // namespace vesk::crypto
