// The bucket's file-system view against scripted answers: paths and keys, listings (markers,
// unusable keys), uploads through the codecs, downloads with retries, deletion.
#include "vesk/aws/s3fs/s3fs.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/aws/s3fs/s3fs_download.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/log/level.h"
#include "vesk/report/report.h"
#include "vesk/tz/zones.h"

namespace vesk::aws::s3fs {
namespace {

using s3::testing::FakeResponse;
using s3::testing::xml_answer;
using testing_support::LogCapture;

// A listing answer: common prefixes, then objects (key, size).
std::unique_ptr<FakeResponse> listing(const std::vector<std::string>& prefixes,
                                      const std::vector<std::pair<std::string, int>>& objects) {
  std::string body = "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>";
  for (const auto& [key, size] : objects) {
    body += "<Contents><Key>" + key +
            "</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>&quot;e&quot;"
            "</ETag><Size>" +
            std::to_string(size) + "</Size></Contents>";
  }
  for (const std::string& prefix : prefixes) {
    body += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
  }
  return xml_answer(200, body + "</ListBucketResult>");
}

std::unique_ptr<FakeResponse> ok(int status = 200) {
  return std::make_unique<FakeResponse>(status);
}

// A download answer whose body breaks off with a network error after `good` bytes.
class BrokenBody : public http::Response {
 public:
  BrokenBody(std::string body, http::Headers headers, size_t good)
      : body_(std::move(body)), good_(good) {
    status_ = 200;
    headers_ = std::move(headers);
  }
  std::optional<http::Bytes> next_chunk() override {
    if (pos_ >= good_) throw SocketError("Connection reset by peer");
    http::Bytes chunk = body_.substr(pos_, std::min<size_t>(5, good_ - pos_));
    pos_ += chunk.size();
    return chunk;
  }
  http::Bytes read(std::int64_t) override { return next_chunk().value_or(""); }
  void discard() override {}
  bool finished() const override { return false; }

