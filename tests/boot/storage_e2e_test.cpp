// The storage commands of the built program against the local S3 server: the bucket list, a
// folder listing and restores of files that this test stored compressed and encrypted through
// the bucket's file-system view, as a backup run stores them.
#include <gtest/gtest.h>

#include <filesystem>

#include "appstate/config_fixture.h"
#include "run_program.h"
#include "support/s3_server.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/context/state.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/report/report.h"

namespace boot {
namespace {

namespace s3 = vesk::aws::s3;
using appstate_tests::exists;
using appstate_tests::slurp;
using boot_tests::ProgramResult;

constexpr const char* kBucket = "brenvik-cli-storage";
constexpr const char* kPassword = "encryption pass";

std::string content(size_t size, int seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * seed + i / 7) % 251);
  return text;
}

class StorageCommandsTest : public testing_support::S3ServerTest {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    if (HasFatalFailure()) return;
    vesk::context::State& state = *scope_.state();
    vesk::aws::AwsCredentials::activate_in(state, server().extra_keys().access_key,
                                           server().extra_keys().secret_key);
    s3::S3Auth::activate_in(state);
    vesk::report::Report::activate_in(state);
    endpoint_.host = server().host();
    endpoint_.scheme = "http";
    endpoint_.port = server().port();
    endpoint_.path_style = true;
    endpoint_.signature = vesk::aws::SignatureVersion::kV4;
    s3::S3::activate_in(state, false, endpoint_);
  }

  ProgramResult run(std::vector<std::string> args, std::string input = "") {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"}, {"HOME", dir_ / "home"}};
    ProgramResult result = boot_tests::run_program(run);
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  void configure(const std::string& encryption_key) {
    const std::vector<std::vector<std::string>> plain = {
        {"endpoint", "http://" + server().host() + ":" + std::to_string(server().port())},
        {"path-style", "true"},
        {"signature", "v4"},
        {"id", server().extra_keys().access_key},
        {"bucket", kBucket},
    };
    for (const auto& setting : plain) {
      ProgramResult r = run({"config", "set", setting[0], setting[1]});
      ASSERT_EQ(r.status, 0) << setting[0] << ": " << r.err;
    }
    ProgramResult secret =
        run({"config", "set", "secret"}, server().extra_keys().secret_key + "\n");
    ASSERT_EQ(secret.status, 0) << secret.err;
    ProgramResult key = run({"config", "set", "encryption-key"}, encryption_key + "\n");
    ASSERT_EQ(key.status, 0) << key.err;
  }

  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  vesk::aws::S3Endpoint endpoint_;
  testing_support::TempDir dir_;
};

TEST_F(StorageCommandsTest, ListsAndRestoresWhatABackupStored) {
  s3::Bucket& bucket = s3::Bucket::create(kBucket);
  vesk::aws::s3fs::CodecOptions options;
  options.compress = true;
  options.encrypt = true;
  options.passwd = kPassword;
  auto view = vesk::aws::s3fs::S3Filesystem::create(bucket, options);
  vesk::fs::FileRef(view, "/docs/sub/").mkdir(true);
  const std::string a = content(70000, 3), b = content(1234, 5);
  vesk::iterstreams::BytesStream a_stream(a), b_stream(b);
  view->write_from_stream("/docs/a.txt", a_stream);
  view->write_from_stream("/docs/sub/b.txt", b_stream);

  configure(kPassword);
  ProgramResult buckets = run({"buckets"});
  ASSERT_EQ(buckets.status, 0) << buckets.err;
  EXPECT_NE(buckets.out.find(std::string(kBucket) + "\n"), std::string::npos) << buckets.out;

  ProgramResult listing = run({"ls", "docs"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // Files show the size the store reports (here the stored, compressed size: these files were
  // stored past the file database), folders a "-".
  EXPECT_NE(listing.out.find("  a.txt\n           -  sub/\n"), std::string::npos) << listing.out;

  std::string dest = dir_ / "restored";
  ProgramResult folder = run({"restore", "/docs/", dest});
  ASSERT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(slurp(dest + "/docs/a.txt"), a);
  EXPECT_EQ(slurp(dest + "/docs/sub/b.txt"), b);

  ProgramResult file = run({"restore", "/docs/sub/b.txt", dir_ / "single.txt"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(slurp(dir_ / "single.txt"), b);

  // A wrong encryption password: nobody can be asked (no terminal), the restore fails and leaves
  // no partial file behind.
  configure("not the password");
  ProgramResult wrong = run({"restore", "/docs/a.txt", dir_ / "wrong.txt"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("brenvik: Wrong password"), std::string::npos) << wrong.err;
  EXPECT_FALSE(exists(dir_ / "wrong.txt"));

  ProgramResult missing = run({"ls", "/nothing/here/"});
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace boot
