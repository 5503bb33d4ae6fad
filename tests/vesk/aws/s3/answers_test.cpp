// How answers are classified: retries, error kinds, redirects and learned signing regions.
#include <gtest/gtest.h>

#include "vesk/aws/s3/actions.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"

namespace vesk::aws::s3 {
namespace {

using testing::error_answer;
using testing::FakeResponse;
using testing::S3RequestTest;
using testing::xml_answer;

// A 200 answer with no headers, so it carries no content type. Tests whose answer must be parsed
// as a document use xml_answer instead.
std::unique_ptr<FakeResponse> ok(std::string body = {}) {
  return std::make_unique<FakeResponse>(200, std::move(body));
}

using Retries = S3RequestTest;

// Four scripted failures and one success make five requests in all. The waits come from FakeClock,
// which records them without sleeping, so the test runs at full speed.
TEST_F(Retries, InternalErrorIsRetriedWithDoublingWaitsAndTheBodyRewound) {
  for (int i = 0; i < 4; ++i) script_.answer(error_answer(500, "InternalError"));
  script_.answer(ok("done"));
  SpooledResponse answer = PUT(&Bucket::get("Retries-Bucket"), "k", std::string("payload"));
  EXPECT_EQ(answer.body->read(), "done");
  ASSERT_EQ(sent().size(), 5u);
  // FakeConnection drains a chunked body on each request, so a source that was not rewound would
  // show up here as a missing or shortened payload from the second request on.
  for (const auto& request : sent()) EXPECT_EQ(request.body, "payload");
  // Five requests leave four gaps but give three waits: one repeat goes out without waiting, and
  // the others wait 5, 10 and 20 seconds.
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5, 10, 20}));
}

// A missing bucket is an answer that repeating can't change. One answer is scripted, so a second
// request would run into the empty script and raise AssertionError instead.
TEST_F(Retries, NoSuchBucketIsRaisedAtOnce) {
  script_.answer(error_answer(404, "NoSuchBucket"));
  try {
    DO_safe("GET", &Bucket::get("Retries-Bucket"), "k");
    FAIL() << "expected S3ServiceError";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.title(), "NoSuchBucket");
    EXPECT_EQ(e.status(), 404);
    // error_answer writes the fixed id "RID" into each document it builds, so this shows the id
    // was read from the body and not from a header.
    EXPECT_EQ(e.request_id(), "RID");
  }
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_TRUE(clock_.waits().empty());
}

TEST_F(Retries, NetworkErrorsFromTheConnectionAreRetried) {
  // A failure scripted with fail() is thrown out of request() itself, so the caller has no
  // response to classify, just the exception.
  script_.fail(SocketError("Connection reset by peer"));
  script_.fail(DnsError("Name or service not known"));
  script_.answer(ok("fine"));
  EXPECT_EQ(DO_safe("GET", &Bucket::get("Retries-Bucket"), "k").body->read(), "fine");
  // FakeConnection records a request before it throws, so the two failed attempts count along with
  // the one that succeeded.
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5}));
}

TEST_F(Retries, MalformedXmlOfASuccessIsRaisedNotRetried) {
  // The status is 200 but both elements are left open, so the failure appears in the parser, after
  // the request itself has succeeded. Repeating is left to the caller.
  script_.answer(xml_answer(200, "<ListBucketResult><Contents>"));
  EXPECT_THROW(GET_xml(&Bucket::get("Retries-Bucket")), XMLSyntaxError);
  EXPECT_EQ(sent().size(), 1u);
}

using ErrorKinds = S3RequestTest;

