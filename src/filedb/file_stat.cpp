/*
 * Turns what the system reports about a local file into a FileStat and decides later whether that
 * stat still speaks for the file's content. A stat starts without a digest. DigestingStream can
 * supply one from the bytes another reader pulls through it, while whole_digest() reads a stream
 * itself. vouches() then weighs the completed stat against a fresh identity.
 */
#include "filedb/file_stat.h"

#include <cmath>
#include <cstring>

#include "vesk/errors.h"
#include "vesk/iterstreams/file_stream.h"

namespace filedb {

LocalIdentity identity_of(const platform::FileInfo& info) {
  return {info.size, info.mtime_ns, info.ctime_ns, info.inode, info.device};
}

std::int64_t now_ns() {
  return static_cast<std::int64_t>(std::llround(platform::Env::get().now() * 1e9));
}

FileStat stat_taken_now(const platform::FileInfo& info) {
  return {identity_of(info), now_ns(), {}};
}

std::optional<FileStat> stat_of_stream(vesk::iterstreams::Stream& stream) {
  auto* file = dynamic_cast<vesk::iterstreams::FileStream*>(&stream);
  if (!file) return std::nullopt;
  try {
    std::optional<platform::FileInfo> info = file->file_info();
    if (!info || !info->is_file) return std::nullopt;
    return stat_taken_now(*info);
  } catch (const vesk::IOError&) {
    return std::nullopt;  // the content is still read; it just can't be vouched for later
  }
}

bool vouches(const FileStat& stat, const LocalIdentity& current) {
  // kSettleTime of 2.0 gives 2,000,000,000 ns: a change time of 10.0 s passes when the stat was
  // taken at 12.0 s, but not at 11.9 s. A stat still without its digest fails the size test.
  constexpr auto kSettleNs = static_cast<std::int64_t>(kSettleTime * 1e9);
  const LocalIdentity& seen = stat.identity;
  // Any later change sets the change time to the system's time then, which can't equal a change
  // time that was already settled. The modification time may be anything (set by hand, in the
  // future): it only has to be the same.
  return seen == current && stat.digest.size() == kDigestSize &&
         seen.ctime_ns <= stat.taken_ns - kSettleNs;
}

// ---- DigestingStream ----

DigestingStream::DigestingStream(vesk::iterstreams::Stream& inner)
    : inner_(inner), position_(inner.tell()) {
  // Bytes before a non-zero start were never seen, so no digest can come of them; spoiled_ is
  // never cleared again.
  spoiled_ = position_ != 0;
}

void DigestingStream::passed(std::string_view bytes) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  // Only the part beyond hashed_ is fed. With hashed_ at 100, a block of 50 bytes at position 80
  // skips its first 20, feeds 30 and moves hashed_ to 130.
  if (!spoiled_ && position_ <= hashed_ && position_ + count > hashed_) {
    hasher_.update(bytes.substr(static_cast<size_t>(hashed_ - position_)));
    hashed_ = position_ + count;
  } else if (position_ > hashed_) {
    spoiled_ = true;
  }
  position_ += count;
}

vesk::iterstreams::Bytes DigestingStream::read(std::int64_t size) {
  vesk::iterstreams::Bytes bytes = inner_.read(size);
  passed(bytes);
  return bytes;
}

size_t DigestingStream::read_into(char* buf, size_t size) {
  vesk::iterstreams::Bytes bytes = inner_.read(static_cast<std::int64_t>(size));
  std::memcpy(buf, bytes.data(), bytes.size());
  passed(bytes);
  return bytes.size();
}

std::int64_t DigestingStream::seek(std::int64_t offset, vesk::iterstreams::Whence whence) {
  // A seek alone spoils nothing: only a read that starts beyond hashed_ does, so going to the end
  // and back to 0 is harmless.
  position_ = inner_.seek(offset, whence);
  return position_;
}

std::optional<std::string> DigestingStream::digest(std::int64_t size) const {
  // Reading fewer or more than `size` bytes both give nullopt; an empty file with `size` 0 gets
  // the digest of no bytes.
  if (spoiled_ || hashed_ != size) return std::nullopt;
  return hasher_.digest();
}

std::pair<std::int64_t, std::string> whole_digest(vesk::iterstreams::Stream& stream) {
  vesk::crypto::Hasher hasher(vesk::crypto::HashAlgorithm::kSha256);
  std::int64_t count = 0;
  for (;;) {
    vesk::iterstreams::Bytes block = stream.read(1 << 20);
    if (block.empty()) break;
    hasher.update(block);
    count += static_cast<std::int64_t>(block.size());
  }
  return {count, hasher.digest()};
}

}  // namespace filedb
