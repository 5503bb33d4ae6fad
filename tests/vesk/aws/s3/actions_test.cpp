#include "vesk/aws/s3/actions.h"

#include <gtest/gtest.h>

#include "vesk/aws/base64.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/aws/s3/sigv2.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/format.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace vesk::aws::s3 {
namespace {

using testing::error_answer;
using testing::FakeResponse;
using testing::S3RequestTest;
using testing::xml_answer;

std::unique_ptr<FakeResponse> ok(std::string body = {}) {
  return std::make_unique<FakeResponse>(200, std::move(body));
}

// The older signature of a request as the service would compute it.
std::string expected_authorization(const std::string& canonical) {
  return "AWS " + std::string(testing::kKeyId) + ":" +
         AwsCredentials(testing::kKeyId, testing::kSecret).sign(canonical);
}

using Addressing = S3RequestTest;

TEST_F(Addressing, PreparePath) {
  struct Case {
    const char* what;
    const char* bucket;  // null: the service
    std::optional<std::string> key;
    Query query;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"service root", nullptr, std::nullopt, {}, "s3.amazonaws.com", "/"},
      {"key characters",
       "addr-vhost",
       "a b+c?d/\xc3\xa9",
       {},
       "addr-vhost.s3.amazonaws.com",
       "/a%20b%2Bc%3Fd/%C3%A9"},
      {"characters that end or split a path elsewhere",
       "addr-vhost",
       "#a+b?c#",
       {},
       "addr-vhost.s3.amazonaws.com",
       "/%23a%2Bb%3Fc%23"},
      {"reserved characters stay",
       "addr-vhost",
       "x!*'();:@&=$,[]",
       {},
       "addr-vhost.s3.amazonaws.com",
       "/x!*'();:@&=$,[]"},
      {"path style for an upper-case name",
       "Addr-Path",
       "a b",
       {},
       "s3.amazonaws.com",
       "/Addr-Path/a%20b"},
      {"empty key is the bucket", "Addr-Path", "", std::string("logging"), "s3.amazonaws.com",
       "/Addr-Path/?logging"},
      {"query pairs", "addr-vhost", std::nullopt,
       uri::QueryPairs{{"prefix", "a b&"}, {"max-keys", "2"}}, "addr-vhost.s3.amazonaws.com",
       "/?prefix=a+b%26&max-keys=2"},
      {"empty query text and no pairs add nothing", "addr-vhost", "k", std::string(),
       "addr-vhost.s3.amazonaws.com", "/k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bucket* bucket = c.bucket ? &Bucket::get(c.bucket) : nullptr;
    RequestTarget target = prepare_path(bucket, c.key, c.query);
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.path, c.path);
  }
  EXPECT_EQ(Bucket::get("addr-vhost").endpoint(), "addr-vhost.s3.amazonaws.com")
      << "the first virtual-host request sets the endpoint";
  EXPECT_EQ(query_suffix(uri::QueryPairs{}), "");
}

// The older signature signs the path as sent, so every service must read a key's path as this
// program writes it: only characters that no service takes for a delimiter go out as they are.
TEST_F(Addressing, EveryPrintableCharacterOfAKeyInThePath) {
  constexpr std::string_view kSentAsIs =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~!*'();:@&=$,/[]";
  for (char c = 0x20; c <= 0x7e; ++c) {
    SCOPED_TRACE(std::string(1, c));
    const std::string sent = kSentAsIs.find(c) != std::string_view::npos
                                 ? std::string(1, c)
                                 : vesk::format("%%%02X", static_cast<int>(c));
    EXPECT_EQ(prepare_path(&Bucket::get("addr-vhost"), std::string("a") + c + "b").path,
              "/a" + sent + "b");
  }
}

TEST_F(Addressing, EndpointSettingsChooseHostPortAndStyle) {
  S3Endpoint local;
  local.host = "127.0.0.1";
  local.scheme = "http";
  local.port = 9000;
  local.path_style = true;
  S3::Scoped<> settings(false, local, connector());
  RequestTarget target = prepare_path(&Bucket::get("addr-forced"), "k");
  EXPECT_EQ(target.host, "127.0.0.1:9000");
  EXPECT_EQ(target.path, "/addr-forced/k");

  local.path_style = false;
  local.host = "s3.example.net";
  S3::Scoped<> virtual_hosts(false, local, connector());
  EXPECT_EQ(prepare_path(&Bucket::get("addr-forced"), "k").host, "addr-forced.s3.example.net:9000");
}

