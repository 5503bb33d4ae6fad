// The application's configuration: what applying the settings activates, and the target file
// system it builds.
#include "appstate/appstate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "appstate/upload_states.h"
#include "appstate/values.h"
#include "config_fixture.h"
#include "filedb/hashing_mw.h"
#include "planning/plan.h"
#include "vesk/app/app.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/multipart_upload.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/errors.h"
#include "vesk/fs/mw/cache.h"
#include "vesk/http/bandwidth.h"
#include "vesk/passwords/passwords.h"

namespace appstate {
namespace {

using nlohmann::json;

using MyConfigTest = appstate_tests::MyConfigTestBase;

// Checks one replace() from the outside: the expectations read the services through their own
// get(), not through the configuration object.
TEST_F(MyConfigTest, ApplyingActivatesKeysServiceSettingsAndPasswords) {
  json data = default_config();
  data["s3_cred"] = {{"id", "AKID"}, {"secret", "the secret"}};
  data["rrs"] = true;
  data["password"] = "app";
  // With a null encryption key, the store is expected to hold just two passwords, the secret key
  // first and the application password after it.
  data["encryption_key"] = nullptr;
  data["s3_endpoint"] = endpoint_to_json(
      {"localhost", "http", 4569, true, vesk::aws::SignatureVersion::kV4, "eu-west-1"});
  data["multipart_threshold"] = 10 * 1024 * 1024;
  config_->replace(data);

  EXPECT_EQ(vesk::aws::AwsCredentials::get()->id(), "AKID");
  auto s3 = vesk::aws::s3::S3::get();
  EXPECT_TRUE(s3->reduced_redundancy());
  EXPECT_EQ(s3->endpoint().host, "localhost");
  EXPECT_EQ(s3->endpoint().port, 4569);
  EXPECT_TRUE(s3->endpoint().path_style);
  EXPECT_EQ(s3->endpoint().signature, vesk::aws::SignatureVersion::kV4);
  EXPECT_EQ(s3->endpoint().region, "eu-west-1");
  EXPECT_EQ(vesk::passwords::Passwords::get()->known(),
            (std::vector<std::string>{"the secret", "app"}));
  EXPECT_FALSE(target().get()) << "no bucket, no target";
  EXPECT_EQ(vesk::aws::s3fs::MultipartSettings::get()->threshold(), 10 * 1024 * 1024);
  // The cast tells the folder-backed store from another kind of UploadStates. ASSERT is needed
  // because the next line dereferences the result.
  auto states = std::dynamic_pointer_cast<FileUploadStates>(vesk::aws::s3fs::UploadStates::get());
  ASSERT_TRUE(states) << "unfinished uploads are recorded in the settings folder";
  EXPECT_EQ(states->folder(), vesk::app::App::get()->config_dir() + "/uploads");

  // A member that is gone must bring back the default of 64 MiB rather than leave the 10 MiB
  // applied before.
  data.erase("multipart_threshold");
  config_->replace(data);
  EXPECT_EQ(vesk::aws::s3fs::MultipartSettings::get()->threshold(), 64 * 1024 * 1024)
      << "the default";
}

// Walks the stack from the outside in: the cache, then the hashing layer that owns the file
// database, then the S3 view with its bucket and codec options.
TEST_F(MyConfigTest, ABucketBuildsTheTargetStackOverItsFileDatabaseFolder) {
  json data = default_config();
  data["bucket"] = "my-backups";
  data["compress"] = false;
  data["encryption_key"] = "enc";
  config_->replace(data);
  filedb::TargetStack stack = target().get();
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack.fs->inner(), stack.hashing) << "the cache over the hashing layer";
  EXPECT_EQ(stack.hashing->filedb()->name(), "S3:my-backups");
  auto view = std::dynamic_pointer_cast<vesk::aws::s3fs::S3Filesystem>(stack.hashing->inner());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->bucket().name(), "my-backups");
  EXPECT_FALSE(view->codec_options().compress);
  EXPECT_EQ(view->codec_options().passwd, "enc");

  // Holds on to the state before the second replace(), so that get_in() can still ask it for its
  // target. The data is the same both times, so a differing pointer shows that the stack was built
  // anew and not reused.
  vesk::context::State::Ptr first = vesk::context::State::get();
  config_->replace(data);
  EXPECT_NE(target().get().fs, target().get_in(*first).fs) << "each application builds its own";
}