 private:
  std::string body_;
  size_t good_;
  size_t pos_ = 0;
};

// Progress as the transfer code keeps it.
struct Progress : fs::ProgressSink {
  std::int64_t done_ = 0;
  std::int64_t total_ = -1;
  std::int64_t done() const override { return done_; }
  void inc_done(std::int64_t n) override { done_ += n; }
  void set_done(std::int64_t v) override { done_ = v; }
  void set_total(std::int64_t v) override { total_ = v; }
};

// A stored body as the codecs write it, with the headers a download answers.
struct Stored {
  std::string body;
  http::Headers headers;
};

CodecOptions compressing(bool compress = true) {
  CodecOptions options;
  options.compress = compress;
  return options;
}

Stored encode(const std::string& content, const CodecOptions& options) {
  EncodedStream encoded =
      encode_stream(std::make_shared<iterstreams::BytesStream>(content), options);
  Stored stored{encoded.stream->read(), {}};
  stored.headers["content-length"] = std::to_string(stored.body.size());
  for (const auto& [k, v] : encoded.metadata) stored.headers["x-amz-meta-" + k] = v;
  return stored;
}

class S3FsTest : public s3::testing::S3RequestTest {
 protected:
  std::shared_ptr<S3Filesystem> view(const std::string& prefix = "pc1/",
                                     CodecOptions options = {}) {
    return S3Filesystem::create(bucket_, options, prefix);
  }
  // The x-amz-meta- headers of a sent request.
  static std::map<std::string, std::string> meta_headers(const s3::testing::SentRequest& sent) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : sent.headers) {
      if (name.rfind("x-amz-meta-", 0) == 0) out[name] = value;
    }
    return out;
  }
  std::vector<std::string> texts_of(const std::vector<testing_support::CapturedRecord>& records,
                                    int level) {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

  // Path style (an upper-case name), so request paths show the bucket.
  s3::Bucket& bucket_ = s3::testing::fresh_bucket("S3Fs-Unit");
  std::string base_ = "/" + bucket_.name() + "/";
  LogCapture log_{"vesk.aws.s3fs"};
  std::vector<std::string> status_;
  report::Report::Registration status_cb_{
      "status", [this](const report::ReportArgs& a) { status_.push_back(report::arg_text(a, 0)); }};
};

using S3FsPaths = S3FsTest;

TEST_F(S3FsPaths, KeysAndPathsUnderAPrefix) {
  auto fs = view("pc1/");
  EXPECT_EQ(fs->key_to_path("pc1/docs/a.txt"), "/docs/a.txt");
  EXPECT_EQ(fs->path_to_key("/docs/a.txt"), "pc1/docs/a.txt");
  EXPECT_EQ(fs->file_from_object(s3::Object(bucket_, "pc1/docs/a.txt"))->path(), "/docs/a.txt");
  auto docs = fs->folder_from_prefix("pc1/docs/");
  EXPECT_EQ(docs->path(), "/docs/");
  EXPECT_EQ(docs->prefix(), "pc1/docs/");
  EXPECT_EQ(std::static_pointer_cast<S3Folder>(fs->root())->prefix(), "pc1/");
  EXPECT_EQ(fs->root()->path(), "/");
  EXPECT_EQ(fs->repr(), "<S3Filesystem('" + bucket_.name() + "', 'pc1/')>");
  EXPECT_THROW(view("pc1"), ValueError);

  script_.answer(ok());
  iterstreams::BytesStream content("x");
  fs->write_from_stream("/docs/a.txt", content);
  EXPECT_EQ(sent().at(0).url, base_ + "pc1/docs/a.txt");
}

TEST_F(S3FsPaths, KeysThatCannotBePathsAreRefused) {
  auto fs = view("pc1/");
  const std::string files[] = {"pc1/../x", "pc1/a/../../x",           "pc1/a//b", "pc1/./y", "pc1/",
                               "other/x",  std::string("pc1/a\0b", 7)};
  for (const std::string& key : files) {
    SCOPED_TRACE(key);
    EXPECT_THROW(fs->file_from_object(s3::Object(bucket_, key)), ValueError);
  }
  for (const std::string prefix : {"pc1/../", "pc1//", "pc1/a/./", "other/", "pc1/a"}) {
    SCOPED_TRACE(prefix);
    EXPECT_THROW(fs->folder_from_prefix(prefix), ValueError);
  }
  for (const std::string path : {"/a//b", "/a/../b", "/./a", "a/b", "", "/a/b//"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(fs->normpath(path), ValueError);
    EXPECT_THROW(fs->ref(path), ValueError);
  }
  EXPECT_EQ(fs->normpath("/a/b/"), "/a/b/");
  iterstreams::BytesStream content("x");
  EXPECT_THROW(fs->write_from_stream("/a/", content), ValueError);
  EXPECT_TRUE(sent().empty());
}

using S3FsListing = S3FsTest;

TEST_F(S3FsListing, FoldersFirstMarkerTakenUnusableKeysSkipped) {
  script_.answer(listing({"pc1/docs/sub/", "pc1/docs/../", "pc1/docs//", "pc1/docs/./"},
                         {{"pc1/docs/b.txt", 3},
                          {"pc1/docs/", 0},
                          {"pc1/docs/line\nfeed.txt", 4},
                          {"pc1/docs/..", 5},
                          {"pc1/docs/a.txt", 6}}));
  auto fs = view();
  auto docs = fs->folder_from_prefix("pc1/docs/");
  std::vector<std::string> paths;
  for (const fs::ItemPtr& item : docs->items()) paths.push_back(item->path());

  EXPECT_EQ(paths, (std::vector<std::string>{"/docs/sub/", "/docs/b.txt", "/docs/a.txt"}));
  ASSERT_TRUE(docs->object());
  EXPECT_EQ(docs->object()->key(), "pc1/docs/");
  ASSERT_EQ(sent().size(), 1u) << "the marker was there: nothing written";
  EXPECT_EQ(sent()[0].url, base_ + "?prefix=pc1/docs/&delimiter=/");
  EXPECT_EQ(status_, std::vector<std::string>{"Listing folder: /docs/"});
  EXPECT_EQ(texts_of(log_.records(), log::WARNING),
            (std::vector<std::string>{"Skipping stored item with an unusable name: 'pc1/docs/../'",
                                      "Skipping stored item with an unusable name: 'pc1/docs//'",
                                      "Skipping stored item with an unusable name: 'pc1/docs/./'",
                                      "Skipping stored item with an unusable name: 'pc1/docs/..'"}))
      << "the key with a line feed is left out without a warning";
}

TEST_F(S3FsListing, SizeAndTimeComeFromTheListing) {
  script_.answer(listing({}, {{"pc1/docs/", 0}, {"pc1/docs/a.txt", 1234}}));
  auto fs = view();
  auto items = fs->folder_from_prefix("pc1/docs/")->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->size(), 1234);
  EXPECT_EQ(items[0]->modified(), tz::utc().make(2009, 10, 12, 17, 50, 30));
  EXPECT_EQ(items[0]->modified().utcoffset(), std::chrono::seconds(0));
}

TEST_F(S3FsListing, AMissingMarkerIsWrittenOnce) {
  auto fs = view();
  auto docs = fs->folder_from_prefix("pc1/docs/");
  script_.answer(listing({}, {{"pc1/docs/a.txt", 1}}));
  script_.answer(ok());
  docs->items();
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].method, "PUT");
  EXPECT_EQ(sent()[1].url, base_ + "pc1/docs/");
  EXPECT_EQ(sent()[1].headers.at("content-length"), "0");
  ASSERT_TRUE(docs->object());
  EXPECT_EQ(docs->object()->key(), "pc1/docs/");

  script_.answer(listing({}, {{"pc1/docs/", 0}, {"pc1/docs/a.txt", 1}}));
  docs->items();
  EXPECT_EQ(sent().size(), 3u) << "the second listing sees the marker";
  EXPECT_EQ(texts_of(log_.records(), log::INFO),
            std::vector<std::string>{"No S3 directory object -- fixing (/docs/)"});
}

