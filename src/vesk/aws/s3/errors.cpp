/*
 * Turns a failed answer into one of two S3Error kinds, depending on whether an error document came
 * with it. All texts are extracted while the exception is built, with fallbacks for what the
 * answer lacks. A null document is accepted too: the title is then empty and the message names the
 * status.
 */
#include "vesk/aws/s3/errors.h"

#include "vesk/format.h"

namespace vesk::aws::s3 {

namespace {

// The fallback replaces only an absent element or document, not an empty text, which is why
// message_of tests for emptiness itself.
std::string text_of(const etree::Element* root, std::string_view name, std::string fallback = "") {
  if (!root) return fallback;
  return root->findtext_local(name).value_or(std::move(fallback));
}

// Some compatible services send every error document with an empty Message: the status then
// says at least what kind of failure it was.
std::string message_of(const etree::Element* root, int status) {
  std::string message = text_of(root, "Message");
  if (message.empty()) return format("HTTP status %d", status);
  return message;
}

}  // namespace

// error_elem is copied to the base, not moved, because the neighbouring arguments and resource_
// still read it.
S3ServiceError::S3ServiceError(int status, std::shared_ptr<const etree::Element> error_elem)
    : S3Error(text_of(error_elem.get(), "Code"), message_of(error_elem.get(), status),
              text_of(error_elem.get(), "RequestId", "?"), error_elem, "S3ServiceError"),
      status_(status),
      resource_(text_of(error_elem.get(), "Resource")) {}

const TypeInfo& S3ServiceError::static_type() {
  static const TypeInfo info("S3ServiceError", {&S3Error::static_type()});
  return info;
}

// Uses only the status line and a header, so the answer's body stays unread.
S3HttpError::S3HttpError(const http::Response& response)
    : S3HttpError(response.status(), response.reason(),
                  response.header("x-amz-request-id").value_or("?")) {}

S3HttpError::S3HttpError(int status, std::string reason, std::string request_id)
    : S3Error(format("HTTP error %d", status), std::move(reason), std::move(request_id), nullptr,
              "S3HttpError"),
      status_(status) {}

const TypeInfo& S3HttpError::static_type() {
  static const TypeInfo info("S3HttpError", {&S3Error::static_type()});
  return info;
}

}  // namespace vesk::aws::s3
