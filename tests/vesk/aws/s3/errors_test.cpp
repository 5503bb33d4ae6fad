/*
 * Checks how the two kinds of storage error fill their common fields: title, detail, request id
 * and status. S3ServiceError takes them from a parsed error document plus the status passed in,
 * while S3HttpError has no document and takes them from the response's status, reason and headers.
 * Both fall back to "?" for an unknown request id. The errors are built directly here, so no
 * request or script is involved.
 */
#include "vesk/aws/s3/errors.h"

#include <gtest/gtest.h>

#include "vesk/aws/s3/fake_http.h"
#include "vesk/etree/parser.h"

namespace vesk::aws::s3 {
namespace {

using testing::FakeResponse;

TEST(S3ServiceError, FieldsComeFromTheErrorDocumentInAnyNamespace) {
  // The same fields without a namespace, in the service's own and in a foreign one. Elements are
  // found by local name, so all three must read alike.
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
    // The detail holds single quotes, so it is shown in double quotes. A detail without them is
    // shown in single quotes, as the HTTP error below shows.
    EXPECT_STREQ(error.what(), R"(<S3ServiceError NoSuchKey: "The key 'a' is gone">)");
    EXPECT_TRUE(error.type().derives_from(S3Error::static_type()));
    ASSERT_TRUE(error.error_elem());
  }
}

TEST(S3ServiceError, MissingElementsGiveEmptyTextsAndAnUnknownRequestId) {
  S3ServiceError error(403, etree::parse("<Error><Code>AccessDenied</Code></Error>"));
  EXPECT_EQ(error.detail(), "HTTP status 403") << "a missing message is told by the status";
  EXPECT_EQ(error.request_id(), "?");
  EXPECT_EQ(error.resource(), "");
  // Elements other layers read stay available (the clock check reads ServerTime).
  S3ServiceError skewed(403, etree::parse("<Error><Code>RequestTimeTooSkewed</Code>"
                                          "<ServerTime>2024-01-01T00:00:00Z</ServerTime></Error>"));
  EXPECT_EQ(skewed.error_elem()->findtext_local("ServerTime"), "2024-01-01T00:00:00Z");
}

// Compatible services may send every error document with an empty Message.
TEST(S3ServiceError, AnEmptyMessageIsToldByTheStatus) {
  struct Case {
    const char* document;
    int status;
    const char* detail;
  };
  // An empty pair of tags and a self-closing tag both count as no message. The number comes from
  // the constructor's status argument, as the document doesn't hold it, and a text as short as
  // "no" is kept.
  const Case cases[] = {
      {"<Error><Code>NoSuchBucket</Code><Message></Message></Error>", 404, "HTTP status 404"},
      {"<Error><Code>NoSuchBucket</Code><Message/><BucketName>b</BucketName></Error>", 409,
       "HTTP status 409"},
      {"<Error><Code>NoSuchBucket</Code><Message>no</Message></Error>", 404, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    S3ServiceError error(c.status, etree::parse(c.document));
    EXPECT_EQ(error.title(), "NoSuchBucket");
    EXPECT_EQ(error.detail(), c.detail);
  }
}

TEST(S3HttpError, FieldsComeFromTheResponse) {
  // The body is empty and has no content type, so every field has to come from the status line and
  // the headers.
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
