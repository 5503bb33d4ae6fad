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
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/log/level.h"
#include "vesk/report/report.h"
#include "vesk/tz/zones.h"
#include "vesk/uri/encode.h"

namespace vesk::aws::s3fs {
namespace {

using s3::testing::FakeResponse;
using s3::testing::xml_answer;
using testing_support::LogCapture;

// A listing answer: common prefixes, then objects (key, size); with `encoded`, the keys
// URL-encoded as a service that honours "encoding-type=url" sends them.
std::unique_ptr<FakeResponse> listing(const std::vector<std::string>& prefixes,
                                      const std::vector<std::pair<std::string, int>>& objects,
                                      bool encoded = false) {
  // Keys go into the XML without escaping, so a key with '&' or '<' can only be used with
  // `encoded` set.
  auto text = [encoded](const std::string& key) { return encoded ? uri::urlquote(key) : key; };
  std::string body = "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>";
  if (encoded) body += "<EncodingType>url</EncodingType>";
  for (const auto& [key, size] : objects) {
    body += "<Contents><Key>" + text(key) +
            "</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>&quot;e&quot;"
            "</ETag><Size>" +
            std::to_string(size) + "</Size></Contents>";
  }
  // Common prefixes come after the objects here, so a test that expects folders first checks the
  // view's own ordering and not the order of the answer.
  for (const std::string& prefix : prefixes) {
    body += "<CommonPrefixes><Prefix>" + text(prefix) + "</Prefix></CommonPrefixes>";
  }
  return xml_answer(200, body + "</ListBucketResult>");
}

std::unique_ptr<FakeResponse> ok(int status = 200) {
  return std::make_unique<FakeResponse>(status);
}

// A download answer whose body breaks off with a network error after `good` bytes.
class BrokenBody : public http::Response {
 public:
  // The headers may describe the whole body although only `good` bytes of it arrive, as with a
  // connection that breaks midway.
  BrokenBody(std::string body, http::Headers headers, size_t good)
      : body_(std::move(body)), good_(good) {
    status_ = 200;
    headers_ = std::move(headers);
  }
  std::optional<http::Bytes> next_chunk() override {
    // Checked before the end of the body is considered, so this response always ends in the error,
    // even when `good` equals the body's size.
    if (pos_ >= good_) throw SocketError("Connection reset by peer");
    // Chunks are of at most 5 bytes and stop exactly at `good`: with 12 good bytes they are 5, 5
    // and 2, and the next call throws.
    http::Bytes chunk = body_.substr(pos_, std::min<size_t>(5, good_ - pos_));
    pos_ += chunk.size();
    return chunk;
  }
  // Ignores the size asked for and gives one chunk, so reading breaks off at the same byte as
  // next_chunk does.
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
  // Stays at -1 until a total is reported, which keeps "no total" apart from a total of 0.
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
  // Goes through the real encoder, so body and metadata match each other as they do after an
  // upload.
  EncodedStream encoded =
      encode_stream(std::make_shared<iterstreams::BytesStream>(content), options);
  Stored stored{encoded.stream->read(), {}};
  // The length is that of the encoded body. Progress and file sizes are measured in these stored
  // bytes, not in bytes of content.
  stored.headers["content-length"] = std::to_string(stored.body.size());
  for (const auto& [k, v] : encoded.metadata) stored.headers["x-amz-meta-" + k] = v;
  return stored;
}

// Each view works on `bucket_` and is answered from `script_`: a test queues the answers in the
// order the requests will come, acts, and then checks `sent()`, the log records and the status
// texts.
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
      // Only the metadata headers are kept, so a test can compare the whole map and notice an
      // entry too many as well as one missing.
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
  // Built from `bucket_`, which has to be declared above it, as members are initialised in the
  // order of their declaration.
  std::string base_ = "/" + bucket_.name() + "/";
  LogCapture log_{"vesk.aws.s3fs"};
  std::vector<std::string> status_;
  // The callback writes to `status_`, so it is declared after it: it is then unregistered before
  // the vector is destroyed.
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
  // A prefix has to be empty or end in a slash; otherwise "pc1" would also cover keys such as
  // "pc10/x".
  EXPECT_THROW(view("pc1"), ValueError);

