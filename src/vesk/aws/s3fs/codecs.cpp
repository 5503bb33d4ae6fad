#include "vesk/aws/s3fs/codecs.h"

#include <openssl/crypto.h>

#include <mutex>

#include "vesk/aws/s3fs/bcrypt.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/aws/s3fs/keys.h"
#include "vesk/aws/s3fs/legacy.h"
#include "vesk/crypto/aes.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"
#include "vesk/iterstreams/iter.h"

namespace vesk::aws::s3fs {

namespace {

using iterstreams::Chunks;

struct FallbackHook {
  std::mutex mutex;
  DecodeFn fallback;  // empty: decode_iter_legacy
};

FallbackHook& fallback_hook() {
  return immortal<FallbackHook>();
}

// Wipes a copy of key material when it goes out of scope.
class Wiped {
 public:
  explicit Wiped(std::string& secret) : secret_(secret) {}
  ~Wiped() { OPENSSL_cleanse(secret_.data(), secret_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& secret_;
};

}  // namespace

EncodedChunks encode_chunks(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options, const Metadata* reproduce) {
  if (reproduce && !can_reproduce(*reproduce, options)) {
    throw ValueError("The recorded encoding can't be reproduced with the current settings");
  }
  Metadata metadata{{"stream-format", std::string(kStreamFormat)}};
  if (!options.compress && !options.encrypt) {
    return {iterstreams::read_iter(std::move(stream)), std::move(metadata)};
  }

  std::optional<DerivedKey> derived;
  std::string salt;
  if (options.encrypt) {
    if (!options.passwd) throw ValueError("A password is required to encrypt");
    salt = reproduce ? meta_hex(*reproduce, "encryption-salt", kBcryptSaltSize) : session_salt();
    derived = BCrypt::kdf(*options.passwd, salt);
  }
  Chunks chunks = iterstreams::read_iter(std::move(stream), iterstreams::kDefaultBlockSize, true);
  if (options.compress) {
    metadata.emplace("compression", std::string(kCompression));
    chunks = bz2_pool_iter(std::move(chunks));
  }
  if (derived) {
    Wiped wiped(derived->key);
    std::optional<crypto::AesEncryptor> encryptor;
    if (reproduce) {
      encryptor.emplace(derived->key, meta_hex(*reproduce, "encryption-iv", crypto::kAesIvSize));
    } else {
      encryptor.emplace(derived->key);
    }
    metadata.emplace("encryption", std::string(crypto::AesCodecBase::kCipher));
    metadata.emplace("encryption-kdf", std::string(kKdfName));
    metadata.emplace("encryption-salt", crypto::to_hex(salt));
    metadata.emplace("encryption-key-digest", encryptor->digest());
    metadata.emplace("encryption-iv", crypto::to_hex(encryptor->iv()));
    chunks = encryptor->encrypt_iter(std::move(chunks));
  }
  return {std::move(chunks), std::move(metadata)};
}

EncodedStream encode_stream(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options) {
  if (!options.compress && !options.encrypt) {
    return {std::move(stream), Metadata{{"stream-format", std::string(kStreamFormat)}}};
  }
  EncodedChunks encoded = encode_chunks(std::move(stream), options);
  std::shared_ptr<iterstreams::Stream> body =
      iterstreams::write_iter_temp_stream(std::move(encoded.chunks));
  return {std::move(body), std::move(encoded.metadata)};
}

bool can_reproduce(const Metadata& recorded, const CodecOptions& options) {
  if (meta_get(recorded, "stream-format") != kStreamFormat) return false;
  if (options.compress != (meta_get(recorded, "compression") == kCompression)) return false;
  const bool encrypted = meta_get(recorded, "encryption").has_value();
  if (options.encrypt != encrypted) return false;
  // Exactly the entries this encoding writes: anything else would be lost or invented.
  const size_t entries = 1 + (options.compress ? 1 : 0) + (options.encrypt ? 5 : 0);
  if (recorded.size() != entries) return false;
  if (!options.encrypt) return true;
  if (!options.passwd || meta_get(recorded, "encryption") != crypto::AesCodecBase::kCipher ||
      meta_get(recorded, "encryption-kdf") != kKdfName) {
    return false;
  }
  try {
    meta_hex(recorded, "encryption-iv", crypto::kAesIvSize);
    DerivedKey derived =
        BCrypt::kdf(*options.passwd, meta_hex(recorded, "encryption-salt", kBcryptSaltSize));
    Wiped wiped(derived.key);
    return derived.digest == meta_get(recorded, "encryption-key-digest");
  } catch (const StoredObjectError&) {
    return false;
  }
}

Chunks decode_iter(Chunks chunks, const Metadata& metadata) {
  auto stream_format = meta_get(metadata, "stream-format");
  if (!stream_format || *stream_format != kStreamFormat) {
    return decode_iter_fallback(std::move(chunks), metadata);
  }
  // Checked before decryption: an object that can't be decoded anyway must not make anyone type
  // a password. Anything but the one value written is an error, never a guess.
  const std::string_view compression = meta_get(metadata, "compression").value_or("");
  if (!compression.empty() && compression != kCompression) {
    throw StoredObjectError(format("unknown compression %s", shown_value(compression)));
  }
  chunks = wrap_decrypt_v2(std::move(chunks), metadata);
  if (!compression.empty()) chunks = unbz2_pool_iter(std::move(chunks));
  return chunks;
}

Chunks wrap_decrypt_v2(Chunks chunks, const Metadata& metadata) {
  auto cipher = meta_get(metadata, "encryption");
  if (!cipher) return chunks;
  if (*cipher != crypto::AesCodecBase::kCipher) {
    throw StoredObjectError(format("unknown encryption %s", shown_value(*cipher)));
  }
  const std::string& kdf = meta_required(metadata, "encryption-kdf");
  if (kdf != kKdfName) {
    throw StoredObjectError(format("unknown key derivation %s", shown_value(kdf)));
  }
  // Checked before the password store is asked: an object that can't be decrypted anyway must
  // not make anyone type a password.
  const std::string salt = meta_hex(metadata, "encryption-salt", kBcryptSaltSize);
  const std::string& digest = meta_required(metadata, "encryption-key-digest");
  const std::string iv = meta_hex(metadata, "encryption-iv", crypto::kAesIvSize);
  FoundKey found = BCrypt::find_key(salt, digest);
  Wiped wiped(found.key);
  return crypto::AesDecryptor(found.key, iv).decrypt_iter(std::move(chunks));
}

DecodeFn set_decode_iter_fallback(DecodeFn fallback) {
  FallbackHook& hook = fallback_hook();
  std::lock_guard lock(hook.mutex);
  DecodeFn previous = std::move(hook.fallback);
  hook.fallback = std::move(fallback);
  if (!previous) previous = decode_iter_legacy;
  return previous;
}

Chunks decode_iter_fallback(Chunks chunks, const Metadata& metadata) {
  DecodeFn fallback;
  {
    FallbackHook& hook = fallback_hook();
    std::lock_guard lock(hook.mutex);
    fallback = hook.fallback;
  }
  if (!fallback) return decode_iter_legacy(std::move(chunks), metadata);
  return fallback(std::move(chunks), metadata);
}

}  // namespace vesk::aws::s3fs
