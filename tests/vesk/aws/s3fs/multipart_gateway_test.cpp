// Multipart uploads against the production-grade gateway, which lists uploads and parts and
// holds parts to the service's 5 MiB minimum: the requests themselves, a round trip, and an
// interrupted upload that goes on from the service's listing alone or from its record, or is
// dropped when the file changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "multipart_test_support.h"
#include "support/rgw_server.h"
#include "support/temp_dir.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/multipart.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/multipart_upload.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/crypto/hash.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/iterstreams/file_stream.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3fs {
namespace {

using testing::MemoryStates;
using testing::noise;
using testing::PartTraffic;

// The smallest size allowed for a part that isn't the last, which keeps files of several parts as
// small as possible.
constexpr std::int64_t kPart = s3::kMinPartSize;

// Runs the tests of the suite against one gateway process, started once. Every test gets its own
// context state and temporary folder, and the buckets it creates have names of their own.
class MultipartGateway : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A failed start is kept as text instead of thrown, so that SetUp can report the reason in
    // each test.
    try {
      gateway() = std::make_unique<testing_support::RgwServer>();
    } catch (const std::exception& e) {
      start_error() = e.what();
    }
  }
  static void TearDownTestSuite() { gateway().reset(); }

 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // missing gateway.
    if (!gateway()) FAIL() << start_error();
    context::State& state = *scope_.state();
    AwsCredentials::activate_in(state, gateway()->keys().access_key, gateway()->keys().secret_key);
    s3::S3Auth::activate_in(state);
    report::Report::activate_in(state);
    S3Endpoint endpoint;
    endpoint.host = gateway()->host();
    endpoint.scheme = "http";
    endpoint.port = gateway()->port();
    // With path style the bucket name goes into the URL path, so the local host needs no DNS name
    // for each bucket.
    endpoint.path_style = true;
    s3::S3::activate_in(state, false, endpoint);
    MultipartSettings::activate_in(state, kPart, kPart);
  }

  // The server is held in a function-local static, created at first use and shared by the whole
  // suite. It stays empty when the start failed.
  static std::unique_ptr<testing_support::RgwServer>& gateway() {
    static std::unique_ptr<testing_support::RgwServer> server;
    return server;
  }
  static std::string& start_error() {
    static std::string error;
    return error;
  }

  s3::Bucket& bucket(const std::string& what) {
    // The counter is shared by all tests, because buckets are not deleted and stay in the common
    // gateway.
    static int counter = 0;
    s3::Bucket& b = s3::Bucket::get("mp-" + what + "-" + std::to_string(++counter));
    b.do_create();
    return b;
  }

  std::string write_local(const std::string& name, const std::string& content) {
    const std::string path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned. An existing file is replaced, which tests use to change
    // a file between uploads.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Tests that interrupt an upload and go on with it come through here, since they need a file on
  // disk that a later attempt can open again. Uploads meant to run through use a BytesStream.
  static void upload_file(S3Filesystem& view, const std::string& key, const std::string& path) {
    auto stream = iterstreams::FileStream::open(path, platform::OpenOptions{});
    view.upload(key, *stream);
  }

  // Reads through the view rather than fetching the raw object, so encrypted objects come back as
  // content that can be compared with the local data.
  static std::string download(const std::shared_ptr<S3Filesystem>& view, const std::string& key) {
    return view->file_from_object(s3::Object(view->bucket(), key))->open_read()->read();
  }

  context::StateScope scope_{context::State::root()->child()};
  testing_support::TempDir dir_;
};