TEST_F(ErrorKinds, AnswersWithoutAReadableDocumentRaiseHttpErrors) {
  struct Case {
    const char* what;
    const char* method;
    std::function<std::unique_ptr<FakeResponse>()> answer;
    bool read;  // whether the body was read to its end (else discarded)
  };
  // The first three cases are settled by the headers or the method, so their bodies are discarded
  // unread. The last one claims to be XML, so it is read through before the parser finds it cut
  // short, and it still ends as an HTTP error instead of a syntax error.
  const Case cases[] = {
      {"no content type", "GET", [] { return std::make_unique<FakeResponse>(404, "<Error/>"); },
       false},
      {"another content type", "GET",
       [] {
         return std::make_unique<FakeResponse>(503, "busy",
                                               http::Headers{{"content-type", "text/html"}});
       },
       false},
      {"a HEAD request", "HEAD", [] { return error_answer(404, "NoSuchKey"); }, false},
      {"a body that is not XML", "GET", [] { return xml_answer(500, "<Error><Code>"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The status and the fate must be taken before the answer is moved into the script, since the
    // response belongs to the request code after that. The fate is shared, so it can still be read
    // once the response is gone.
    auto answer = c.answer();
    const int status = answer->status();
    auto fate = answer->fate();
    script_.answer(std::move(answer));
    try {
      // Each case scripts a single answer, so do_send has to raise on the first one, even for the
      // statuses 500 and 503.
      do_send(c.method, &Bucket::get("Kinds-Bucket"), "k");
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "expected S3HttpError";
    } catch (const S3HttpError& e) {
      EXPECT_EQ(e.title(), vesk::format("HTTP error %d", status));
      EXPECT_EQ(e.status(), status);
    }
    // A body read as far as it goes leaves a reusable connection; any other is closed.
    EXPECT_EQ(fate->read_to_end, c.read);
    EXPECT_EQ(fate->discarded, !c.read);
  }
}

TEST_F(ErrorKinds, ContentTypeParametersStillMakeAnErrorDocument) {
  // The media type has to be compared without its parameters. Comparing the whole header value
  // would turn this into a plain HTTP error and lose the AccessDenied code.
  script_.answer(std::make_unique<FakeResponse>(
      403, "<Error><Code>AccessDenied</Code></Error>",
      http::Headers{{"content-type", "application/xml; charset=utf-8"}}));
  // The inner catch checks the title and rethrows, so that EXPECT_THROW still sees the exception
  // and fails the test if nothing was raised.
  EXPECT_THROW(
      {
        try {
          do_send("GET", &Bucket::get("Kinds-Bucket"), "k");
        } catch (const S3ServiceError& e) {
          EXPECT_EQ(e.title(), "AccessDenied");
          throw;
        }
      },
      S3ServiceError);
}

using Redirects = S3RequestTest;

TEST_F(Redirects, TemporaryRedirectOfAGetIsFollowedAndRemembered) {
  Bucket& bucket = testing::fresh_bucket("redirected-get");
  script_.answer(error_answer(307, "TemporaryRedirect",
                              "<Endpoint>" + bucket.name() + ".s3-eu.amazonaws.com</Endpoint>"));
  script_.answer(ok("object"));
  script_.answer(ok());
  EXPECT_EQ(DO_safe("GET", &bucket, "k").body->read(), "object");
  // The later request is a PUT on purpose: what a GET has learned also serves writes, which would
  // be raised if they were redirected themselves.
  PUT(&bucket, "k2", std::string("x"));
  ASSERT_EQ(sent().size(), 3u);
  const std::string moved = bucket.name() + ".s3-eu.amazonaws.com";
  EXPECT_EQ(sent()[0].host, bucket.name() + ".s3.amazonaws.com");
  EXPECT_EQ(sent()[1].host, moved);
  EXPECT_EQ(sent()[1].url, "/k");
  EXPECT_EQ(sent()[2].host, moved) << "later requests go there";
  EXPECT_EQ(bucket.endpoint(), moved);
}

// A redirected PUT is not sent again by the library, unlike a GET. The new host is stored before
// the error reaches the caller, so the caller's own next attempt can go straight to it.
TEST_F(Redirects, RedirectedPutIsRaisedButTeachesTheEndpoint) {
  Bucket& bucket = testing::fresh_bucket("redirected-put");
  script_.answer(error_answer(301, "PermanentRedirect",
                              "<Endpoint>redirected-put.s3-west.amazonaws.com</Endpoint>"));
  EXPECT_THROW(PUT(&bucket, "k", std::string("x")), S3ServiceError);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(bucket.endpoint(), "redirected-put.s3-west.amazonaws.com");
}

TEST_F(Redirects, EndlessRedirectsEndAfterTheLimit) {
  Bucket& bucket = Bucket::get("redirect-loop");
  // The loop runs once more than kMaxReissues: one answer for the first request and one for each
  // reissue. With a limit of 3 that would be four answers and four requests, the last answer being
  // the one raised.
  for (int i = 0; i <= kMaxReissues; ++i) {
    script_.answer(error_answer(307, "TemporaryRedirect",
                                "<Endpoint>redirect-loop.s3.amazonaws.com</Endpoint>"));
  }
  EXPECT_THROW(do_send("GET", &bucket, "k"), S3ServiceError);
  EXPECT_EQ(sent().size(), static_cast<size_t>(kMaxReissues + 1));
}

TEST_F(Redirects, UnusableOrPointlessRedirectsAreRaisedAtOnce) {
  struct Case {
    const char* what;
    const char* bucket;
    const char* extra;
  };
  // The character references in the third case decode to CR and LF, which would end a header line
  // early if the text were used as a host. The last bucket has upper case letters, so it is
  // addressed by path and an Endpoint gives it nowhere else to go.
  const Case cases[] = {
      {"no Endpoint", "redirect-bad-1", ""},
      {"Endpoint that is not a host name", "redirect-bad-2",
       "<Endpoint>evil.example/path</Endpoint>"},
      {"Endpoint with a line break", "redirect-bad-3",
       "<Endpoint>a.example&#13;&#10;X: y</Endpoint>"},
      {"path-style name that can't be a host name: it has no other place", "Redirect-Path",
       "<Endpoint>elsewhere.example</Endpoint>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script is shared by all cases, so the record is emptied to make the count below that of
    // this case alone.
    script_.sent.clear();
    script_.answer(error_answer(307, "TemporaryRedirect", c.extra));
    EXPECT_THROW(do_send("GET", &Bucket::get(c.bucket), "k"), S3ServiceError);
    EXPECT_EQ(sent().size(), 1u);
  }
  EXPECT_EQ(Bucket::get("redirect-bad-2").endpoint(), "redirect-bad-2.s3.amazonaws.com")
      << "an unusable Endpoint is not stored";
}

// A dotted name goes path style over TLS. Outside the default region the service redirects it;
// its requests follow, still path style, to the host of its region, which it keeps.
TEST_F(Redirects, DottedBucketFollowsToItsRegionalHostStillPathStyle) {
  struct Case {
    const char* what;
    std::string extra;  // elements of the error document; "{b}" stands for the bucket's name
    http::Headers headers;
    const char* host;
  };
  // The expected host comes about in different ways. An Endpoint of the form
  // bucket.s3.eu-west-1.amazonaws.com loses its bucket part, a regional Endpoint is taken as it
  // stands, and a bare region such as ap-south-1 is put between "s3." and ".amazonaws.com".
  const Case cases[] = {
      {"Endpoint naming the bucket's own host",
       "<Endpoint>{b}.s3.eu-west-1.amazonaws.com</Endpoint>",
       {{"x-amz-bucket-region", "eu-west-1"}},
       "s3.eu-west-1.amazonaws.com"},
      {"Endpoint naming the regional host",
       "<Endpoint>s3-eu-west-2.amazonaws.com</Endpoint>",
       {},
       "s3-eu-west-2.amazonaws.com"},
      {"region header alone",
       "",
       {{"x-amz-bucket-region", "ap-south-1"}},
       "s3.ap-south-1.amazonaws.com"},
      {"Region element alone",
       "<Region>eu-central-1</Region>",
       {},
       "s3.eu-central-1.amazonaws.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.sent.clear();
    // Each case needs a bucket that has learned nothing yet, or its first request would already go
    // to the host found by the case before.
    Bucket& bucket = testing::fresh_bucket("my.backups");
    std::string extra = c.extra;
    // The bucket's name is filled in at run time. The 3 is the length of "{b}", and no case holds
    // it more than once.
    if (size_t at = extra.find("{b}"); at != std::string::npos) extra.replace(at, 3, bucket.name());
    script_.answer(error_answer(301, "PermanentRedirect", extra, c.headers));
    script_.answer(ok("object"));
    script_.answer(ok());
    EXPECT_EQ(DO_safe("GET", &bucket, "k").body->read(), "object");
    PUT(&bucket, "k2", std::string("x"));
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].host, "s3.amazonaws.com");
    EXPECT_EQ(sent()[1].host, c.host);
    // The bucket stays in the path. For a bucket with a host of its own, the same key is requested
    // as plain "/k".
    EXPECT_EQ(sent()[1].url, "/" + bucket.name() + "/k");
    EXPECT_EQ(sent()[2].host, c.host) << "later requests go there";
    EXPECT_EQ(sent()[2].url, "/" + bucket.name() + "/k2");
    EXPECT_FALSE(bucket.endpoint()) << "it never gets a host of its own";
  }
}

TEST_F(Redirects, DottedBucketRedirectsWithoutAUsableHostAreRaised) {
  struct Case {
    const char* what;
    std::string extra;
    http::Headers headers;
  };
  // In the second case the region header would be enough by itself, yet the unusable Endpoint
  // beside it still makes the redirect an error.
  const Case cases[] = {
      {"nothing named", "", {}},
      {"Endpoint that is not a host name",
       "<Endpoint>evil.example/path</Endpoint>",
       {{"x-amz-bucket-region", "eu-west-1"}}},
      {"region that is not a region name", "<Region>eu west</Region>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.sent.clear();
    Bucket& bucket = testing::fresh_bucket("raised.dotted");
    script_.answer(error_answer(301, "PermanentRedirect", c.extra, c.headers));
    EXPECT_THROW(DO_safe("GET", &bucket, "k"), S3ServiceError);
    EXPECT_EQ(sent().size(), 1u);
  }
  // Another service's regions have no host that can be told from their names.
  S3Endpoint other = testing::older_signature();
  other.host = "storage.example.net";
  // These settings replace the fixture's until the end of the test. The region header that was
  // enough to find a host under amazonaws.com is refused here, because the service host is another
  // one.
  S3::Scoped<> settings(false, other, connector());
  script_.sent.clear();
  script_.answer(
      error_answer(301, "PermanentRedirect", "", {{"x-amz-bucket-region", "eu-west-1"}}));
  EXPECT_THROW(DO_safe("GET", &testing::fresh_bucket("other.service"), "k"), S3ServiceError);
  EXPECT_EQ(sent().size(), 1u);
}

// Runs the fixture with the newer signature and leaves the region unset, which is what allows a
// region to be learned from an answer.
class Regions : public S3RequestTest {
 protected:
  // Static because the constructor calls it to build the argument of the base class, before this
  // object exists.
  static S3Endpoint newer_signature() {
    S3Endpoint endpoint;
    endpoint.signature = SignatureVersion::kV4;
    return endpoint;
  }
  Regions() : S3RequestTest(newer_signature()) {}

  // Cuts the credential scope out of the Authorization header: from after the first "/" to the
  // first comma. "Credential=KEY/20070327/us-east-1/s3/aws4_request, ..." gives
  // "20070327/us-east-1/s3/aws4_request". It relies on an access key without a "/".
  static std::string scope_of(const testing::SentRequest& request) {
    const std::string& auth = request.headers.at("Authorization");
    const size_t start = auth.find('/') + 1;
    return auth.substr(start, auth.find(',') - start);
  }
};

TEST_F(Regions, RegionNamedByTheServiceIsLearnedAndTheRequestRepeated) {
  Bucket& bucket = testing::fresh_bucket("region-learning");
  script_.answer(error_answer(400, "AuthorizationHeaderMalformed", "<Region>eu-west-1</Region>"));
  script_.answer(ok());
  script_.answer(ok());
  // This PUT is repeated, unlike a redirected one: the service refused the signature, and the
  // repeat differs from it in the region signed for.
  PUT(&bucket, "k", std::string("body"));
  DO_safe("GET", &bucket, "k");
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(scope_of(sent()[0]), "20070327/us-east-1/s3/aws4_request");
  EXPECT_EQ(scope_of(sent()[1]), "20070327/eu-west-1/s3/aws4_request");
  EXPECT_EQ(sent()[1].body, "body") << "the body is sent again from its start";
  EXPECT_EQ(scope_of(sent()[2]), "20070327/eu-west-1/s3/aws4_request") << "and remembered";
}

TEST_F(Regions, RegionHeaderOfAnAnswerWithoutBucketIsLearnedForTheHost) {
  script_.answer(
      error_answer(301, "PermanentRedirect", "", {{"x-amz-bucket-region", "ap-south-1"}}));
  script_.answer(xml_answer(200, "<ListAllMyBucketsResult/>"));
  // Without a bucket there is no record to keep the region on, so it is kept for the service host.
  GET_xml();
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(scope_of(sent()[1]), "20070327/ap-south-1/s3/aws4_request");
}

TEST_F(Regions, DottedBucketOutsideTheDefaultRegionIsSignedForItAtItsRegionalHost) {
  Bucket& bucket = testing::fresh_bucket("region.dotted");
  script_.answer(
      error_answer(301, "PermanentRedirect",
                   "<Endpoint>" + bucket.name() + ".s3.eu-west-1.amazonaws.com</Endpoint>",
                   {{"x-amz-bucket-region", "eu-west-1"}}));
  script_.answer(ok());
  DO_safe("GET", &bucket, "k");
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(scope_of(sent()[0]), "20070327/us-east-1/s3/aws4_request");
  EXPECT_EQ(sent()[1].host, "s3.eu-west-1.amazonaws.com");
  // The signature covers the host header, so the repeat must be signed with the new host and not
  // just sent to it.
  EXPECT_EQ(sent()[1].headers.at("host"), "s3.eu-west-1.amazonaws.com") << "signed for it";
  EXPECT_EQ(sent()[1].url, "/" + bucket.name() + "/k");
  EXPECT_EQ(scope_of(sent()[1]), "20070327/eu-west-1/s3/aws4_request");
}

TEST_F(Regions, AConfiguredRegionIsNeverOverridden) {
  S3Endpoint fixed = newer_signature();
  // This is the same region the unconfigured tests start from. Setting it explicitly is what stops
  // the learning, so the service's hint ends in an error after one request.
  fixed.region = "us-east-1";
  S3::Scoped<> settings(false, fixed, connector());
  script_.answer(error_answer(400, "AuthorizationHeaderMalformed", "<Region>eu-west-1</Region>"));
  EXPECT_THROW(DO_safe("GET", &Bucket::get("region-fixed"), "k"), S3ServiceError);
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace vesk::aws::s3

namespace vesk::aws::s3 {
namespace {

TEST(NoCredentials, RequestsFailWithTheMissingServiceErrorAndAreNotRetried) {
  // The test builds its own child state in place of the fixture, so that S3 is active in it while
  // no credentials are.
  context::StateScope scope(context::State::root()->child());
  testing::FakeClock clock(testing::kTestNow);
  testing::Script script;
  S3::activate(false, S3Endpoint{}, [&script](const std::string& host) {
    return std::make_shared<testing::FakeConnection>(script, host);
  });
  try {
    DO_safe("GET", &Bucket::get("no-credentials"), "k");
    FAIL() << "expected RuntimeError";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "AwsCredentials service doesn't have a default instance");
  }
  // The failure comes before anything is sent: the script has no answers, and no request reached
  // the fake connection.
  EXPECT_TRUE(script.sent.empty());
  EXPECT_TRUE(clock.waits().empty());
}

}  // namespace
}  // namespace vesk::aws::s3
