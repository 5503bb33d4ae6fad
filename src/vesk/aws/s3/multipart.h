// The requests of a multipart upload: an object sent as numbered parts, each its own request,
// and put together by the service once the last one is there. Parts stay at the service until
// the upload is completed or aborted, which is what lets an interrupted upload go on later.
//
//   std::string id = initiate_multipart(bucket, "big.bin", {{"x-amz-meta-k", "v"}});
//   UploadedPart part = upload_part(bucket, "big.bin", id, 1, body);   // body: a part's bytes
//   complete_multipart(bucket, "big.bin", id, {part});
//
// Each request goes through DO_safe, so each part is retried alone by the storage retry policy
// (retry.h). Answers are read by local element names. An answer that is not an XML document, or
// one that lacks what the request needs, raises ValueError naming the request and the key; a
// completion answered with status 200 and an error document raises S3ServiceError as an error
// status would (and an "InternalError" there is retried as any other).
//
// Sub-resources ("uploads", "uploadId", "partNumber") are signed by both signatures; the listing
// parameters are not part of the older signature, as the service expects.
//
// Thread-safety: as actions.h; separate uploads may run on separate threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/aws/s3/actions.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/http/http.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3 {

class Bucket;

// The service's limits on parts: at most this many, each but the last at least this big.
inline constexpr int kMaxParts = 10000;
inline constexpr std::int64_t kMinPartSize = 5 * 1024 * 1024;

// One part as the service knows it: its number (1 to kMaxParts), its entity tag without quotes
// (the MD5 of its bytes in lower-case hex for unencrypted storage) and its size in bytes (-1
// when not known).
struct UploadedPart {
  int number = 0;
  std::string etag;
  std::int64_t size = -1;

  bool operator==(const UploadedPart&) const = default;
};

// An upload in progress, as a listing names it.
struct PendingMultipart {
  std::string key;
  std::string upload_id;
  std::string initiated;  // the service's timestamp text; "" when absent
};

// Starts an upload of `key`; `headers` are those of a single PUT (the object's "x-amz-meta-"
// entries, storage class). Answers the upload id.
std::string initiate_multipart(Bucket& bucket, const std::string& key,
                               const http::Headers& headers = {});

// Sends part `number` from `body` (readable and seekable, at the part's first byte; read to its
// end). Content-MD5 is sent, so damage on the way is refused by the service (and retried).
UploadedPart upload_part(Bucket& bucket, const std::string& key, const std::string& upload_id,
                         int number, iterstreams::Stream& body);

// Puts the object together from `parts` (ascending numbers). Parts of the upload that are not
// named are dropped by the service.
void complete_multipart(Bucket& bucket, const std::string& key, const std::string& upload_id,
                        const std::vector<UploadedPart>& parts);

// Drops the upload and its parts.
void abort_multipart(Bucket& bucket, const std::string& key, const std::string& upload_id);

// The uploads in progress whose keys start with `prefix`, all pages, in the service's order (by
// key, then by initiation time).
std::vector<PendingMultipart> list_multipart_uploads(Bucket& bucket, std::string_view prefix);

// The parts the service holds for the upload, all pages, by ascending number.
std::vector<UploadedPart> list_parts(Bucket& bucket, const std::string& key,
                                     const std::string& upload_id);

// One page of the answer listing pending uploads (ListMultipartUploadsResult) and the key and
// upload id markers where the next page starts: none after the last. ValueError (naming
// `prefix`) for an upload without a key or an id, and for a truncated page without a next key.
struct UploadPage {
  std::vector<PendingMultipart> uploads;
  std::optional<std::pair<std::string, std::string>> next;
};
UploadPage read_upload_page(const etree::Element& root, std::string_view prefix);

// One page of the answer listing an upload's parts (ListPartsResult) and the part number marker
// where the next page starts: none after the last. ValueError (naming `key`) for a part without
// a number or an entity tag or with a number that is not 1 to kMaxParts, and for a truncated page
// without a next marker. A size that is not a count of bytes is read as unknown (-1).
struct PartPage {
  std::vector<UploadedPart> parts;
  std::optional<std::string> next_marker;
};
PartPage read_part_page(const etree::Element& root, const std::string& key);

// Whether the error says the upload is no longer there (aborted, completed, or expired by the
// service). The standard answer is "NoSuchUpload"; some services answer "NoSuchKey" instead.
bool upload_is_gone(const S3Error& error);

// The body of the completion request.
std::string complete_multipart_document(const std::vector<UploadedPart>& parts);

}  // namespace vesk::aws::s3