  // The write goes by path, and the URL sent shows that the prefix is put back in front of it.
  script_.answer(ok());
  iterstreams::BytesStream content("x");
  fs->write_from_stream("/docs/a.txt", content);
  EXPECT_EQ(sent().at(0).url, base_ + "pc1/docs/a.txt");
}

TEST_F(S3FsPaths, KeysThatCannotBePathsAreRefused) {
  auto fs = view("pc1/");
  // The last key is given its length of 7, because a plain C string would end at the NUL. "pc1/"
  // is the prefix itself and leaves no file name, and "other/x" lies outside the view.
  const std::string files[] = {"pc1/../x", "pc1/a/../../x",           "pc1/a//b", "pc1/./y", "pc1/",
                               "other/x",  std::string("pc1/a\0b", 7)};
  for (const std::string& key : files) {
    SCOPED_TRACE(key);
    EXPECT_THROW(fs->file_from_object(s3::Object(bucket_, key)), ValueError);
  }
  // The last prefix is refused for its missing slash alone: without one it names a file, not a
  // folder.
  for (const std::string prefix : {"pc1/../", "pc1//", "pc1/a/./", "other/", "pc1/a"}) {
    SCOPED_TRACE(prefix);
    EXPECT_THROW(fs->folder_from_prefix(prefix), ValueError);
  }
  for (const std::string path : {"/a//b", "/a/../b", "/./a", "a/b", "", "/a/b//"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(fs->normpath(path), ValueError);
    EXPECT_THROW(fs->ref(path), ValueError);
  }
  // A single slash at the end is allowed and kept, as it marks a folder. The same form is refused
  // for writing a file just below.
  EXPECT_EQ(fs->normpath("/a/b/"), "/a/b/");
  iterstreams::BytesStream content("x");
  EXPECT_THROW(fs->write_from_stream("/a/", content), ValueError);
  // All the refusals above come before a request is made; no answer was queued for one.
  EXPECT_TRUE(sent().empty());
}

using S3FsListing = S3FsTest;

TEST_F(S3FsListing, FoldersFirstMarkerTakenUnusableKeysSkipped) {
  // Four kinds of entry are mixed here: a usable folder, names that can't be paths, the folder's
  // own marker "pc1/docs/", and two plain files with b before a.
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

  // Folders come before files, and within the files the order of the answer is kept: b.txt stays
  // ahead of a.txt. The marker is no item of its own folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"/docs/sub/", "/docs/b.txt", "/docs/a.txt"}));
  ASSERT_TRUE(docs->object());
  EXPECT_EQ(docs->object()->key(), "pc1/docs/");
  ASSERT_EQ(sent().size(), 1u) << "the marker was there: nothing written";
  EXPECT_EQ(sent()[0].url, base_ + "?prefix=pc1/docs/&delimiter=/&encoding-type=url");
  EXPECT_EQ(status_, std::vector<std::string>{"Listing folder: /docs/"});
  // One warning for each key left out, first the prefixes and then the objects. The line feed
  // appears as a backslash and an n, so each warning stays on one line.
  EXPECT_EQ(texts_of(log_.records(), log::WARNING),
            (std::vector<std::string>{
                "Left out of the listing of /docs/: 'pc1/docs/../', whose name is '.' or '..'",
                "Left out of the listing of /docs/: 'pc1/docs//', whose name has an empty part",
                "Left out of the listing of /docs/: 'pc1/docs/./', whose name is '.' or '..'",
                "Left out of the listing of /docs/: 'pc1/docs/line\\nfeed.txt', whose name "
                "holds a line feed",
                "Left out of the listing of /docs/: 'pc1/docs/..', whose name is '.' or '..'"}));
}

// Nothing is left out silently: every key a listing leaves out is named at warning level, with
// its control characters escaped, so that it can neither pass unnoticed nor forge log lines.
TEST_F(S3FsListing, EveryKeyLeftOutIsNamedEscaped) {
  struct Case {
    std::string key;  // below "pc1/docs/"
    bool folder;      // a common prefix
    std::string shown;
    const char* why;
  };
  // A name is reported with one reason even if several characters are unusable: the second case
  // holds an escape character, a line feed and \x01, and the line feed is named. The key with the
  // NUL is given its length of 8 so that it isn't cut short.
  const Case cases[] = {
      {"a\nb", false, "a\\nb", "holds a line feed"},
      {"\x1b[31mred\n\x01", false, "\\x1b[31mred\\n\\x01", "holds a line feed"},
      {"sub\n/", true, "sub\\n/", "holds a line feed"},
      {std::string("nul\0.txt", 8), false, "nul\\x00.txt", "holds a NUL byte"},
      {"/", true, "/", "has an empty part"},
      {"../", true, "../", "is '.' or '..'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A capture of its own for each case, so the records compared below are from this listing
    // only.
    LogCapture log("vesk.aws.s3fs");
    if (c.folder) {
      script_.answer(listing({"pc1/docs/" + c.key}, {{"pc1/docs/", 0}}, true));
    } else {
      // The keys are sent URL-encoded, since XML can't carry such control characters raw. The
      // marker is listed too; without it the view would try to write one, and no answer is queued
      // for that.
      script_.answer(listing({}, {{"pc1/docs/", 0}, {"pc1/docs/" + c.key, 1}}, true));
    }
    EXPECT_TRUE(view()->folder_from_prefix("pc1/docs/")->items().empty());
    EXPECT_EQ(texts_of(log.records(), log::WARNING),
              std::vector<std::string>{"Left out of the listing of /docs/: 'pc1/docs/" + c.shown +
                                       "', whose name " + c.why});
  }
}

TEST_F(S3FsListing, SizeAndTimeComeFromTheListing) {
  script_.answer(listing({}, {{"pc1/docs/", 0}, {"pc1/docs/a.txt", 1234}}));
  auto fs = view();
  auto items = fs->folder_from_prefix("pc1/docs/")->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->size(), 1234);
  // The "Z" in the listing makes this a UTC time, so the zone's offset has to be zero as well as
  // the fields equal.
  EXPECT_EQ(items[0]->modified(), tz::utc().make(2009, 10, 12, 17, 50, 30));
  EXPECT_EQ(items[0]->modified().utcoffset(), std::chrono::seconds(0));
}

TEST_F(S3FsListing, AMissingMarkerIsWrittenOnce) {
  auto fs = view();
  auto docs = fs->folder_from_prefix("pc1/docs/");
  // The order of the two answers matters: the first serves the listing, the second the PUT of the
  // marker that the listing lacked.
  script_.answer(listing({}, {{"pc1/docs/a.txt", 1}}));
  script_.answer(ok());
  docs->items();
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].method, "PUT");
  EXPECT_EQ(sent()[1].url, base_ + "pc1/docs/");
  // A marker is an empty object whose key is the folder's prefix with its slash at the end.
  EXPECT_EQ(sent()[1].headers.at("content-length"), "0");
  ASSERT_TRUE(docs->object());
  EXPECT_EQ(docs->object()->key(), "pc1/docs/");