TEST_F(MultipartGateway, UploadsAndPartsAreListedUntilAborted) {
  s3::Bucket& b = bucket("listing");
  const std::string id = s3::initiate_multipart(b, "dir/big", {{"x-amz-meta-k", "v"}});
  const std::string first = noise(kPart, 1), second = noise(1000, 2);
  auto body1 = tempf::mem_file(tempf::kDefaultMemLimit, first);
  auto body2 = tempf::mem_file(tempf::kDefaultMemLimit, second);
  const s3::UploadedPart part1 = s3::upload_part(b, "dir/big", id, 1, *body1);
  const s3::UploadedPart part2 = s3::upload_part(b, "dir/big", id, 2, *body2);
  EXPECT_EQ(part1.etag, crypto::to_hex(crypto::md5(first))) << "the tag is the part's MD5";

  std::vector<s3::PendingMultipart> uploads = s3::list_multipart_uploads(b, "dir/");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].key, "dir/big");
  EXPECT_EQ(uploads[0].upload_id, id);
  EXPECT_TRUE(s3::list_multipart_uploads(b, "other/").empty());
  // The listing must give the parts in order and with the same tags that upload_part returned, as
  // going on with an upload relies on it.
  EXPECT_EQ(s3::list_parts(b, "dir/big", id), (std::vector<s3::UploadedPart>{part1, part2}));

  s3::abort_multipart(b, "dir/big", id);
  EXPECT_TRUE(s3::list_multipart_uploads(b, "dir/").empty());
  try {
    s3::list_parts(b, "dir/big", id);
    ADD_FAILURE() << "listed";
  } catch (const S3Error& e) {
    // The error for an aborted upload must be recognisable as such, so that a caller can tell it
    // from other failures.
    EXPECT_TRUE(s3::upload_is_gone(e)) << e.title();
  }
}

TEST_F(MultipartGateway, TooSmallAPartFailsTheCompletion) {
  s3::Bucket& b = bucket("small");
  const std::string id = s3::initiate_multipart(b, "k");
  auto body = tempf::mem_file(tempf::kDefaultMemLimit, std::string(1000, 'x'));
  const s3::UploadedPart p1 = s3::upload_part(b, "k", id, 1, *body);
  // The first upload has read the body to its end, so it is rewound to send the same 1000 bytes
  // again.
  body->seek(0);
  const s3::UploadedPart p2 = s3::upload_part(b, "k", id, 2, *body);
  // Only the last part may be below the minimum, and part 1 is too small. The service accepts both
  // uploads and refuses when they are to be joined.
  EXPECT_THROW(s3::complete_multipart(b, "k", id, {p1, p2}), S3Error);
  // The refused completion leaves the upload open, so it has to be dropped explicitly.
  s3::abort_multipart(b, "k", id);
}

TEST_F(MultipartGateway, AnEncryptedFileRoundTripsAndLeavesNoUpload) {
  s3::Bucket& b = bucket("round-trip");
  auto view = S3Filesystem::create(b, {true, true, std::string("gateway secret")});
  const std::string content = noise(2 * kPart + 1234, 3);
  iterstreams::BytesStream stream(content);
  view->upload("big", stream);
  EXPECT_EQ(download(view, "big"), content);
  EXPECT_TRUE(s3::list_multipart_uploads(b, "").empty());
}

TEST_F(MultipartGateway, WithoutARecordTheListedUploadGoesOn) {
  // The default record keeper keeps nothing: only the service's listing tells.
  s3::Bucket& b = bucket("listed");
  auto view = S3Filesystem::create(b, {true, false, std::nullopt});
  const std::string content = noise(2 * kPart + 4321, 4);
  const std::string path = write_local("listed", content);
  {
    // The limit lies 100 bytes into the second part: part 1 is complete at the service when the
    // upload is cancelled, and part 2 is not.
    PartTraffic cancel(kPart + 100);
    EXPECT_THROW(upload_file(*view, "big", path), ProcessCancelled);
  }
  ASSERT_EQ(s3::list_multipart_uploads(b, "big").size(), 1u);

  PartTraffic traffic;
  upload_file(*view, "big", path);
  s3::Object object(b, "big");
  // The object is read to its end before its size is used. The stored size counts here, not that
  // of the content, because the traffic consists of stored bytes.
  object.iter_data()->discard();
  ASSERT_TRUE(object.size);
  EXPECT_EQ(traffic.sent(), *object.size - kPart) << "every part but the first";
  EXPECT_EQ(download(view, "big"), content);
  EXPECT_TRUE(s3::list_multipart_uploads(b, "").empty());
}

