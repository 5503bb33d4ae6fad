#include "vesk/aws/s3/errors.h"

#include <gtest/gtest.h>

#include "vesk/aws/s3/fake_http.h"
#include "vesk/etree/parser.h"

namespace vesk::aws::s3 {
namespace {

using testing::FakeResponse;

TEST(S3ServiceError, FieldsComeFromTheErrorDocumentInAnyNamespace) {
  const char* documents[] = {
      "<Error><Code>NoSuchKey</Code><Message>The key 'a' is gone</Message>"
      "<Resource>/b/a</Resource><RequestId>4442587FB7D0A2F9</RequestId></Error>",
      "<Error xmlns='http://s3.amazonaws.com/doc/2006-03-01/'><Code>NoSuchKey</Code>"
      "<Message>The key 'a' is gone</Message><Resource>/b/a</Resource>"
      "<RequestId>4442587FB7D0A2F9</RequestId></Error>",
      "<Error xmlns='urn:other'><Code>NoSuchKey</Code><Message>The key 'a' is gone</Message>"
      "<Resource>/b/a</Resource><RequestId>4442587FB7D0A2F9</RequestId></Error>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    S3ServiceError error(404, etree::parse(document));
    EXPECT_EQ(error.title(), "NoSuchKey");
    EXPECT_EQ(error.detail(), "The key 'a' is gone");
    EXPECT_EQ(error.request_id(), "4442587FB7D0A2F9");
    EXPECT_EQ(error.resource(), "/b/a");
    EXPECT_EQ(error.status(), 404);
    EXPECT_STREQ(error.what(), R"(<S3ServiceError NoSuchKey: "The key 'a' is gone">)");
    EXPECT_TRUE(error.type().derives_from(S3Error::static_type()));
    ASSERT_TRUE(error.error_elem());
  }
}

TEST(S3ServiceError, MissingElementsGiveEmptyTextsAndAnUnknownRequestId) {
  S3ServiceError error(403, etree::parse("<Error><Code>AccessDenied</Code></Error>"));
  EXPECT_EQ(error.detail(), "");
  EXPECT_EQ(error.request_id(), "?");
  EXPECT_EQ(error.resource(), "");
  // Elements other layers read stay available (the clock check reads ServerTime).
  S3ServiceError skewed(403, etree::parse("<Error><Code>RequestTimeTooSkewed</Code>"
                                          "<ServerTime>2024-01-01T00:00:00Z</ServerTime></Error>"));
  EXPECT_EQ(skewed.error_elem()->findtext_local("ServerTime"), "2024-01-01T00:00:00Z");
}

TEST(S3HttpError, FieldsComeFromTheResponse) {
  FakeResponse with_id(503, "", {{"x-amz-request-id", "RID7"}}, "Service Unavailable");
  S3HttpError error(with_id);
  EXPECT_EQ(error.title(), "HTTP error 503");
  EXPECT_EQ(error.detail(), "Service Unavailable");
  EXPECT_EQ(error.request_id(), "RID7");
  EXPECT_EQ(error.status(), 503);
  EXPECT_STREQ(error.what(), "<S3HttpError HTTP error 503: 'Service Unavailable'>");
  EXPECT_EQ(error.type_name(), "S3HttpError");

  FakeResponse without_id(400, "", {}, "Bad Request");
  EXPECT_EQ(S3HttpError(without_id).request_id(), "?");
}

}  // namespace
}  // namespace vesk::aws::s3