  // This listing holds the marker, so it costs one request and no PUT: 2 + 1 = 3 in all, and the
  // "fixing" line is logged once.
  script_.answer(listing({}, {{"pc1/docs/", 0}, {"pc1/docs/a.txt", 1}}));
  docs->items();
  EXPECT_EQ(sent().size(), 3u) << "the second listing sees the marker";
  EXPECT_EQ(texts_of(log_.records(), log::INFO),
            std::vector<std::string>{"No S3 directory object -- fixing (/docs/)"});
}

// Reading must not depend on writing: with credentials that may only read, or in a bucket that
// other tools wrote (no markers), the listing goes on when the marker can't be written. The
// first refusal per bucket is a warning, later ones are debug lines.
TEST_F(S3FsListing, AMarkerThatCannotBeWrittenLeavesTheListingWhole) {
  struct Case {
    const char* what;
    std::function<void(s3::testing::Script&)> refuse;
    std::string reason;
  };
  const Case cases[] = {
      {"access denied",
       [](s3::testing::Script& script) {
         script.answer(s3::testing::error_answer(403, "AccessDenied"));
       },
       "<S3ServiceError AccessDenied: 'about AccessDenied'>"},
      {"an error status without a document",
       [](s3::testing::Script& script) {
         script.answer(std::make_unique<FakeResponse>(405, "", http::Headers{}, "Not Allowed"));
       },
       "<S3HttpError HTTP error 405: 'Not Allowed'>"},
      {"an I/O error", [](s3::testing::Script& script) { script.fail(IOError("Disk full")); },
       "Disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whether a refusal has already been warned about is kept per bucket, so each case needs a new
    // bucket to see its first warning.
    s3::Bucket& bucket = s3::testing::fresh_bucket("S3Fs-ReadOnly");
    auto fs = S3Filesystem::create(bucket, {}, "pc1/");
    LogCapture log("vesk.aws.s3fs");
    // The first folder's refusal gives the warning and the second folder's only a debug line,
    // while both listings come back whole.
    for (const std::string folder : {"docs/", "more/"}) {
      script_.answer(listing({"pc1/" + folder + "sub/"}, {{"pc1/" + folder + "a.txt", 1}}));
      // Queued after the listing, because the view lists first and only then tries to write the
      // marker.
      c.refuse(script_);
      auto dir = fs->folder_from_prefix("pc1/" + folder);
      std::vector<fs::ItemPtr> items = dir->items();
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0]->path(), "/" + folder + "sub/");
      EXPECT_EQ(items[1]->path(), "/" + folder + "a.txt");
      EXPECT_FALSE(dir->object()) << "no marker was stored";
    }
    // Only "docs/" is named: the refusal for "more/" is the one debug record checked next.
    EXPECT_EQ(texts_of(log.records(), log::WARNING),
              std::vector<std::string>{
                  "Could not write the missing folder marker 'pc1/docs/' in bucket '" +
                  bucket.name() + "' (" + c.reason +
                  "); reading goes on without it. Further refusals in this bucket are logged at "
                  "debug level only"});
    EXPECT_EQ(texts_of(log.records(), log::DEBUG).size(), 1u);
  }
}