TEST_F(MultipartGateway, ARecordedUploadGoesOnAndAChangedFileDropsIt) {
  s3::Bucket& b = bucket("recorded");
  auto states = UploadStates::activate_in<MemoryStates>(*scope_.state());
  auto view = S3Filesystem::create(b, {true, true, std::string("gateway secret")});
  const std::string path = write_local("recorded", noise(2 * kPart + 99, 5));
  {
    PartTraffic cancel(kPart + 100);
    EXPECT_THROW(upload_file(*view, "big", path), ProcessCancelled);
  }
  // The record lost the part: the service's list of parts is what counts.
  std::optional<PendingUpload> record =
      states->load({s3::S3::get()->service_host(), b.name(), "big"});
  ASSERT_TRUE(record);
  ASSERT_EQ(record->parts.size(), 1u);
  // The upload id stays in the record, so the upload can still be found, but what has been sent
  // must now come from the service.
  record->parts.clear();
  states->save(*record);
  {
    PartTraffic traffic(kPart + 100);  // cancels after the second part this time
    EXPECT_THROW(upload_file(*view, "big", path), ProcessCancelled);
    EXPECT_LT(traffic.sent(), 2 * kPart) << "part 1 was not sent again";
  }
  // Both parts are listed under the id from the first run, so the second run went on with that
  // upload instead of starting another.
  ASSERT_EQ(s3::list_parts(b, "big", record->upload_id).size(), 2u);

  // The new content has the same length as the old, so the size alone can't give the change away.
  const std::string changed = noise(2 * kPart + 99, 6);
  write_local("recorded", changed);
  PartTraffic traffic;
  upload_file(*view, "big", path);
  EXPECT_GE(traffic.sent(), 2 * kPart) << "every part of the new content";
  EXPECT_EQ(download(view, "big"), changed);
  EXPECT_TRUE(s3::list_multipart_uploads(b, "").empty()) << "the stale upload was dropped";
  // Neither the finished upload nor the dropped one may leave a record behind.
  EXPECT_EQ(states->size(), 0u);
}

// The first upload of a new view (the next run) gives up the uploads whose files changed or went
// away, at the service and in the records; the one whose file is as it was stays to go on.
TEST_F(MultipartGateway, UploadsWhoseFilesChangedOrWentAwayAreDroppedByTheNextRun) {
  s3::Bucket& b = bucket("stale");
  auto states = UploadStates::activate_in<MemoryStates>(*scope_.state());
  std::map<std::string, std::string> paths;
  {
    // This view lives only inside the block. The one created later stands for the next run and has
    // not uploaded anything yet.
    auto view = S3Filesystem::create(b, {});
    unsigned seed = 10;
    for (const std::string name : {"kept", "changed", "removed"}) {
      paths[name] = write_local(name, noise(2 * kPart + 1, ++seed));
      PartTraffic cancel(kPart + 100);
      EXPECT_THROW(upload_file(*view, name, paths[name]), ProcessCancelled);
    }
  }
  ASSERT_EQ(s3::list_multipart_uploads(b, "").size(), 3u);
  ASSERT_EQ(states->size(), 3u);
  // One byte longer than before, and with different content.
  write_local("changed", noise(2 * kPart + 2, 20));
  std::filesystem::remove(paths["removed"]);

  auto view = S3Filesystem::create(b, {});
  iterstreams::BytesStream small("small");
  // The file itself has nothing to do with the three interrupted ones; being the first upload of
  // the new view is what sets off the clean-up.
  view->upload("small", small);
  const std::vector<s3::PendingMultipart> left = s3::list_multipart_uploads(b, "");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].key, "kept");
  // The records must agree with the service's listing: a record without its upload, or an upload
  // without its record, would mean that only one side was cleaned up.
  ASSERT_EQ(states->size(), 1u);
  EXPECT_TRUE(states->load({s3::S3::get()->service_host(), b.name(), "kept"}));
}

}  // namespace
}  // namespace vesk::aws::s3fs
