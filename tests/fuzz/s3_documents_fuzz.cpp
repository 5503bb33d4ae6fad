// libFuzzer target: the XML documents a storage service answers with, as hostile as the fuzzer
// can make them, read by the program's document readers: a page of an object listing, the bucket
// list, a page of pending multipart uploads or of an upload's parts, and an error document.
// Whatever parses is also written back and parsed again, which must give the same text.
//
// Input layout: byte 0 picks the document (its value modulo 5: object page, bucket list, upload
// page, part page, error document), byte 1 the status of an error answer (300 + byte), the rest
// is the answer's body. Any error of the program's hierarchy is a fine outcome; a crash, a
// sanitizer report, a hang or another exception is a finding.
//
// Build: see CMakeLists.txt (BRENVIK_FUZZ), then cmake --build build/fuzz --target
//        s3_documents_fuzz
// Run:   build/fuzz/s3_documents_fuzz -max_total_time=300 -max_len=4096 -timeout=5
//          -rss_limit_mb=2048 -dict=tests/fuzz/xml.dict /tmp/corpus tests/fuzz/corpus/s3_documents
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/multipart.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/etree/parser.h"
#include "vesk/etree/writer.h"

namespace {

using namespace vesk::aws::s3;

void read_objects(std::string_view body) {
  static Bucket& bucket = Bucket::get("fuzz-bucket");
  const ObjectPage page = read_object_page(bucket, std::string(body));
  for (const Object& object : page.objects) {
    // A size is a count of bytes or nothing, and an entry without one says why.
    if (object.size && *object.size < 0) __builtin_trap();
    if (!object.size && !object.fault) __builtin_trap();
  }
}

void read_buckets(const vesk::etree::Element& root) {
  for (const BucketEntry& entry : read_bucket_list(root)) {
    if (entry.created.zone() == nullptr) __builtin_trap();
  }
}

void read_uploads(const vesk::etree::Element& root) {
  const UploadPage page = read_upload_page(root, "prefix/");
  for (const PendingMultipart& upload : page.uploads) {
    if (upload.key.empty() || upload.upload_id.empty()) __builtin_trap();
  }
  if (page.next && page.next->first.empty()) __builtin_trap();
}

void read_parts(const vesk::etree::Element& root) {
  const PartPage page = read_part_page(root, "key");
  for (const UploadedPart& part : page.parts) {
    if (part.number < 1 || part.number > kMaxParts || part.size < -1) __builtin_trap();
  }
  if (page.next_marker && page.next_marker->empty()) __builtin_trap();
}

void read_error(std::shared_ptr<vesk::etree::Element> root, int status) {
  const S3ServiceError error(status, std::move(root));
  // What the error display and the logs show of it.
  const vesk::ErrorDescription shown = vesk::describe_error(std::make_exception_ptr(error));
  if (shown.text.empty() || error.detail().empty()) __builtin_trap();
}

// The tree written out and read back is the same tree: the writer escapes what it must.
void check_round_trip(const vesk::etree::Element& root) {
  const std::string written = vesk::etree::to_string(root);
  std::shared_ptr<vesk::etree::Element> again;
  try {
    again = vesk::etree::parse(written);
  } catch (const vesk::XMLSyntaxError&) {
    __builtin_trap();
  }
  if (vesk::etree::to_string(*again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int kind = data[0] % 5;
  const int status = 300 + data[1];
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    if (kind == 0) {
      read_objects(body);
      return 0;
    }
    std::shared_ptr<vesk::etree::Element> root = vesk::etree::parse(body);
    check_round_trip(*root);
    switch (kind) {
      case 1:
        read_buckets(*root);
        break;
      case 2:
        read_uploads(*root);
        break;
      case 3:
        read_parts(*root);
        break;
      default:
        read_error(std::move(root), status);
        break;
    }
  } catch (const vesk::Error&) {
    // A refused answer: what the client must do with garbage.
  }
  return 0;
}