TEST_F(S3FsListing, TheRootNeverGetsAMarker) {
  for (const std::string prefix : {"", "pc1/"}) {
    SCOPED_TRACE(prefix);
    script_.answer(listing({prefix + "docs/"}, {{prefix + "top.txt", 1}}));
    EXPECT_EQ(view(prefix)->root()->items().size(), 2u);
  }
  EXPECT_EQ(sent().size(), 2u) << "listings only";
  EXPECT_TRUE(log_.records().empty());
}

// Keys are case-sensitive: a.txt and A.txt are two files, and one never stands for the other.
TEST_F(S3FsListing, LookupIsExact) {
  script_.answer(listing({}, {{"pc1/A.txt", 1}, {"pc1/a.txt", 2}}));
  EXPECT_EQ(view()->lookup("/a.txt")->size(), 2);
  script_.answer(listing({}, {{"pc1/A.txt", 1}}));
  EXPECT_THROW(view()->lookup("/a.TXT"), NotFoundError);
}

using S3FsWrite = S3FsTest;

TEST_F(S3FsWrite, AStreamNeverClosedUploadsNothing) {
  auto fs = view();
  {
    fs::StreamPtr out = fs->folder_from_prefix("pc1/docs/")->open_create("new.txt");
    out->write("content that never arrives");
  }
  {
    fs::StreamPtr out = fs->file_from_object(s3::Object(bucket_, "pc1/old.txt"))->open_write();
    out->write("neither does this");
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(S3FsWrite, CloseUploadsTheEncodedContentWithExactlyTheCodecMetadata) {
  struct Case {
    bool compress;
    std::map<std::string, std::string> meta;
  };
  const Case cases[] = {
      {false, {{"x-amz-meta-stream-format", "bnvk-v2"}}},
      {true, {{"x-amz-meta-stream-format", "bnvk-v2"}, {"x-amz-meta-compression", "bz2"}}},
  };
  const std::string content(5000, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compress);
    script_ = {};
    std::vector<std::int64_t> blocks, init;
    report::Report::Registration on_block(
        "file_copy", [&](const report::ReportArgs& a) { blocks.push_back(report::arg_int(a, 0)); });
    report::Report::Registration on_init("file_copy.init", [&](const report::ReportArgs& a) {
      init = {report::arg_int(a, 0), report::arg_int(a, 1)};
    });
    auto fs = view("pc1/", compressing(c.compress));
    fs::StreamPtr out = fs->folder_from_prefix("pc1/docs/")->open_create("new.txt");
    EXPECT_FALSE(out->caps().has("read"));
    EXPECT_FALSE(out->caps().has("seek"));
    out->write(content.substr(0, 1000));
    out->write(content.substr(1000));
    script_.answer(ok());
    out->close();
    out->close();

    ASSERT_EQ(sent().size(), 1u) << "one upload, at the first close";
    const auto& put = sent()[0];
    EXPECT_EQ(put.url, base_ + "pc1/docs/new.txt");
    EXPECT_EQ(meta_headers(put), c.meta);
    Metadata meta;
    for (const auto& [k, v] : c.meta) meta[k.substr(11)] = v;
    EXPECT_EQ(iterstreams::join(decode_iter(iterstreams::chunks_of({*put.body}), meta)), content);
    const auto stored = static_cast<std::int64_t>(put.body->size());
    EXPECT_EQ(init, (std::vector<std::int64_t>{0, stored}));
    EXPECT_EQ(std::accumulate(blocks.begin(), blocks.end(), std::int64_t{0}), stored);
    EXPECT_THROW(out->write("late"), IOError);
  }
}

TEST_F(S3FsWrite, SizeOfAWrittenFileIsTheStoredSizeWithoutARequest) {
  auto fs = view("pc1/", compressing());
  auto file = fs->file_from_object(s3::Object(bucket_, "pc1/new.txt"));
  fs::StreamPtr out = file->open_write();
  out->write(std::string(10000, 'z'));
  script_.answer(ok());
  out->close();
  EXPECT_EQ(file->size(), static_cast<std::int64_t>(sent().at(0).body->size()));
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(S3FsWrite, SizeOfAnUnlistedFileAsksTheStoreOnce) {
  auto fs = view();
  auto file = fs->file_from_object(s3::Object(bucket_, "pc1/x"));
  script_.answer(std::make_unique<FakeResponse>(200, "", http::Headers{{"content-length", "42"}}));
  EXPECT_EQ(file->size(), 42);
  EXPECT_EQ(file->size(), 42);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "HEAD");

  auto missing = fs->file_from_object(s3::Object(bucket_, "pc1/not-yet"));
  script_.answer(ok(404));
  EXPECT_THROW(missing->size(), NotFoundError);
}

using S3FsDownload = S3FsTest;

TEST_F(S3FsDownload, ANetworkErrorMidBodyThenSuccessLeavesOneCopyAndAnExactCount) {
  const std::string content = "the file's own bytes, " + std::string(3000, 'x');
  const Stored stored = encode(content, compressing());
  script_.answer(std::make_unique<BrokenBody>(stored.body, stored.headers, stored.body.size() / 2));
  script_.answer(std::make_unique<FakeResponse>(200, stored.body, stored.headers));

  auto target = tempf::mem_file();
  target->write("kept:");
  Progress progress;
  s3::Object object(bucket_, "pc1/f");
  download_object_progress(object, *target, &progress);

  target->seek(0);
  EXPECT_EQ(target->read(), "kept:" + content);
  EXPECT_EQ(progress.done_, static_cast<std::int64_t>(stored.body.size()));
  EXPECT_EQ(progress.total_, static_cast<std::int64_t>(stored.body.size()));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(clock_.waits(), std::vector<double>{}) << "no wait before the second attempt";
}

TEST_F(S3FsDownload, OpenReadAnswersTheDecodedContentAndLearnsTheSize) {
  const Stored stored = encode("hello", compressing());
  script_.answer(std::make_unique<FakeResponse>(200, stored.body, stored.headers));
  auto fs = view();
  auto file = fs->file_from_object(s3::Object(bucket_, "pc1/f"));
  Progress progress;
  fs::StreamPtr in = file->open_read({.progress = &progress});
  EXPECT_EQ(in->read(), "hello");
  EXPECT_EQ(file->size(), static_cast<std::int64_t>(stored.body.size()));
  EXPECT_EQ(file->object().metadata.at("compression"), "bz2");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(S3FsDownload, NetworkErrorsEndAfterFiveAttemptsWithoutSleeping) {
  for (int i = 0; i < 5; ++i) script_.fail(SocketError("refused"));
  auto target = tempf::mem_file();
  s3::Object object(bucket_, "pc1/f");
  EXPECT_THROW(download_object_progress(object, *target), SocketError);
  EXPECT_EQ(sent().size(), 5u);
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5, 10, 20}));
  EXPECT_THROW(download_object_progress(object, *target, nullptr, 0), ValueError);
}

