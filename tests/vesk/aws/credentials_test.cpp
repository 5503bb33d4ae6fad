#include "vesk/aws/credentials.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vesk/aws/endpoint.h"
#include "vesk/errors.h"

namespace vesk::aws {
namespace {

constexpr const char* kKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(AwsCredentials, TextFormShowsTheIdButNeverTheSecret) {
  AwsCredentials credentials(kKeyId, kSecret);
  EXPECT_EQ(credentials.repr(), "<AwsCredentials('AKIAIOSFODNN7EXAMPLE', ...)>");
  EXPECT_EQ(credentials.id(), kKeyId);
  // The id is quoted, so odd characters can't break the form.
  EXPECT_EQ(AwsCredentials("a'b\n", kSecret).repr(), R"(<AwsCredentials("a'b\n", ...)>)");
}

TEST(AwsCredentials, SignsWithPaddedBase64OfHmacSha1) {
  // The provider's published example of the older signature (GET of an object).
  AwsCredentials credentials(kKeyId, kSecret);
  const std::string signature =
      credentials.sign("GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg");
  EXPECT_EQ(signature, "bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
  EXPECT_EQ(signature.size(), 28u);
}

TEST(AwsCredentials, IsAServiceWithoutDefault) {
  context::StateScope scope(context::State::root()->child());
  EXPECT_THROW(AwsCredentials::get(), RuntimeError);
  AwsCredentials::activate(kKeyId, kSecret);
  EXPECT_EQ(AwsCredentials::get()->id(), kKeyId);
}

TEST(S3Endpoint, DefaultsAndServiceHost) {
  S3Endpoint endpoint;
  EXPECT_EQ(endpoint.host, kServiceHost);
  EXPECT_EQ(endpoint.scheme, "https");
  EXPECT_EQ(endpoint.signature, SignatureVersion::kV4) << "the only one for newer buckets";
  EXPECT_EQ(endpoint.service_host(), "s3.amazonaws.com");
  EXPECT_EQ(endpoint.effective_port(), 443);
  endpoint.port = 443;
  EXPECT_EQ(endpoint.service_host(), "s3.amazonaws.com") << "the default port is not written";
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  EXPECT_EQ(endpoint.service_host(), "127.0.0.1:443");
  endpoint.port.reset();
  EXPECT_EQ(endpoint.effective_port(), 80);
  EXPECT_NO_THROW(endpoint.validate());
}

TEST(S3Endpoint, ValidationRefusesWhatCanNotBeAHostSchemePortOrRegion) {
  struct Case {
    const char* what;
    S3Endpoint endpoint;
  };
  auto with = [](auto change) {
    S3Endpoint e;
    change(e);
    return e;
  };
  const Case cases[] = {
      {"empty host", with([](S3Endpoint& e) { e.host = ""; })},
      {"host with a path", with([](S3Endpoint& e) { e.host = "evil.example/x"; })},
      {"host with a port", with([](S3Endpoint& e) { e.host = "h:80"; })},
      {"host with a line break", with([](S3Endpoint& e) { e.host = "h\r\nX: y"; })},
      {"scheme", with([](S3Endpoint& e) { e.scheme = "ftp"; })},
      {"port 0", with([](S3Endpoint& e) { e.port = 0; })},
      {"port 65536", with([](S3Endpoint& e) { e.port = 65536; })},
      {"region", with([](S3Endpoint& e) { e.region = "us east"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.endpoint.validate(), ValueError);
  }
}

TEST(S3Endpoint, SignatureVersionTexts) {
  EXPECT_EQ(parse_signature_version("v2"), SignatureVersion::kV2);
  EXPECT_EQ(parse_signature_version("V4"), SignatureVersion::kV4);
  EXPECT_EQ(signature_version_text(SignatureVersion::kV4), "v4");
  EXPECT_THROW(parse_signature_version("v3"), ValueError);
}

}  // namespace
}  // namespace vesk::aws