TEST_F(S3FsListing, TheRootNeverGetsAMarker) {
  for (const std::string prefix : {"", "pc1/"}) {
    SCOPED_TRACE(prefix);
    // Neither listing holds an entry for the root itself. In any other folder that would lead to a
    // PUT, for which no answer is queued here.
    script_.answer(listing({prefix + "docs/"}, {{prefix + "top.txt", 1}}));
    EXPECT_EQ(view(prefix)->root()->items().size(), 2u);
  }
  EXPECT_EQ(sent().size(), 2u) << "listings only";
  EXPECT_TRUE(log_.records().empty());
}

// Keys are case-sensitive: a.txt and A.txt are two files, and one never stands for the other.
TEST_F(S3FsListing, LookupIsExact) {
  // The sizes tell the two keys apart: 2 can only come from "a.txt", although "A.txt" is listed
  // before it.
  script_.answer(listing({}, {{"pc1/A.txt", 1}, {"pc1/a.txt", 2}}));
  EXPECT_EQ(view()->lookup("/a.txt")->size(), 2);
  // Only a key that differs in case is there, and the lookup has to fail rather than settle for
  // it.
  script_.answer(listing({}, {{"pc1/A.txt", 1}}));
  EXPECT_THROW(view()->lookup("/a.TXT"), NotFoundError);
}

using S3FsWrite = S3FsTest;

// The upload belongs to close(), not to the destructor. If leaving the scope uploaded, a writer
// stopped by an exception would replace a stored file with half of its content.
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
  // Taken by copy, because the content's digest is added to the expected metadata below.
  for (Case c : cases) {
    SCOPED_TRACE(c.compress);
    // The digest is of the plain content, so it is the same with and without compression.
    c.meta["x-amz-meta-content-sha256"] = crypto::to_hex(crypto::sha256(content));
    // Each case starts with a new script, so that the count of sent requests below is for this
    // case alone.
    script_ = {};
    std::vector<std::int64_t> blocks, init;
    // Both registrations end with this pass of the loop, so no callback outlives the vectors it
    // writes to.
    report::Report::Registration on_block(
        "file_copy", [&](const report::ReportArgs& a) { blocks.push_back(report::arg_int(a, 0)); });
    report::Report::Registration on_init("file_copy.init", [&](const report::ReportArgs& a) {
      init = {report::arg_int(a, 0), report::arg_int(a, 1)};
    });
    auto fs = view("pc1/", compressing(c.compress));
    fs::StreamPtr out = fs->folder_from_prefix("pc1/docs/")->open_create("new.txt");
    EXPECT_FALSE(out->caps().has("read"));
    EXPECT_FALSE(out->caps().has("seek"));
    // Written in two pieces, which have to arrive as one body of 5000 bytes. Nothing is sent yet:
    // the answer is queued only before close().
    out->write(content.substr(0, 1000));
    out->write(content.substr(1000));
    script_.answer(ok());
    out->close();
    // A second close does nothing; a second upload would find no answer queued and would show in
    // the count below.
    out->close();

    ASSERT_EQ(sent().size(), 1u) << "one upload, at the first close";
    const auto& put = sent()[0];
    EXPECT_EQ(put.url, base_ + "pc1/docs/new.txt");
    EXPECT_EQ(meta_headers(put), c.meta);
    Metadata meta;
    // "x-amz-meta-" has 11 characters; cutting them off gives the names the decoder looks for.
    for (const auto& [k, v] : c.meta) meta[k.substr(11)] = v;
    EXPECT_EQ(iterstreams::join(decode_iter(iterstreams::chunks_of({*put.body}), meta)), content);
    const auto stored = static_cast<std::int64_t>(put.body->size());
    // The announced total, like the sum of the blocks, counts stored bytes. With compression that
    // is far below the 5000 bytes of content, and a progress display would never reach its end if
    // the two were counted differently.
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
  // The upload tells the file its stored size, so size() gives the length of the compressed body
  // and not the 10000 bytes written, and it needs no HEAD request.
  EXPECT_EQ(file->size(), static_cast<std::int64_t>(sent().at(0).body->size()));
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(S3FsWrite, SizeOfAnUnlistedFileAsksTheStoreOnce) {
  auto fs = view();
  auto file = fs->file_from_object(s3::Object(bucket_, "pc1/x"));
  // One answer serves both calls: the first size() asks with HEAD, and the second takes the size
  // kept from it.
  script_.answer(std::make_unique<FakeResponse>(200, "", http::Headers{{"content-length", "42"}}));
  EXPECT_EQ(file->size(), 42);
  EXPECT_EQ(file->size(), 42);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "HEAD");

  auto missing = fs->file_from_object(s3::Object(bucket_, "pc1/not-yet"));
  // A 404 to the HEAD becomes NotFoundError, so a file that isn't stored can't be mistaken for an
  // empty one.
  script_.answer(ok(404));
  EXPECT_THROW(missing->size(), NotFoundError);
}