TEST_F(Addressing, DottedBucketsGoPathStyleOverTls) {
  S3Endpoint tls;  // https by default
  S3::Scoped<> over_tls(false, tls, connector());
  RequestTarget dotted = prepare_path(&Bucket::get("logs.example.org"), "k");
  EXPECT_EQ(dotted.host, "s3.amazonaws.com");
  EXPECT_EQ(dotted.path, "/logs.example.org/k");
  EXPECT_TRUE(Bucket::get("logs.example.org").use_domain()) << "the record itself is unchanged";
  EXPECT_EQ(prepare_path(&Bucket::get("plain-name"), "k").host, "plain-name.s3.amazonaws.com");

  S3Endpoint plain;
  plain.scheme = "http";
  plain.host = "s3.example.net";
  S3::Scoped<> over_http(false, plain, connector());
  EXPECT_EQ(prepare_path(&Bucket::get("logs.example.org"), "k").host,
            "logs.example.org.s3.example.net");
}

using Signing = S3RequestTest;

TEST_F(Signing, PublishedGetExampleThroughTheSigner) {
  Bucket& johnsmith = Bucket::get("johnsmith");
  auto signed_req =
      S3Auth::get()->authorize("GET", &johnsmith, "johnsmith.s3.amazonaws.com", "/photos/puppy.jpg",
                               {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}});
  EXPECT_EQ(signed_req.path, "/photos/puppy.jpg");
  EXPECT_EQ(signed_req.headers["Authorization"],
            "AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
  EXPECT_EQ(signed_req.headers["Date"], "Tue, 27 Mar 2007 19:36:42 +0000") << "kept as given";
}

TEST_F(Signing, DateComesFromTheClockInAsctimeForm) {
  testing::FakeClock seventh(1341637567);
  auto signed_req = S3Auth::get()->authorize("GET", nullptr, "s3.amazonaws.com", "/", {});
  EXPECT_EQ(signed_req.headers["Date"], "Sat Jul  7 05:06:07 2012");
  EXPECT_EQ(signed_req.headers["Authorization"],
            expected_authorization("GET\n\n\nSat Jul  7 05:06:07 2012\n/"));
}

TEST_F(Signing, ListingsAreSignedWithoutTheirQueryAndSubResourcesWithIt) {
  Bucket& bucket = Bucket::get("Signing-Listing");
  script_.answer(xml_answer(200, "<ListBucketResult/>"));
  script_.answer(xml_answer(200, "<BucketLoggingStatus/>"));
  GET_xml(&bucket, {}, {}, uri::QueryPairs{{"prefix", "a/"}, {"delimiter", "/"}});
  GET_xml(&bucket, {}, {}, std::string("logging"));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].url, "/Signing-Listing/?prefix=a/&delimiter=/");
  const std::string date = sigv2::asctime_date(testing::kTestNow);
  EXPECT_EQ(sent()[0].headers.at("Authorization"),
            expected_authorization("GET\n\n\n" + date + "\n/Signing-Listing/"));
  EXPECT_EQ(sent()[1].headers.at("Authorization"),
            expected_authorization("GET\n\n\n" + date + "\n/Signing-Listing/?logging"));
}

