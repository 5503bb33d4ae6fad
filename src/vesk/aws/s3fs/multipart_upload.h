// Uploads of large files in parts, and going on with one that was interrupted.
//
//   if (local_size >= MultipartSettings::get()->threshold()) {
//     stored = upload_multipart(bucket, key, stream, options, stream->file_identity(), local_size);
//   }
//
// The body is encoded as a stream (encode_chunks) and cut into parts, each spooled on its own
// and sent as its own request with its own retries: memory and temporary space hold one part at
// most, whatever the file's size. The object ends up exactly as a single upload would store it:
// the same metadata, the same bytes.
//
// Resuming. While parts go out, the upload's record (upload_state.h) is kept up to date. An
// error, a cancel or a crash leaves the parts at the service and the record in place. The next
// upload of the same key:
//  - with a record for the same local file (path, size, modification time) whose encoding can be
//    reproduced (same options; for encryption, a password with the recorded key digest):
//    encodes again with the recorded metadata (salt and IV), asks the service which parts it
//    holds (where it lists parts: it may hold some the record missed), skips every part whose
//    MD5 and size match, sends the rest and completes;
//  - with a record for anything else (the file changed, other settings): aborts that upload,
//    drops the record and starts anew;
//  - without a usable record, for an encoding without salt or IV (no encryption): takes the
//    newest upload the service lists for the key, but only once the first part encoded now
//    matches the first part listed (which shows the upload was made by the same encoding, so its
//    metadata is the one this upload would send); otherwise starts anew and leaves it alone.
// Services that don't list uploads or parts (answering NotImplemented or the like) leave the
// record as the only source.
//
// Progress: each part's bytes reach "file_copy" as they are sent; "file_copy.init" is given the
// bytes done so far (parts sent before and parts skipped included) and the expected total.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/context/service.h"
#include "vesk/crypto/hash.h"
#include "vesk/iterstreams/stream.h"
#include "vesk/tempf/mem_file.h"

namespace vesk::aws::s3fs {

inline constexpr std::int64_t kDefaultMultipartThreshold = 64LL * 1024 * 1024;
inline constexpr std::int64_t kDefaultMinPartSize = 8LL * 1024 * 1024;

// When uploads go in parts, and how big the parts are at least. Settings of the application;
// the default instance has the defaults.
class MultipartSettings : public context::Service<MultipartSettings> {
 public:
  static constexpr const char* kServiceName = "MultipartSettings";

  MultipartSettings() = default;
  // ValueError for a threshold below 1 or a part size below 1.
  explicit MultipartSettings(std::int64_t threshold,
                             std::int64_t min_part_size = kDefaultMinPartSize);

  // Files of at least this many (unencoded) bytes go in parts.
  std::int64_t threshold() const { return threshold_; }
  // The smallest part size used. The service refuses parts below 5 MiB (all but the last); only
  // tests against a server that takes smaller ones set less.
  std::int64_t min_part_size() const { return min_part_size_; }

 private:
  std::int64_t threshold_ = kDefaultMultipartThreshold;
  std::int64_t min_part_size_ = kDefaultMinPartSize;
};

// The part size for a file of `local_size` bytes: `min_part_size`, or when 9000 parts of that
// size would not hold the file, the size that does, rounded up to whole MiB. 9000 rather than
// the service's 10000: the encoded body can be a little longer than the file (incompressible
// data grows under bzip2), and the last parts must still have numbers.
std::int64_t part_size_for(std::int64_t local_size, std::int64_t min_part_size);

// The encoded body cut into parts of `part_size` bytes (the last one shorter), each spooled on
// its own as it is asked for: one part is held at a time. An empty body gives one empty part (an
// upload has at least one).
class PartCutter {
 public:
  struct Part {
    int number = 0;
    std::unique_ptr<tempf::MemFile> body;  // rewound
    std::int64_t size = 0;
    std::string md5;  // lower-case hex
  };

  PartCutter(iterstreams::Chunks chunks, std::int64_t part_size);
  // The next part, or none after the last.
  std::optional<Part> next();

 private:
  iterstreams::Chunks chunks_;
  std::int64_t part_size_;
  std::string pending_;  // bytes of the last chunk that belong to the next part
  int count_ = 0;
  bool done_ = false;
};

// Gives up the unfinished uploads into `bucket` (on the current service) whose records name a
// local file that is gone or is no longer the one recorded (another size or modification time):
// nothing could go on with them. Each is aborted at the service and its record forgotten. The
// one of a file that is still as recorded stays for the next upload of that file. Failures are
// logged, never raised, except a cancel.
void drop_stale_uploads(s3::Bucket& bucket);

// Encodes `stream` (readable, at its start) under `options` and uploads it in parts as `key`,
// resuming an interrupted upload as described above. `file` is the local file's identity: the
// upload's record is kept only with one. `local_size` (the unencoded size) chooses the part
// size. `extra` (the file's attribute entries, file_attributes.h) joins the codec's metadata; an
// interrupted upload recorded with other entries starts anew. Answers the stored (encoded) size.
std::int64_t upload_multipart(s3::Bucket& bucket, const std::string& key,
                              std::shared_ptr<iterstreams::Stream> stream,
                              const CodecOptions& options,
                              const std::optional<iterstreams::FileIdentity>& file,
                              std::int64_t local_size, const Metadata& extra = {});

}  // namespace vesk::aws::s3fs