using S3FsDownload = S3FsTest;

TEST_F(S3FsDownload, ANetworkErrorMidBodyThenSuccessLeavesOneCopyAndAnExactCount) {
  const std::string content = "the file's own bytes, " + std::string(3000, 'x');
  const Stored stored = encode(content, compressing());
  // The first attempt delivers half of the stored body and then fails; the second delivers all of
  // it from the beginning.
  script_.answer(std::make_unique<BrokenBody>(stored.body, stored.headers, stored.body.size() / 2));
  script_.answer(std::make_unique<FakeResponse>(200, stored.body, stored.headers));

  auto target = tempf::mem_file();
  // The target already holds 5 bytes. A retry must return to where the download began, not to
  // position 0, or it would overwrite them; if it didn't go back at all, data of the first attempt
  // could remain.
  target->write("kept:");
  Progress progress;
  s3::Object object(bucket_, "pc1/f");
  download_object_progress(object, *target, &progress);

  target->seek(0);
  EXPECT_EQ(target->read(), "kept:" + content);
  // Half the body came twice, yet it is counted once: the progress of the failed attempt is taken
  // back before the next one.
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
  // The size is learnt from the download, so size() needs no HEAD. It is the length of the encoded
  // body, not the 5 bytes of "hello".
  EXPECT_EQ(file->size(), static_cast<std::int64_t>(stored.body.size()));
  EXPECT_TRUE(file->object().metadata.empty()) << "a restore of many files keeps every record";
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(S3FsDownload, NetworkErrorsEndAfterFiveAttemptsWithoutSleeping) {
  for (int i = 0; i < 5; ++i) script_.fail(SocketError("refused"));
  auto target = tempf::mem_file();
  s3::Object object(bucket_, "pc1/f");
  EXPECT_THROW(download_object_progress(object, *target), SocketError);
  EXPECT_EQ(sent().size(), 5u);
  // Five attempts have four gaps: the second attempt comes at once, and the third, fourth and
  // fifth wait 5, 10 and 20 seconds on the test's clock. Nothing is waited for after the last
  // failure.
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5, 10, 20}));
  // At least one attempt has to be allowed; 0 is refused as a wrong argument.
  EXPECT_THROW(download_object_progress(object, *target, nullptr, 0), ValueError);
}