// The file database keeps what one bucket of one service holds: the same bucket name at another
// service must not find those records, or its files would be taken as stored there already.
TEST(FiledbKeyTest, TheProvidersServiceKeepsTheOldKeyOtherServicesAddTheirAddress) {
  using vesk::aws::S3Endpoint;
  // Leaving out `port` leaves it unset in the endpoint; the expected keys then show 443 for https.
  auto at = [](const char* host, const char* scheme = "https", std::optional<int> port = {}) {
    S3Endpoint endpoint;
    endpoint.host = host;
    endpoint.scheme = scheme;
    endpoint.port = port;
    return endpoint;
  };
  struct Case {
    std::optional<S3Endpoint> endpoint;
    const char* key;
  };
  // The rows with no endpoint and with a regional amazonaws.com host share the plain key. Two
  // ports on one host count as two services. The last host merely begins with the provider's
  // domain, so a match anywhere in the name would wrongly give it the plain key.
  const Case cases[] = {
      {std::nullopt, "S3:my-backups"},
      {at("s3.eu-central-1.amazonaws.com"), "S3:my-backups"},
      {at("127.0.0.1", "http", 9000), "S3:my-backups@127.0.0.1:9000"},
      {at("127.0.0.1", "http", 9001), "S3:my-backups@127.0.0.1:9001"},
      {at("storage.example.com"), "S3:my-backups@storage.example.com:443"},
      {at("amazonaws.com.example.org"), "S3:my-backups@amazonaws.com.example.org:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    json data = default_config();
    data["bucket"] = "my-backups";
    // Without an endpoint the member stays as default_config() has it.
    if (c.endpoint) data["s3_endpoint"] = endpoint_to_json(*c.endpoint);
    EXPECT_EQ(Settings::parse(data).filedb_key(), c.key);
  }
  EXPECT_THROW(Settings::parse(default_config()).filedb_key(), vesk::ValueError) << "no bucket";
}

TEST_F(MyConfigTest, InvalidSettingsAreRefusedWithTheMemberNamed) {
  struct Case {
    const char* member;
    json value;
  };
  // Covers wrong types as well as values out of range: port 70000 is above 65535, "4" is not
  // converted to a number, 1024 is an integer but too small a threshold, and 5.5e6 is refused as a
  // floating-point value although it is whole.
  const Case cases[] = {
      {"s3_cred", "not an object"},
      {"rrs", "yes"},
      {"s3_endpoint", {{"scheme", "ftp"}}},
      {"s3_endpoint", {{"port", 70000}}},
      {"password", 12},
      {"transfers", 0},
      {"transfers", 2.5},
      {"transfers", "4"},
      {"bandwidth_limit", -1},
      {"multipart_threshold", "64M"},
      {"multipart_threshold", 1024},
      {"multipart_threshold", 5.5e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // Starts from fresh defaults each time, so the member under test is the only one that can
    // cause the exception.
    json data = default_config();
    data[c.member] = c.value;
    EXPECT_THROW(config_->replace(data), vesk::ValueError);
  }
}

// The transfer settings reach the state that transfers run in.
TEST_F(MyConfigTest, TransferSettingsAreActive) {
  json data = default_config();
  EXPECT_EQ(Settings::parse(data).transfers, planning::kDefaultTransfers);
  data["transfers"] = 7;
  data["bandwidth_limit"] = 300;
  config_->replace(data);
  EXPECT_EQ(planning::transfers_setting().get(), 7);
  // The setting counts in units of 1024 bytes and the active limit in bytes: 300 becomes 307200.
  EXPECT_EQ(vesk::http::bandwidth_limit_setting().get(), 300 * 1024);
}

// Job mode holds no application password it doesn't need: neither the configured data nor the
// password store keep it, and the data can't be saved (the file keeps its password), also after
// an edit that made it saveable (the import of an earlier version's jobs does that).
TEST_F(MyConfigTest, JobModeDropsTheApplicationPasswordUnlessItEncrypts) {
  using vesk::passwords::Passwords;
  // `immutable` is the flag put into the data before the drop; `dropped` is both the expected
  // answer of drop_app_password and whether the password is gone afterwards.
  struct Case {
    const char* name;
    bool encrypt;
    json encryption_key;
    std::string secret;
    bool immutable;
    bool dropped;
    bool store_keeps;  // the text stays in the store as another password
  };
  // The order of the rows matters: passwords are numbered as the loop runs, so the fifth is
  // "app-5" and equals that row's secret key. It is dropped as the application password, yet its
  // text stays known as the secret. In the fourth row the encryption key is null, so the
  // application password is what encrypts and has to stay.
  const Case cases[] = {
      {"an encryption password is set", true, "enc-1", "secret-1", true, true, false},
      {"no encryption", false, nullptr, "secret-2", true, true, false},
      {"saveable after an import", true, "enc-3", "secret-3", false, true, false},
      {"the password encrypts", true, nullptr, "secret-4", true, false, true},
      {"the same text is the secret key", true, "enc-5", "app-5", true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A different text per row, so a password left over from an earlier row can't be counted as
    // this one's.
    const std::string password = "app-" + std::to_string(++n);
    json data = default_config();
    data["password"] = password;
    data["encrypt"] = c.encrypt;
    data["encryption_key"] = c.encryption_key;
    data["s3_cred"] = {{"id", "AKID"}, {"secret", c.secret}};
    data["__immutable__"] = c.immutable;
    config_->replace(data);
    // Makes sure the password was there to begin with; otherwise the checks for its absence would
    // prove nothing.
    ASSERT_EQ(config_->settings()->password, password);

    EXPECT_EQ(drop_app_password(*config_), c.dropped);
    EXPECT_EQ(config_->settings()->password.has_value(), !c.dropped);
    EXPECT_EQ((*config_)["password"].is_null(), c.dropped);
    const std::vector<std::string> known = Passwords::get()->known();
    // Counts entries instead of testing presence, so a text that is both password and secret key
    // must be listed exactly once.
    EXPECT_EQ(std::count(known.begin(), known.end(), password), c.store_keeps ? 1 : 0);
    // Holds for every row, including the one whose data said false before the call and the one
    // that keeps its password.
    EXPECT_TRUE(config_->immutable());
    EXPECT_THROW(config_->save(), vesk::RuntimeError);
    EXPECT_EQ((*config_)["s3_cred"]["secret"], c.secret) << "the rest stays";
  }
}

// Settings written before the newer signature became the default name the version they were
// made with only when the endpoint was changed: one that names it keeps it.
TEST(EndpointSettingsTest, SignatureVersionNamedOrTheNewerOne) {
  using vesk::aws::SignatureVersion;
  // `data` goes to s3_endpoint() as it is, without the defaults merged in, so absent, null and
  // partial endpoints are all met directly.
  struct Case {
    const char* what;
    json data;
    SignatureVersion expected;
  };
  const Case cases[] = {
      {"no endpoint member", json::object(), SignatureVersion::kV4},
      {"a null endpoint", {{"s3_endpoint", nullptr}}, SignatureVersion::kV4},
      {"an endpoint without a version",
       {{"s3_endpoint", {{"host", "h.example"}}}},
       SignatureVersion::kV4},
      {"v2 named",
       {{"s3_endpoint", {{"host", "h.example"}, {"signature", "v2"}}}},
       SignatureVersion::kV2},
      {"v4 named", {{"s3_endpoint", {{"signature", "v4"}}}}, SignatureVersion::kV4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s3_endpoint(c.data).signature, c.expected);
  }
}

// The order is encryption key, application password, secret access key; null and "" are both
// passed over.
TEST(CodecOptionsTest, EncryptionTakesTheFirstNonEmptyPassword) {
  struct Case {
    bool encrypt;
    json encryption_key, password, secret;
    std::optional<std::string> expected;
  };
  // In the second row "" is skipped and "app" wins. In the fourth nothing is left, so there is no
  // password although `encrypt` stays true. In the last, encryption is off and the three passwords
  // set are ignored.
  const Case cases[] = {
      {true, "enc", "app", "sec", "enc"},     {true, "", "app", "sec", "app"},
      {true, nullptr, nullptr, "sec", "sec"},  // the secret access key as the last choice
      {true, nullptr, "", "", std::nullopt},  {false, "enc", "app", "sec", std::nullopt},
  };
  for (const auto& c : cases) {
    json data = default_config();
    data["encrypt"] = c.encrypt;
    data["encryption_key"] = c.encryption_key;
    data["password"] = c.password;
    // operator[] makes an object of a null or absent member, so this needs no credentials in the
    // defaults.
    data["s3_cred"]["secret"] = c.secret;
    // The rows have no name, so the whole input is shown on a failure.
    SCOPED_TRACE(data.dump());
    vesk::aws::s3fs::CodecOptions options = Settings::parse(data).codec_options();
    EXPECT_EQ(options.encrypt, c.encrypt);
    EXPECT_TRUE(options.compress);
    EXPECT_EQ(options.passwd, c.expected);
  }
}

}  // namespace
}  // namespace appstate