TEST_F(S3FsDownload, DamagedDataIsNotRetried) {
  script_.answer(std::make_unique<FakeResponse>(
      200, "BZh91AY&SY this is no bzip2 stream",
      http::Headers{{"x-amz-meta-stream-format", "bnvk-v2"}, {"x-amz-meta-compression", "bz2"}}));
  auto target = tempf::mem_file();
  s3::Object object(bucket_, "pc1/f");
  EXPECT_THROW(download_object_progress(object, *target), IOError);
  EXPECT_EQ(sent().size(), 1u);
}

using S3FsItems = S3FsTest;

TEST_F(S3FsItems, CreateFolderWritesItsMarker) {
  script_.answer(ok());
  auto fs = view();
  auto made = fs->folder_from_prefix("pc1/docs/")->create_folder("new");
  EXPECT_EQ(made->path(), "/docs/new/");
  EXPECT_EQ(std::static_pointer_cast<S3Folder>(made)->object()->key(), "pc1/docs/new/");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "PUT");
  EXPECT_EQ(sent()[0].url, base_ + "pc1/docs/new/");
  EXPECT_EQ(status_, std::vector<std::string>{"Creating folder: /docs/new"});
  EXPECT_THROW(view()->root()->create_folder(".."), ValueError);
  EXPECT_THROW(view()->root()->open_create("a/b"), ValueError);
}

TEST_F(S3FsItems, DeletionRemovesObjectsAndMarkers) {
  auto fs = view();
  script_.answer(ok(204));
  fs->file_from_object(s3::Object(bucket_, "pc1/docs/a.txt"))->remove();
  // Reached through its parent's listing, the folder has not seen its marker yet.
  script_.answer(ok(204));
  fs->folder_from_prefix("pc1/docs/")->delete_empty();
  fs->root()->delete_empty();
  ASSERT_EQ(sent().size(), 2u) << "the root has no marker: nothing to delete";
  EXPECT_EQ(sent()[0].method, "DELETE");
  EXPECT_EQ(sent()[0].url, base_ + "pc1/docs/a.txt");
  EXPECT_EQ(sent()[1].method, "DELETE");
  EXPECT_EQ(sent()[1].url, base_ + "pc1/docs/");
}

}  // namespace
}  // namespace vesk::aws::s3fs
