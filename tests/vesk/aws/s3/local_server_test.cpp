// End to end against the local S3 server, with both signatures, path style over plain HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/s3_server.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/http/http.h"

namespace vesk::aws::s3 {
namespace {

// Each test runs once per signature version, given by GetParam().
class LocalServer : public testing_support::S3ServerTest,
                    public ::testing::WithParamInterface<SignatureVersion> {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    // A fatal failure in the base SetUp returns from that function but not from this one, so it
    // has to be checked before the server is used.
    if (HasFatalFailure()) return;
    // The services are activated in the fixture's own child state, so they are gone with it and
    // the next test starts without them.
    context::State& state = *scope_.state();
    // The extra key pair: its secret holds "/" and "+".
    AwsCredentials::activate_in(state, server().extra_keys().access_key,
                                server().extra_keys().secret_key);
    S3Auth::activate_in(state);
    S3Endpoint endpoint;
    endpoint.host = server().host();
    endpoint.scheme = "http";
    endpoint.port = server().port();
    // With the bucket in the path, no host name per bucket has to resolve to the local server.
    endpoint.path_style = true;
    endpoint.signature = GetParam();
    S3::activate_in(state, false, endpoint);
  }

  // A bucket name of this test and signature version.
  std::string name(const std::string& what) const {
    // The version is part of the name so that the runs for the two signatures don't meet in one
    // bucket.
    return "brenvik-" + std::string(signature_version_text(GetParam())) + "-" + what;
  }

  static std::string read_all(http::Response& response) {
    std::string body;
    while (auto chunk = response.next_chunk()) body += *chunk;
    return body;
  }

  context::StateScope scope_{context::State::root()->child()};
};

TEST_P(LocalServer, BucketAndObjectRoundTrip) {
  Bucket& bucket = Bucket::create(name("round-trip"), std::nullopt, "eu");
  EXPECT_TRUE(bucket.exists());

  // Reserved characters such as !'()* go out literally with the older signature, which signs
  // the path as sent.
  const std::string key = "dir/a b+c?d/\xc3\xa9.bin!'()*";
  std::string data(70000, '\0');
  // The pattern repeats every 251 bytes, which fits no power of two, so a lost or swapped block
  // would show. For example, i = 36 gives 252 % 251 = 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  bucket.PUT(key, data,
             {{"x-amz-meta-stream-format", "aes+bz2"}, {"x-amz-meta-Compression", "bz2"}});
  bucket.PUT("dir/", std::string());  // an empty body

  // Made from the bucket and key alone. Its size, metadata and tag are checked after the download,
  // which fills them in.
  Object object(bucket, key);
  auto response = object.iter_data();
  EXPECT_EQ(read_all(*response), data);
  EXPECT_EQ(object.size, 70000);
  EXPECT_EQ(object.metadata.at("stream-format"), "aes+bz2");
  // Metadata names lose their "x-amz-meta-" prefix and are lowered: "Compression" was sent and
  // "compression" comes back.
  EXPECT_EQ(object.metadata.at("compression"), "bz2");
  EXPECT_EQ(object.metadata.at("__path__"), key);

  ObjectListing listing = bucket.list_objects("dir/");
  ASSERT_EQ(listing.objects.size(), 2u);
  EXPECT_EQ(listing.objects[0].key(), "dir/");
  EXPECT_EQ(listing.objects[0].size, 0);
  EXPECT_EQ(listing.objects[1].key(), key);
  EXPECT_EQ(listing.objects[1].size, 70000);
  // The download's tag is in quotes, so the 32 characters after the first quote are compared.
  EXPECT_EQ(listing.objects[1].etag, object.etag.value_or("").substr(1, 32))
      << "the listing's tag is the download's without quotes";

  // S3 refuses to delete a bucket that still holds objects, so both must go first.
  object.remove();
  bucket.DELETE("dir/");
  EXPECT_TRUE(bucket.list_objects().objects.empty());
  bucket.remove();
  EXPECT_FALSE(bucket.exists());
}