TEST_F(Signing, NewerSignatureMatchesThePublishedGetObjectExample) {
  S3Endpoint endpoint;
  endpoint.signature = SignatureVersion::kV4;
  endpoint.region = "us-east-1";
  S3::Scoped<> settings(false, endpoint, connector());
  testing::FakeClock may_24(1369353600);
  Bucket& bucket = Bucket::get("examplebucket");
  auto signed_req = S3Auth::get()->authorize(
      "GET", &bucket, "examplebucket.s3.amazonaws.com", "/test.txt",
      {{"Range", "bytes=0-9"},
       {"x-amz-content-sha256",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}});
  EXPECT_EQ(signed_req.headers["Authorization"],
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request, SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(signed_req.headers["host"], "examplebucket.s3.amazonaws.com");
  EXPECT_EQ(signed_req.headers["x-amz-date"], "20130524T000000Z");
  EXPECT_FALSE(signed_req.headers.contains("Date"));
  EXPECT_EQ(signed_req.region, "us-east-1");

  // Without a payload hash the signer sends UNSIGNED-PAYLOAD; the query goes out canonical.
  auto listing = S3Auth::get()->authorize("GET", &bucket, "examplebucket.s3.amazonaws.com",
                                          "/?prefix=a+b&delimiter=%2F", {});
  EXPECT_EQ(listing.headers["x-amz-content-sha256"], "UNSIGNED-PAYLOAD");
  EXPECT_EQ(listing.path, "/?delimiter=%2F&prefix=a%20b");
}

using Bodies = S3RequestTest;

TEST_F(Bodies, EmptyPutHasZeroLengthNoDigestAndNoUploadReport) {
  int init_reports = 0;
  report::Report::Registration init("s3.upload.init",
                                    [&](const report::ReportArgs&) { ++init_reports; });
  script_.answer(ok());
  PUT(&Bucket::get("bodies-bucket"), "empty");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].headers.at("content-length"), "0");
  EXPECT_FALSE(sent()[0].headers.contains("content-md5"));
  EXPECT_FALSE(sent()[0].body);
  EXPECT_EQ(init_reports, 0);
}

TEST_F(Bodies, PutSendsLengthDigestAndReportsProgressOnTheS3Channel) {
  std::vector<std::int64_t> init, progress;
  report::Report::Registration on_init("s3.upload.init", [&](const report::ReportArgs& a) {
    init = {report::arg_int(a, 0), report::arg_int(a, 1)};
  });
  report::Report::Registration on_upload(
      "s3.upload", [&](const report::ReportArgs& a) { progress.push_back(report::arg_int(a, 0)); });
  const std::string data(40000, 'x');
  script_.answer(ok());
  PUT(&Bucket::get("bodies-bucket"), "k", data, {{"x-amz-meta-a", "1"}});
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].body, data);
  EXPECT_EQ(sent()[0].headers.at("content-length"), "40000");
  EXPECT_EQ(sent()[0].headers.at("content-md5"), b64_padded(crypto::md5(data)));
  EXPECT_EQ(sent()[0].headers.at("x-amz-meta-a"), "1");
  EXPECT_EQ(init, (std::vector<std::int64_t>{0, 40000}));
  EXPECT_EQ(progress, (std::vector<std::int64_t>{40000}));
  EXPECT_FALSE(report::Report::has("http.upload")) << "the alias ends with the request";
}

// A readable stream that can't seek.
class OneWayStream : public iterstreams::BytesStream {
 public:
  using BytesStream::BytesStream;
  const caps::Capabilities& caps() const override {
    static const caps::Capabilities kCaps({"read"});
    return kCaps;
  }
};

TEST_F(Bodies, PrepareStream) {
  http::Headers headers;
  iterstreams::BytesStream seekable("hello");
  auto body = prepare_stream(&seekable, headers);
  EXPECT_EQ(body.get(), &seekable) << "a seekable stream is sent itself";
  EXPECT_EQ(body->tell(), 0);
  EXPECT_EQ(headers["content-length"], "5");
  EXPECT_EQ(headers["content-md5"], "XUFAKrxLKna5cZ2REBfFkg==");

  OneWayStream one_way("hello");
  body = prepare_stream(&one_way, headers);
  EXPECT_NE(body.get(), &one_way) << "a one-way stream is copied";
  EXPECT_EQ(body->read(), "hello");
  EXPECT_EQ(headers["content-md5"], "XUFAKrxLKna5cZ2REBfFkg==");

  struct WriteOnly : iterstreams::Stream {
    const caps::Capabilities& caps() const override {
      static const caps::Capabilities kCaps({"write"});
      return kCaps;
    }
  } write_only;
  EXPECT_THROW(prepare_stream(&write_only, headers), ValueError);

  http::Headers none;
  EXPECT_FALSE(prepare_stream(Data{}, none));
  EXPECT_EQ(none["content-length"], "0");
}

