#include "vesk/aws/s3/sigv4.h"

#include <gtest/gtest.h>

#include "vesk/aws/credentials.h"
#include "vesk/crypto/hash.h"

namespace vesk::aws::s3::sigv4 {
namespace {

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The provider's published example of the newer signature: GET /test.txt of examplebucket with
// a Range header, on 2013-05-24 in us-east-1. Each step is checked against the example's text.
class PublishedGetObject : public ::testing::Test {
 protected:
  const http::Headers request_headers_{{"Host", "examplebucket.s3.amazonaws.com"},
                                       {"Range", "bytes=0-9"},
                                       {"x-amz-content-sha256", kEmptyHash},
                                       {"x-amz-date", "20130524T000000Z"}};
  const std::string canonical_ =
      "GET\n/test.txt\n\n"
      "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20130524T000000Z\n\n"
      "host;range;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string string_to_sign_ =
      "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
      "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972";
  const std::string signature_ = "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
};

TEST_F(PublishedGetObject, CanonicalRequest) {
  auto headers = headers_to_sign(request_headers_);
  EXPECT_EQ(signed_header_names(headers), "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(canonical_request("GET", canonical_uri("/test.txt"), canonical_query(""), headers,
                              kEmptyHash),
            canonical_);
}

TEST_F(PublishedGetObject, StringToSign) {
  const Timestamp ts = timestamp(1369353600);
  EXPECT_EQ(ts.date, "20130524");
  EXPECT_EQ(ts.amz_date, "20130524T000000Z");
  EXPECT_EQ(string_to_sign(ts.amz_date, credential_scope(ts.date, "us-east-1"), canonical_),
            string_to_sign_);
}

TEST_F(PublishedGetObject, Signature) {
  EXPECT_EQ(signature(signing_key(kSecret, "20130524", "us-east-1"), string_to_sign_), signature_);
  AwsCredentials credentials("AKIAIOSFODNN7EXAMPLE", kSecret);
  EXPECT_EQ(credentials.sign_v4(string_to_sign_, "20130524", "us-east-1"), signature_);
  EXPECT_EQ(authorization("AKIAIOSFODNN7EXAMPLE", "20130524/us-east-1/s3/aws4_request",
                          "host;range;x-amz-content-sha256;x-amz-date", signature_),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request, SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, CanonicalUriEncodesEachSegmentOnce) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/bucket/a%20b/c", "/bucket/a%20b/c"},  // already encoded: not encoded twice
      {"/b/a%2Bb%3Fc", "/b/a%2Bb%3Fc"},
      {"/b/it's(1)*!", "/b/it%27s%281%29%2A%21"},  // reserved characters sent literally
      {"/b/%C3%A9~_-.", "/b/%C3%A9~_-."},
      {"/b/a%zz", "/b/a%25zz"},  // a stray percent sign is a character
      {"/b//k/", "/b//k/"},      // empty segments are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(canonical_uri(c.path), c.expected);
  }
}

TEST(SigV4, CanonicalQueryDecodesSortsAndEncodesFully) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"logging", "logging="},
      {"prefix=a+b%26c&delimiter=%2F", "delimiter=%2F&prefix=a%20b%26c"},
      {"prefix=x!'()*&max-keys=2", "max-keys=2&prefix=x%21%27%28%29%2A"},
      {"b=2&a=2&a=1", "a=1&a=2&b=2"},
      {"marker=%C3%A9&&", "marker=%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(canonical_query(c.query), c.expected);
  }
}

TEST(SigV4, HeadersToSignLeaveOutWhatTransportsRewrite) {
  auto headers = headers_to_sign({{"Content-Length", "5"},
                                  {"User-Agent", "x"},
                                  {"Authorization", "old"},
                                  {"Content-MD5", " abc== "},
                                  {"x-amz-meta-note", "  two   spaces\there "}});
  EXPECT_EQ(signed_header_names(headers), "content-md5;x-amz-meta-note");
  EXPECT_EQ(headers["content-md5"], "abc==");
  EXPECT_EQ(headers["x-amz-meta-note"], "two spaces here");
}

}  // namespace
}  // namespace vesk::aws::s3::sigv4