TEST_P(LocalServer, ListingWithPrefixAndDelimiterAcrossPages) {
  Bucket& bucket = Bucket::create(name("paging"));
  const std::vector<std::string> keys = {"p/a1",  "p/a2", "p/b/x", "p/b/y",
                                         "p/c/z", "p/d",  "p/e",   "q/other"};
  for (const std::string& key : keys) bucket.PUT(key, "body of " + key);

  std::vector<std::string> objects, prefixes;
  std::string marker;
  int pages = 0;
  // Under "p/" there are six entries, the objects a1, a2, d, e and the prefixes b/, c/, so pages
  // of two need at least three rounds. The marker of each page starts the next, and a page without
  // one ends the loop.
  for (;;) {
    ObjectPage page = bucket.list_objects_partial("p/", "/", marker, 2);
    ++pages;
    for (const Object& o : page.objects) objects.push_back(o.key());
    prefixes.insert(prefixes.end(), page.prefixes.begin(), page.prefixes.end());
    if (!page.next_marker) break;
    marker = *page.next_marker;
    ASSERT_LT(pages, 10) << "paging must end";
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"p/a1", "p/a2", "p/d", "p/e"}));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"p/b/", "p/c/"}));
  EXPECT_GE(pages, 3);

  std::vector<std::string> all;
  for (auto it = bucket.iter_objects("p/"); auto object = it.next();) all.push_back(object->key());
  // Without a delimiter the keys below b/ and c/ are listed one by one. The last key, "q/other",
  // lies outside the prefix and is left out, which relies on the list above being in order.
  EXPECT_EQ(all, std::vector<std::string>(keys.begin(), keys.end() - 1));

  // Characters that the newer signature's query encoding must get right.
  EXPECT_TRUE(bucket.list_objects_partial("p!'()* ~", "/").objects.empty());

  for (const std::string& key : keys) bucket.DELETE(key);
  bucket.remove();
}

TEST_P(LocalServer, AccessLogging) {
  Bucket& bucket = Bucket::create(name("logged"));
  Bucket& target = Bucket::get(name("log-target"));
  bucket.set_logging(&target, "pre/");
  EXPECT_TRUE(target.exists()) << "the missing target was created";
  auto [into, prefix] = bucket.get_logging();
  // The target comes back as the shared record of its name, so the addresses can be compared.
  EXPECT_EQ(into, &target);
  EXPECT_EQ(prefix, "pre/");
  bucket.set_logging(nullptr);
  EXPECT_EQ(bucket.get_logging().first, nullptr);
  bucket.remove();
  target.remove();
}

TEST_P(LocalServer, WrongSecretAndUnknownKeyAreToldApart) {
  struct Case {
    const char* id;
    const char* secret;
    const char* code;
  };
  const Case cases[] = {
      {"BRENVIKTESTKEY000001", "not the secret", "SignatureDoesNotMatch"},
      {"NOSUCHKEYID000000000", "whatever", "InvalidAccessKeyId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Replaces the fixture's credentials for this round of the loop.
    AwsCredentials::Scoped<> wrong(c.id, c.secret);
    try {
      Bucket::list_buckets();
      ADD_FAILURE() << "expected " << c.code;
    } catch (const S3ServiceError& e) {
      // Both refusals have status 403, so the code in the error document is what tells them apart.
      EXPECT_EQ(e.title(), c.code);
      EXPECT_EQ(e.status(), 403);
    }
  }
}

// The last argument names each run after its signature version, so a failure shows which one it
// belongs to.
INSTANTIATE_TEST_SUITE_P(BothSignatures, LocalServer,
                         ::testing::Values(SignatureVersion::kV2, SignatureVersion::kV4),
                         [](const auto& info) {
                           return std::string(signature_version_text(info.param));
                         });

}  // namespace
}  // namespace vesk::aws::s3