TEST_F(Bodies, ReducedRedundancyOnlyOnPutAndPost) {
  S3::Scoped<> settings(true, testing::older_signature(), connector());
  for (int i = 0; i < 4; ++i) script_.answer(ok());
  Bucket& bucket = Bucket::get("Bodies-RR");
  PUT(&bucket, "k", std::string("d"));
  do_send("POST", &bucket, "k");
  DO_safe("GET", &bucket, "k");
  DELETE(&bucket, "k");
  ASSERT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent()[0].headers.at("x-amz-storage-class"), "REDUCED_REDUNDANCY");
  EXPECT_EQ(sent()[1].headers.at("x-amz-storage-class"), "REDUCED_REDUNDANCY");
  EXPECT_FALSE(sent()[2].headers.contains("x-amz-storage-class"));
  EXPECT_FALSE(sent()[3].headers.contains("x-amz-storage-class"));
  const std::string date = sigv2::asctime_date(testing::kTestNow);
  EXPECT_EQ(sent()[0].headers.at("Authorization"),
            expected_authorization("PUT\n" + b64_padded(crypto::md5("d")) + "\n\n" + date +
                                   "\nx-amz-storage-class:REDUCED_REDUNDANCY\n/Bodies-RR/k"));
}

// The chosen class goes with what makes an object (a PUT of a key, the start of an upload in
// parts), not with parts, bucket creation or reads; reduced redundancy wins over it.
TEST_F(Bodies, StorageClassOnlyWhereAnObjectIsMade) {
  vesk::context::StateScope scope(vesk::context::State::get()->child());
  storage_class().set("STANDARD_IA");
  S3::Scoped<> settings(false, testing::older_signature(), connector());
  for (int i = 0; i < 6; ++i) script_.answer(ok());
  Bucket& bucket = Bucket::get("Bodies-SC");
  PUT(&bucket, "k", std::string("d"));
  do_send("POST", &bucket, "k", {}, nullptr, std::string("uploads"));
  PUT(&bucket, "k", std::string("d"), {}, std::string("partNumber=1&uploadId=u"));
  do_send("POST", &bucket, "k", {}, nullptr, std::string("uploadId=u"));
  PUT(&bucket, std::nullopt, std::string());
  DO_safe("GET", &bucket, "k");
  ASSERT_EQ(sent().size(), 6u);
  const char* expected[] = {"STANDARD_IA", "STANDARD_IA", nullptr, nullptr, nullptr, nullptr};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (expected[i]) {
      EXPECT_EQ(sent()[i].headers.at("x-amz-storage-class"), expected[i]);
    } else {
      EXPECT_FALSE(sent()[i].headers.contains("x-amz-storage-class"));
    }
  }
  S3::Scoped<> reduced(true, testing::older_signature(), connector());
  script_.answer(ok());
  PUT(&bucket, "k", std::string("d"));
  EXPECT_EQ(sent().back().headers.at("x-amz-storage-class"), "REDUCED_REDUNDANCY");
}

TEST(StorageClasses, NamesAreReadInAnyCaseAndOnlyReadableClassesAreOffered) {
  EXPECT_EQ(parse_storage_class("standard"), "STANDARD");
  EXPECT_EQ(parse_storage_class("Intelligent-Tiering"), "INTELLIGENT_TIERING");
  EXPECT_EQ(parse_storage_class("glacier-ir"), "GLACIER_IR");
  for (const char* refused : {"GLACIER", "DEEP_ARCHIVE", "REDUCED_REDUNDANCY", "", "standard "}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(parse_storage_class(refused), ValueError);
  }
  EXPECT_EQ(storage_classes().size(), 4u);
}

TEST_F(Bodies, DoSafeSpoolsTheWholeAnswerRewound) {
  const std::string big(300000, 'b');  // beyond the memory limit of the spooled stream
  script_.answer(ok(big));
  SpooledResponse answer = DO_safe("GET", &Bucket::get("Bodies-RR"), "big");
  EXPECT_TRUE(answer.response->finished());
  EXPECT_EQ(answer.body->tell(), 0);
  EXPECT_EQ(answer.body->read(), big);
}

}  // namespace
}  // namespace vesk::aws::s3
