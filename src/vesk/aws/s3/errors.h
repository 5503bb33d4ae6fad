// The two kinds of failed storage request, both S3Error (vesk/errors.h):
//
//  - S3ServiceError: the service answered with an error document. title = its Code, detail =
//    Message ("HTTP status <status>" when it is empty or absent, as some compatible services
//    send it), request_id = RequestId ("?" when absent), resource = Resource; the document stays
//    available as error_elem() (the credential check reads Code, the error display ServerTime).
//  - S3HttpError: an error status without a usable document. title = "HTTP error <status>",
//    detail = the reason phrase, request_id = the "x-amz-request-id" header ("?" when absent).
//
// Text form of both: "<ClassName Title: 'detail'>". Elements are read by local name, so
// documents in another namespace or in none work alike. Immutable once built.
#pragma once

#include <memory>
#include <string>

#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/http/http.h"

namespace vesk::aws::s3 {

class S3ServiceError : public S3Error {
 public:
  S3ServiceError(int status, std::shared_ptr<const etree::Element> error_elem);

  int status() const { return status_; }
  const std::string& resource() const { return resource_; }

  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  int status_;
  std::string resource_;
};

class S3HttpError : public S3Error {
 public:
  explicit S3HttpError(const http::Response& response);
  S3HttpError(int status, std::string reason, std::string request_id = "?");

  int status() const { return status_; }

  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  int status_;
};

}  // namespace vesk::aws::s3
