/*
 * Drives a multipart upload: starting one yields an upload id, parts are sent under that id, and
 * the collected part records complete it, unless it is aborted. No state is kept between calls;
 * the caller holds the id and the records. The requests go through DO_safe or DO_checked and so
 * share the retry policy, while answers lacking needed data raise ValueError. The two listings
 * fetch page after page, leaving the interpretation of each to a reader function that works on the
 * parsed document alone.
 */
#include "vesk/aws/s3/multipart.h"

#include <charconv>
#include <iterator>
#include <tuple>

#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/etree/parser.h"
#include "vesk/etree/writer.h"
#include "vesk/format.h"
#include "vesk/uri/encode.h"

namespace vesk::aws::s3 {

namespace {

// The root of an answer's document; ValueError saying which request got a malformed answer.
std::shared_ptr<etree::Element> parse_answer(const SpooledResponse& answer, std::string_view what,
                                             const std::string& key) {
  // The position is restored on success and on failure, because DO_checked requires its check to
  // leave the body where it was, and complete_multipart parses inside such a check.
  const std::int64_t start = answer.body->tell();
  try {
    auto root = etree::parse(*answer.body);
    answer.body->seek(start);
    return root;
  } catch (const XMLSyntaxError& e) {
    answer.body->seek(start);
    throw ValueError(
        format("The answer to %s of %r is not a readable document: %s", what, key, e.message()));
  }
}

// An empty element counts as missing: an empty upload id or ETag would only make a later request
// fail.
std::string required(const etree::Element& parent, std::string_view name, std::string_view what,
                     const std::string& key) {
  std::optional<std::string> text = parent.findtext_local(name);
  if (!text || text->empty()) {
    throw ValueError(format("The answer to %s of %r has no %s", what, key, name));
  }
  return *text;
}

// ETags are kept without their quotes, so "abc" in quotes is stored as abc, and
// complete_multipart_document puts them back. A text of nothing but quotes becomes empty, which
// upload_part refuses.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// The whole text must be a number from 0 up: "12" gives 12, while "", "12x", "-1" and a value too
// large for 64 bits give nullopt.
std::optional<std::int64_t> number_of(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// A query passed as ready text is not encoded further on, so the id has to be quoted here.
std::string upload_id_query(const std::string& upload_id) {
  return "uploadId=" + uri::urlquote(upload_id);
}

// An answer without IsTruncated counts as the last page.
bool truncated(const etree::Element& root) {
  return root.findtext_local("IsTruncated") == "true";
}

constexpr std::string_view kListUploads = "listing the uploads";
constexpr std::string_view kListParts = "listing the parts";

}  // namespace

std::string initiate_multipart(Bucket& bucket, const std::string& key,
                               const http::Headers& headers) {
  constexpr std::string_view kWhat = "starting a multipart upload";
  SpooledResponse answer = DO_safe("POST", &bucket, key, {}, headers, std::string("uploads"));
  return required(*parse_answer(answer, kWhat, key), "UploadId", kWhat, key);
}

// The body must be seekable, since its size is measured by seeking. On success it is left at its
// end. A bad part number is refused before anything is sent.
UploadedPart upload_part(Bucket& bucket, const std::string& key, const std::string& upload_id,
                         int number, iterstreams::Stream& body) {
  if (number < 1 || number > kMaxParts) {
    throw ValueError(format("Invalid part number %d (1 to %d)", number, kMaxParts));
  }
  // Taken before the request, as sending moves the position.
  const std::int64_t start = body.tell();
  const std::string query = format("partNumber=%d&%s", number, upload_id_query(upload_id));
  SpooledResponse answer = DO_safe("PUT", &bucket, key, &body, {}, query);
  std::optional<std::string> etag = answer.response->header("etag");
  // Completion has to name the ETag of each part, so a part without one is useless even though the
  // upload succeeded.
  if (!etag || strip_quotes(*etag).empty()) {
    throw ValueError(format("The answer to part %d of %r has no ETag", number, key));
  }
  // Seeking to the end makes the size independent of where the request left the stream: a start of
  // 0 and an end of 5242880 give 5242880 bytes.
  const std::int64_t end = body.seek(0, iterstreams::Whence::kEnd);
  return {number, strip_quotes(*etag), end - start};
}

// Parts are written in the order given. The service wants ascending part numbers, so the caller
// must pass them sorted.
std::string complete_multipart_document(const std::vector<UploadedPart>& parts) {
  auto s3 = [](std::string_view local) { return etree::qualified_name(kS3Namespace, local); };
  etree::Element root(s3("CompleteMultipartUpload"));
  for (const UploadedPart& part : parts) {
    etree::Element& entry = root.sub_element(s3("Part"));
    entry.sub_element(s3("PartNumber")).set_text(std::to_string(part.number));
    entry.sub_element(s3("ETag")).set_text("\"" + part.etag + "\"");
  }
  etree::WriteOptions options;
  options.xml_declaration = true;
  return etree::to_string(root, options);
}

void complete_multipart(Bucket& bucket, const std::string& key, const std::string& upload_id,
                        const std::vector<UploadedPart>& parts) {
  constexpr std::string_view kWhat = "completing a multipart upload";
  // The service answers 200 as soon as it starts putting the parts together; a failure after
  // that comes as an error document in the same answer.
  auto check = [&](const SpooledResponse& answer) {
    auto root = parse_answer(answer, kWhat, key);
    if (root->local_name() == "Error") {
      // Raised inside the attempt, so DO_checked retries it or not by its Code, like an error
      // answer with a failure status. The exception carries the answer's own status, which can be
      // 200 here.
      throw S3ServiceError(answer.response->status(), std::move(root));
    }
    // Any other root means that completion can't be confirmed, so it must not pass as success.
    if (root->local_name() != "CompleteMultipartUploadResult") {
      throw ValueError(format("The answer to %s of %r is a %s document", kWhat, key,
                              std::string(root->local_name())));
    }
  };
  DO_checked("POST", &bucket, key, complete_multipart_document(parts),
             {{"content-type", "application/xml"}}, upload_id_query(upload_id), check);
}

// The answer is dropped; a failure raises. For an upload that no longer exists, upload_is_gone
// recognises the error.
void abort_multipart(Bucket& bucket, const std::string& key, const std::string& upload_id) {
  DO_safe("DELETE", &bucket, key, {}, {}, upload_id_query(upload_id));
}

// The first request carries no markers, and each further one continues after the previous page.
// With prefix "a" and key marker "k" the query is "uploads&prefix=a&key-marker=k".
std::vector<PendingMultipart> list_multipart_uploads(Bucket& bucket, std::string_view prefix) {
  std::vector<PendingMultipart> out;
  std::string key_marker;
  std::string id_marker;
  MarkerTrail trail;
  for (;;) {
    uri::QueryPairs pairs;
    if (!prefix.empty()) pairs.emplace_back("prefix", prefix);
    if (!key_marker.empty()) pairs.emplace_back("key-marker", key_marker);
    if (!id_marker.empty()) pairs.emplace_back("upload-id-marker", id_marker);
    std::string query = "uploads";
    if (!pairs.empty()) {
      query += '&';
      query += uri::dict_to_query(pairs);
    }
    SpooledResponse answer = DO_safe("GET", &bucket, {}, {}, {}, query);
    UploadPage page =
        read_upload_page(*parse_answer(answer, kListUploads, std::string(prefix)), prefix);
    std::move(page.uploads.begin(), page.uploads.end(), std::back_inserter(out));
    if (!page.next) return out;
    std::tie(key_marker, id_marker) = std::move(*page.next);
    // Both markers are checked as one text: many uploads of a single key can span pages on which
    // the key marker stays the same and only the id marker moves on.
    trail.check(bucket, prefix, key_marker + "\n" + id_marker);
  }
}

// `next` is set only for a truncated page, and its absence ends the caller's loop. The prefix
// serves only to name the request in errors.
UploadPage read_upload_page(const etree::Element& root, std::string_view prefix) {
  const std::string what(prefix);
  UploadPage page;
  for (const etree::Element* upload : root.findall_local("Upload")) {
    page.uploads.push_back({required(*upload, "Key", kListUploads, what),
                            required(*upload, "UploadId", kListUploads, what),
                            upload->findtext_local("Initiated").value_or("")});
  }
  if (!truncated(root)) return page;
  std::string key_marker = root.findtext_local("NextKeyMarker").value_or("");
  // Without this check the next request would leave out the empty marker and fetch the first page
  // again.
  if (key_marker.empty()) {
    throw ValueError(
        format("A truncated answer to %s of %r names no next marker", kListUploads, what));
  }
  page.next.emplace(std::move(key_marker), root.findtext_local("NextUploadIdMarker").value_or(""));
  return page;
}

// Pages through as list_multipart_uploads does, but with a single marker: after a page ending in
// "1000" the query gains "&part-number-marker=1000".
std::vector<UploadedPart> list_parts(Bucket& bucket, const std::string& key,
                                     const std::string& upload_id) {
  std::vector<UploadedPart> out;
  std::string marker;
  MarkerTrail trail;
  for (;;) {
    std::string query = upload_id_query(upload_id);
    if (!marker.empty()) query += "&part-number-marker=" + uri::urlquote(marker);
    SpooledResponse answer = DO_safe("GET", &bucket, key, {}, {}, query);
    PartPage page = read_part_page(*parse_answer(answer, kListParts, key), key);
    std::move(page.parts.begin(), page.parts.end(), std::back_inserter(out));
    if (!page.next_marker) return out;
    marker = std::move(*page.next_marker);
    trail.check(bucket, key, marker);
  }
}

PartPage read_part_page(const etree::Element& root, const std::string& key) {
  PartPage page;
  for (const etree::Element* part : root.findall_local("Part")) {
    const std::string number_text = required(*part, "PartNumber", kListParts, key);
    const std::optional<std::int64_t> number = number_of(number_text);
    // Checking the range on the 64-bit value makes the cast to int below lossless.
    if (!number || *number < 1 || *number > kMaxParts) {
      throw ValueError(
          format("The answer to %s of %r names an invalid part %r", kListParts, key, number_text));
    }
    // The size is optional, unlike number and ETag: when absent or unreadable it is recorded as
    // -1, which can't be mistaken for an empty part.
    const std::optional<std::int64_t> size = number_of(part->findtext_local("Size").value_or(""));
    page.parts.push_back({static_cast<int>(*number),
                          strip_quotes(required(*part, "ETag", kListParts, key)),
                          size.value_or(-1)});
  }
  if (!truncated(root)) return page;
  std::string marker = root.findtext_local("NextPartNumberMarker").value_or("");
  if (marker.empty()) {
    throw ValueError(
        format("A truncated answer to %s of %r names no next marker", kListParts, key));
  }
  page.next_marker = std::move(marker);
  return page;
}

// The titles are the Codes of error documents. A 404 without a document is titled "HTTP error 404"
// and therefore gives false.
bool upload_is_gone(const S3Error& error) {
  return error.title() == "NoSuchUpload" || error.title() == "NoSuchKey";
}

}  // namespace vesk::aws::s3