// One object with malformed metadata fails that object alone: an error that names its key and
// what is wrong, of the kind a transfer counts as one failed file (an IOError, never a network
// error), raised at once without retrying.
TEST_F(S3FsDownload, MalformedMetadataFailsThatObjectNamingIt) {
  // Compressed and encrypted, so that every entry the cases change or remove is there to begin
  // with.
  const Stored good = encode("content", {.compress = true, .encrypt = true, .passwd = "pw"});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;  // none: removed
    std::string problem;
  };
  // The checks come in a fixed order that the values bring out: "abc" fails for its 3 digits,
  // while 32 times 'x' has an even length and fails for what the digits are.
  const Case cases[] = {
      {"an odd-length IV",
       {{"encryption-iv", "abc"}},
       "metadata entry 'encryption-iv' has an odd number of hexadecimal digits: 'abc'"},
      {"an IV that is not hex",
       {{"encryption-iv", std::string(32, 'x')}},
       "metadata entry 'encryption-iv' is not hexadecimal: '" + std::string(32, 'x') + "'"},
      {"no IV", {{"encryption-iv", std::nullopt}}, "metadata entry 'encryption-iv' is missing"},
      {"an unknown stream format",
       {{"stream-format", "bnvk-v9"}},
       "unknown stream format 'bnvk-v9'"},
      {"an unknown compression", {{"compression", "zstd"}}, "unknown compression 'zstd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy of the good headers, so a case has its own change and not those of the cases
    // before it.
    http::Headers headers = good.headers;
    for (const auto& [name, value] : c.changes) {
      if (value) {
        headers["x-amz-meta-" + name] = *value;
      } else {
        headers.erase("x-amz-meta-" + name);
      }
    }
    script_.answer(std::make_unique<FakeResponse>(200, good.body, headers));
    // The script runs on through all cases, so the request of this one is counted as a difference.
    const size_t before = sent().size();
    // The key holds a line feed: the message has to show it escaped, while key() gives it back
    // unchanged.
    auto file = view()->file_from_object(s3::Object(bucket_, "pc1/docs/bad\n.txt"));
    try {
      file->open_read();
      ADD_FAILURE() << "read";
    } catch (const SocketError& e) {
      // A network error would be retried, and the same bad metadata would come back each time, so
      // this kind is a failure of the test even though the read was refused.
      ADD_FAILURE() << "a network error: " << e.what();
    } catch (const StoredObjectError& e) {
      EXPECT_EQ(e.message(), "Stored object 'pc1/docs/bad\\n.txt': " + c.problem);
      EXPECT_EQ(e.key(), "pc1/docs/bad\n.txt");
    }
    EXPECT_EQ(sent().size() - before, 1u) << "not retried";
  }
  EXPECT_TRUE(clock_.waits().empty());
}

// A listing entry without a usable size fails that file, named, when it is read or measured;
// the rest of the folder lists as usual.
TEST_F(S3FsDownload, AnObjectListedWithABadSizeIsRefusedNamingIt) {
  script_.answer(xml_answer(
      200,
      "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>pc1/bad</Key>"
      "<LastModified>2009-10-12T17:50:30.000Z</LastModified><Size>-5</Size></Contents>"
      "<Contents><Key>pc1/good</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
      "<Size>3</Size></Contents></ListBucketResult>"));
  std::vector<fs::ItemPtr> items = view()->root()->items();
  // The bad entry is still listed; its size is examined only when the file itself is used, so the
  // good file beside it isn't affected.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]->size(), 3);
  const std::string named = "Stored object 'pc1/bad': its listing entry has an invalid size: '-5'";
  // Both ways of using the file fail with the same message. Measuring it must not fall back to a
  // HEAD request, nor reading it to a GET.
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "open_read" : "size");
    try {
      if (read) {
        items[0]->open_read();
      } else {
        items[0]->size();
      }
      ADD_FAILURE() << "no error";
    } catch (const StoredObjectError& e) {
      EXPECT_EQ(e.message(), named);
    }
  }
  EXPECT_EQ(sent().size(), 1u) << "the listing only";
}

TEST_F(S3FsDownload, DamagedDataIsNotRetried) {
  // The body starts like a bzip2 stream and arrives whole, so the error comes from decoding and
  // not from the network. Another attempt would fetch the same bytes.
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
  // The status text shows the folder without the slash that its path and its key end in.
  EXPECT_EQ(status_, std::vector<std::string>{"Creating folder: /docs/new"});
  // A new name has to be a single path component: ".." and names with a slash are refused for
  // folders and files alike.
  EXPECT_THROW(view()->root()->create_folder(".."), ValueError);
  EXPECT_THROW(view()->root()->open_create("a/b"), ValueError);
}

TEST_F(S3FsItems, DeletionRemovesObjectsAndMarkers) {
  auto fs = view();
  script_.answer(ok(204));
  fs->file_from_object(s3::Object(bucket_, "pc1/docs/a.txt"))->remove();
  // Reached through its parent's listing, the folder has not seen its marker yet.
  script_.answer(ok(204));
  // The marker's key is known from the prefix, so the DELETE is sent without listing the folder
  // first to find out whether a marker exists.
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
