// What an interrupted multipart upload leaves behind so that the next upload of the same file
// can go on where it stopped: one record per object (service host, bucket, key).
//
// A record holds what it takes to produce the same encoded bytes again and to know which of
// them the service already has: the local file's identity (path, size, modification time), the
// object metadata sent when the upload started (for encrypted objects the salt, the key's digest
// and the IV: none of them secret, the stored object carries them too; never a password or a
// key), the part size and the parts sent so far with their MD5.
//
// UploadStates is the context service that keeps the records. Its default instance keeps none:
// an upload then goes on only from what the service lists. The application activates one that
// keeps them in its settings folder (appstate/upload_states.h).
//
// Implementations must be safe for concurrent use: transfer threads upload different objects
// at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk/aws/s3/multipart.h"
#include "vesk/aws/s3fs/metadata.h"
#include "vesk/context/service.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3fs {

// Which object a record is about.
struct UploadTarget {
  std::string service;  // S3::service_host(): a record never follows a bucket to another service
  std::string bucket;
  std::string key;

  bool operator==(const UploadTarget&) const = default;
};

struct PendingUpload {
  UploadTarget target;
  std::string upload_id;
  iterstreams::FileIdentity file;
  Metadata metadata;                    // as sent when the upload started
  std::int64_t part_size = 0;           // every part but the last
  std::vector<s3::UploadedPart> parts;  // ascending numbers; etag = MD5 of the part (hex)

  bool operator==(const PendingUpload&) const = default;
};

class UploadStates : public context::Service<UploadStates> {
 public:
  static constexpr const char* kServiceName = "UploadStates";

  virtual ~UploadStates() = default;

  // The record for `target`, or none. A record that can't be read is an implementation's to
  // warn about; it answers none then, and the upload starts over.
  virtual std::optional<PendingUpload> load(const UploadTarget& target);
  // Replaces the record of `record.target`.
  virtual void save(const PendingUpload& record);
  // Removes the record of `target`; nothing when there is none.
  virtual void forget(const UploadTarget& target);
  // Every record kept, in no particular order; records that can't be read are left out.
  virtual std::vector<PendingUpload> all();
};

}  // namespace vesk::aws::s3fs
