/*
 * Computes a SHA-256 tag over a run of bytes, or an HMAC-SHA256 one when there is an AES key, and
 * compares it with an expected tag as the bytes pass. stream_tag() takes the tag in a separate
 * pass, tag_tapped() feeds a shared hasher whose digest is read later, and tag_checked() and
 * tag_checked_stream() raise on a mismatch. The comparison waits for the end of the data, so bytes
 * handed out before that are still unconfirmed.
 */
#include "vesk/aws/s3fs/content_tag.h"

#include <openssl/crypto.h>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/iterstreams/iter.h"

namespace vesk::aws::s3fs {

namespace {

// Part of the tag key's derivation: with another label, the keyed tags already stored would no
// longer match.
constexpr std::string_view kTagKeyLabel = "bnvk-v2 content tag";
constexpr size_t kTagBytes = 32;
constexpr size_t kPassBlockSize = 256 * 1024;

std::variant<crypto::Hasher, crypto::HmacHasher> make_hasher(
    const std::optional<std::string>& tag_key) {
  if (tag_key) return crypto::HmacHasher(crypto::HashAlgorithm::kSha256, *tag_key);
  return crypto::Hasher(crypto::HashAlgorithm::kSha256);
}

// The HMAC key is itself an HMAC of the label under the AES key, so the cipher and the tag don't
// share one key. Without an AES key there is none, and make_hasher() picks plain SHA-256.
std::optional<std::string> tag_key_of(std::optional<std::string_view> aes_key) {
  if (!aes_key) return std::nullopt;
  return crypto::hmac_sha256(*aes_key, kTagKeyLabel);
}

void raise_mismatch(TagMismatch mismatch, std::string_view entry) {
  if (mismatch == TagMismatch::kStoredObject) {
    throw StoredObjectError(format(
        "its content doesn't match its integrity tag (%s): the stored object is damaged or was "
        "altered",
        entry));
  }
  throw IOError("The file changed while it was being read for the upload");
}

// Hashes each chunk just before handing it on. The hasher is shared with the caller, who gets the
// full tag from it only after next() has answered nullopt.
class TapChunks : public iterstreams::ChunkSource {
 public:
  TapChunks(iterstreams::Chunks chunks, std::shared_ptr<TagHasher> hasher)
      : chunks_(std::move(chunks)), hasher_(std::move(hasher)) {}
  std::optional<iterstreams::Bytes> next() override {
    auto chunk = chunks_->next();
    if (chunk) hasher_->update(*chunk);
    return chunk;
  }

 private:
  iterstreams::Chunks chunks_;
  std::shared_ptr<TagHasher> hasher_;
};

// Passes chunks on while hashing them, and compares the digest in the call that meets the end. A
// consumer that stops early never triggers the comparison.
class CheckedChunks : public iterstreams::ChunkSource {
 public:
  CheckedChunks(iterstreams::Chunks chunks, TagHasher hasher, std::string expected,
                TagMismatch mismatch)
      : chunks_(std::move(chunks)),
        hasher_(std::move(hasher)),
        expected_(std::move(expected)),
        mismatch_(mismatch) {}

  std::optional<iterstreams::Bytes> next() override {
    if (done_) return std::nullopt;
    auto chunk = chunks_->next();
    if (chunk) {
      hasher_.update(*chunk);
      return chunk;
    }
    // Set before the comparison, so that after a mismatch has been thrown further calls just
    // answer nullopt and don't pull from the source again.
    done_ = true;
    if (hasher_.hexdigest() != expected_) raise_mismatch(mismatch_, hasher_.entry());
    return std::nullopt;
  }

 private:
  iterstreams::Chunks chunks_;
  TagHasher hasher_;
  const std::string expected_;
  const TagMismatch mismatch_;
  bool done_ = false;
};

// Reads pass through; a pass that reads from the start to the end without skipping is compared
// with the tag when it meets the end.
class CheckedStream : public iterstreams::Stream {
 public:
  CheckedStream(std::shared_ptr<iterstreams::Stream> inner, TagHasher hasher, std::string expected)
      : inner_(std::move(inner)),
        prototype_(std::move(hasher)),
        hasher_(prototype_),
        expected_(std::move(expected)),
        start_(inner_->tell()),
        position_(start_),
        hashed_(start_) {}

  const caps::Capabilities& caps() const override { return inner_->caps(); }
  std::optional<iterstreams::FileIdentity> file_identity() override {
    return inner_->file_identity();
  }

  iterstreams::Bytes read(std::int64_t size) override {
    // Any read at the start position begins a new pass with a fresh hash, so a body sent twice is
    // checked both times.
    if (position_ == start_) restart();
    iterstreams::Bytes data = inner_->read(size);
    // Only bytes that directly continue the hashed run count. After a seek from 100 to 300,
    // position_ is 300 and hashed_ is 100, so the next read ends checking until a read at start_
    // begins again.
    if (checking_ && position_ == hashed_) {
      hasher_.update(data);
      hashed_ += static_cast<std::int64_t>(data.size());
    } else {
      checking_ = false;
    }
    position_ += static_cast<std::int64_t>(data.size());
    // A short read doesn't mean the end: it takes a read of everything (negative size) or an empty
    // answer to a nonzero request. A read of size 0 is empty too, but proves nothing.
    const bool at_end = size < 0 || (data.empty() && size != 0);
    if (at_end && checking_) {
      checking_ = false;
      if (hasher_.hexdigest() != expected_) raise_mismatch(TagMismatch::kChangedFile, "");
    }
    return data;
  }

