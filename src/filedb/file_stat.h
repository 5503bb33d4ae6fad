// What the file database remembers of the local file behind a record, so that a backup run can
// tell an unchanged file without opening it, and a same-size change that the legacy hash's samples
// miss is still found.
//
// A FileStat is the local file's identity (size, modification and change times in nanoseconds,
// inode, device) as the system gave it before the content was read, the moment it was taken, and
// the SHA-256 of the whole content read then. It is a cache: the file database keeps it beside
// the record (api2.h), drops it whenever the record's content facts change, and a missing one only
// means the content has to be sampled and read again.
//
// The change time only vouches for content when a change made after the identity was taken can't
// have left it as it was: file systems stamp changes with a coarse clock (a few milliseconds;
// seconds on some), so a write right after the stat may keep the same stamp. An identity whose
// change time lies within kSettleTime of the moment it was taken is kept, but matches nothing
// (vouches()); the next run reads the file once more and takes it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/env.h"
#include "vesk/crypto/hash.h"
#include "vesk/iterstreams/stream.h"

namespace filedb {

// Seconds a file's times must lie before the identity was taken for it to vouch for the content.
inline constexpr double kSettleTime = 2.0;
// Bytes of a content digest (SHA-256).
inline constexpr size_t kDigestSize = 32;

struct LocalIdentity {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const LocalIdentity&) const = default;
};

LocalIdentity identity_of(const platform::FileInfo& info);

struct FileStat {
  LocalIdentity identity;
  std::int64_t taken_ns = 0;  // when the identity was taken (platform::Env's wall clock)
  std::string digest;         // SHA-256 of the whole content, 32 bytes

  bool operator==(const FileStat&) const = default;
};

// Wall-clock time now, in nanoseconds (platform::Env::now()).
std::int64_t now_ns();

// A FileStat for `info`, taken now, with no digest yet.
FileStat stat_taken_now(const platform::FileInfo& info);

// The identity of the local file a stream reads, taken now from the open file itself (before the
// caller reads any content), with no digest yet; nullopt for anything but a regular local file, and
// when the system can't tell.
std::optional<FileStat> stat_of_stream(vesk::iterstreams::Stream& stream);

// Whether `stat` says that a file showing `current` has the content `stat.digest`: the identities
// are equal, and the change time was settled when the identity was taken.
bool vouches(const FileStat& stat, const LocalIdentity& current);

// Reads from a seekable stream and feeds the SHA-256 of the bytes it passes on, as long as they
// are read in order from the start: reading again what was read already (a retried upload) adds
// nothing, a jump forward spoils the digest. digest() answers only for exactly `size` bytes.
class DigestingStream : public vesk::iterstreams::Stream {
 public:
  explicit DigestingStream(vesk::iterstreams::Stream& inner);

  const vesk::caps::Capabilities& caps() const override { return inner_.caps(); }
  vesk::iterstreams::Bytes read(std::int64_t size = -1) override;
  std::int64_t seek(std::int64_t offset,
                    vesk::iterstreams::Whence whence = vesk::iterstreams::Whence::kSet) override;
  std::int64_t tell() override { return inner_.tell(); }
  std::optional<vesk::iterstreams::FileAttributes> file_attributes() override {
    return inner_.file_attributes();
  }
  void close() override { inner_.close(); }
  bool closed() const override { return inner_.closed(); }

  // The digest of the first `size` bytes when exactly those were read in order; nullopt otherwise.
  std::optional<std::string> digest(std::int64_t size) const;

 protected:
  size_t read_into(char* buf, size_t size) override;

 private:
  void passed(std::string_view bytes);

  vesk::iterstreams::Stream& inner_;
  vesk::crypto::Hasher hasher_{vesk::crypto::HashAlgorithm::kSha256};
  std::int64_t position_ = 0;
  std::int64_t hashed_ = 0;  // bytes fed, all from the start in order
  bool spoiled_ = false;
};

// The SHA-256 of everything from the stream's current position to its end, and the byte count.
std::pair<std::int64_t, std::string> whole_digest(vesk::iterstreams::Stream& stream);

}  // namespace filedb
