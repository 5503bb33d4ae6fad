#include "vesk/aws/s3fs/codecs.h"

#include <openssl/crypto.h>

#include <mutex>

#include "vesk/aws/s3fs/bcrypt.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/aws/s3fs/content_tag.h"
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

namespace {

// An encoding's sequence and metadata, and with `tap` the hasher that the plaintext passes
// through (its tag is known once the sequence has been consumed).
struct Encoding {
  EncodedChunks encoded;
  std::shared_ptr<TagHasher> tap;
};

// The metadata entry of the tag an encoding under `options` writes.
std::string_view tag_entry(const CodecOptions& options) {
  return options.encrypt ? kKeyedTagEntry : kPlainTagEntry;
}

// The whole encoding. The tag is computed in a pass of its own over the stream (when it can
// seek back) and checked again as the sequence reads it, or with `tap` only as it reads it.
Encoding encode(std::shared_ptr<iterstreams::Stream> stream, const CodecOptions& options,
                const Metadata* reproduce, bool tap) {
  if (reproduce && !can_reproduce(*reproduce, options)) {
    throw ValueError("The recorded encoding can't be reproduced with the current settings");
  }
  Metadata metadata{{"stream-format", std::string(kStreamFormat)}};
  std::optional<DerivedKey> derived;
  std::string salt;
  if (options.encrypt) {
    if (!options.passwd) throw ValueError("A password is required to encrypt");
    salt = reproduce ? meta_hex(*reproduce, "encryption-salt", kBcryptSaltSize) : session_salt();
    derived = BCrypt::kdf(*options.passwd, salt);
  }
  std::optional<Wiped> wiped;
  if (derived) wiped.emplace(derived->key);
  TagHasher hasher = derived ? TagHasher(derived->key) : TagHasher();

  const bool encoding = options.compress || options.encrypt;
  Encoding result;
  std::optional<std::string> tag;
  // An earlier upload being gone on with keeps its metadata: a tag only where it had one.
  const bool tagged = !reproduce || meta_get(*reproduce, hasher.entry());
  if (tap) {
    result.tap = std::make_shared<TagHasher>(hasher);
  } else if (tagged) {
    tag = stream_tag(*stream, hasher);
    if (reproduce && tag && meta_get(*reproduce, hasher.entry()) != std::string_view(*tag)) {
      throw ValueError("The recorded encoding can't be reproduced: the file's content changed");
    }
  }
  Chunks chunks = encoding
                      ? iterstreams::read_iter(std::move(stream), iterstreams::kDefaultBlockSize, true)
                      : iterstreams::read_iter(std::move(stream));
  if (result.tap) chunks = tag_tapped(std::move(chunks), result.tap);
  if (tag) {
    metadata.emplace(hasher.entry(), *tag);
    chunks = tag_checked(std::move(chunks), std::move(hasher), *tag, TagMismatch::kChangedFile);
  }
  if (options.compress) {
    metadata.emplace("compression", std::string(kCompression));
    chunks = bz2_pool_iter(std::move(chunks));
  }
  if (derived) {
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
  result.encoded = {std::move(chunks), std::move(metadata)};
  return result;
}

}  // namespace

EncodedChunks encode_chunks(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options, const Metadata* reproduce) {
  return encode(std::move(stream), options, reproduce, false).encoded;
}

EncodedStream encode_stream(std::shared_ptr<iterstreams::Stream> stream,
                            const CodecOptions& options) {
  if (!options.compress && !options.encrypt) {
    // Sent as it is: tagged in a pass of its own, and every pass that sends it checked again.
    Metadata metadata{{"stream-format", std::string(kStreamFormat)}};
    TagHasher hasher;
    if (std::optional<std::string> tag = stream_tag(*stream, hasher)) {
      metadata.emplace(hasher.entry(), *tag);
      stream = tag_checked_stream(std::move(stream), std::move(hasher), *tag);
    }
    return {std::move(stream), std::move(metadata)};
  }
  // Spooled anyway: the tag is taken on the way, without a pass of its own.
  Encoding encoding = encode(std::move(stream), options, nullptr, true);
  std::shared_ptr<iterstreams::Stream> body =
      iterstreams::write_iter_temp_stream(std::move(encoding.encoded.chunks));
  encoding.encoded.metadata.emplace(encoding.tap->entry(), encoding.tap->hexdigest());
  return {std::move(body), std::move(encoding.encoded.metadata)};
}

bool can_reproduce(const Metadata& recorded, const CodecOptions& options) {
  if (meta_get(recorded, "stream-format") != kStreamFormat) return false;
  if (options.compress != (meta_get(recorded, "compression") == kCompression)) return false;
  const bool encrypted = meta_get(recorded, "encryption").has_value();
  if (options.encrypt != encrypted) return false;
  // Exactly the entries this encoding writes: anything else would be lost or invented. Uploads
  // recorded before tags existed have none.
  const bool tagged = meta_get(recorded, tag_entry(options)).has_value();
  const size_t entries =
      1 + (options.compress ? 1 : 0) + (options.encrypt ? 5 : 0) + (tagged ? 1 : 0);
  if (recorded.size() != entries) return false;
  if (tagged) {
    try {
      stored_tag(recorded, options.encrypt);
    } catch (const StoredObjectError&) {
      return false;
    }
  }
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

namespace {

// The decryption stage; without "encryption" the chunks unchanged. With `keyed_tag`, the hasher
// of the object's keyed tag is made there while the key is at hand.
Chunks decrypt_v2(Chunks chunks, const Metadata& metadata,
                  std::optional<TagHasher>* keyed_tag = nullptr) {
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
  if (keyed_tag) keyed_tag->emplace(found.key);
  return crypto::AesDecryptor(found.key, iv).decrypt_iter(std::move(chunks));
}

}  // namespace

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
  const bool encrypted = meta_get(metadata, "encryption").has_value();
  const std::optional<std::string> tag = stored_tag(metadata, encrypted);
  std::optional<TagHasher> hasher;
  chunks = decrypt_v2(std::move(chunks), metadata, tag && encrypted ? &hasher : nullptr);
  if (!compression.empty()) chunks = unbz2_pool_iter(std::move(chunks));
  if (tag) {
    if (!hasher) hasher.emplace();
    chunks = tag_checked(std::move(chunks), std::move(*hasher), *tag, TagMismatch::kStoredObject);
  }
  return chunks;
}

Chunks wrap_decrypt_v2(Chunks chunks, const Metadata& metadata) {
  return decrypt_v2(std::move(chunks), metadata);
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