  // Leaves the hash state alone, so seeking to the end to learn the length and then back does no
  // harm; the next read() judges the position.
  std::int64_t seek(std::int64_t offset, iterstreams::Whence whence) override {
    position_ = inner_->seek(offset, whence);
    return position_;
  }
  std::int64_t tell() override { return position_; }
  void close() override { inner_->close(); }
  bool closed() const override { return inner_->closed(); }

 protected:
  // Goes through read() so that bytes fetched this way are hashed and checked too.
  size_t read_into(char* buf, size_t size) override {
    iterstreams::Bytes data = read(static_cast<std::int64_t>(size));
    std::copy(data.begin(), data.end(), buf);
    return data.size();
  }

 private:
  void restart() {
    hasher_ = TagHasher(prototype_);
    hashed_ = start_;
    checking_ = true;
  }

  std::shared_ptr<iterstreams::Stream> inner_;
  // Never fed; it keeps the key from which restart() makes each pass's hasher.
  const TagHasher prototype_;
  TagHasher hasher_;
  const std::string expected_;
  const std::int64_t start_;
  std::int64_t position_;
  std::int64_t hashed_;
  bool checking_ = true;
};

}  // namespace

TagHasher::TagHasher(std::optional<std::string_view> aes_key)
    : TagHasher(KeyTag{}, tag_key_of(aes_key)) {}

// hasher_ is built from the member tag_key_, not the moved-from parameter, so tag_key_ must stay
// declared before it.
TagHasher::TagHasher(KeyTag, std::optional<std::string> tag_key)
    : tag_key_(std::move(tag_key)), hasher_(make_hasher(tag_key_)) {}

// Copies the key but not the progress: the copy starts with nothing hashed. CheckedStream relies
// on this to begin a new pass.
TagHasher::TagHasher(const TagHasher& other) : TagHasher(KeyTag{}, other.tag_key_) {}

TagHasher::~TagHasher() {
  if (tag_key_) OPENSSL_cleanse(tag_key_->data(), tag_key_->size());
}

void TagHasher::update(std::string_view data) {
  std::visit([&](auto& hasher) { hasher.update(data); }, hasher_);
}

std::string TagHasher::hexdigest() const {
  return crypto::to_hex(std::visit([](const auto& hasher) { return hasher.digest(); }, hasher_));
}

std::optional<std::string> stored_tag(const Metadata& metadata, bool encrypted) {
  const std::string_view entry = encrypted ? kKeyedTagEntry : kPlainTagEntry;
  const std::string_view other = encrypted ? kPlainTagEntry : kKeyedTagEntry;
  // An entry of the other kind is an error even when the expected one is present as well.
  if (meta_get(metadata, other)) {
    throw StoredObjectError(format("metadata entry %r doesn't belong to %s object", other,
                                   encrypted ? "an encrypted" : "an unencrypted"));
  }
  if (!meta_get(metadata, entry)) return std::nullopt;
  // Decoding checks the length and the digits; encoding again gives the spelling hexdigest() uses,
  // since the tags are compared as strings.
  return crypto::to_hex(meta_hex(metadata, entry, kTagBytes));
}

// Hashes from the current position to the end and seeks back, so the caller can then read the same
// bytes. A stream that can't seek is left unread and gets no tag. The hasher is taken by value,
// which leaves an lvalue argument unfed and ready for tag_checked().
std::optional<std::string> stream_tag(iterstreams::Stream& stream, TagHasher hasher) {
  if (!stream.caps().has("seek")) return std::nullopt;
  const std::int64_t start = stream.tell();
  for (;;) {
    iterstreams::Bytes block = stream.read(static_cast<std::int64_t>(kPassBlockSize));
    if (block.empty()) break;
    hasher.update(block);
  }
  stream.seek(start);
  return hasher.hexdigest();
}

iterstreams::Chunks tag_tapped(iterstreams::Chunks chunks, std::shared_ptr<TagHasher> hasher) {
  return std::make_unique<TapChunks>(std::move(chunks), std::move(hasher));
}

iterstreams::Chunks tag_checked(iterstreams::Chunks chunks, TagHasher hasher,
                                std::string expected, TagMismatch mismatch) {
  return std::make_unique<CheckedChunks>(std::move(chunks), std::move(hasher),
                                         std::move(expected), mismatch);
}

std::shared_ptr<iterstreams::Stream> tag_checked_stream(std::shared_ptr<iterstreams::Stream> inner,
                                                        TagHasher hasher, std::string expected) {
  return std::make_shared<CheckedStream>(std::move(inner), std::move(hasher), std::move(expected));
}

}  // namespace vesk::aws::s3fs
