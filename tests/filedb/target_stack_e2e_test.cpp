// The backup target stack (listing cache over the hashing layer over the bucket's view) against
// the local S3 server with a real file database: uploads recorded and stored with exactly the
// codec metadata, listings reconciling the database, folder markers, and a restore of a bucket
// holding keys that can't be paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "filedb/hashing_mw.h"
#include "filedb/legacy_hash.h"
#include "filedb/target_stack.h"
#include "filedb_test_support.h"
#include "support/log_capture.h"
#include "support/s3_server.h"
#include "support/script_server.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/log/level.h"
#include "vesk/report/report.h"

namespace filedb::testing {
namespace {

namespace s3 = vesk::aws::s3;
namespace s3fs = vesk::aws::s3fs;
using testing_support::LogCapture;
using vesk::aws::SignatureVersion;
using vesk::fs::FileRef;
using vesk::fs::ItemPtr;

// Retry waits are recorded, never slept.
class NoSleep : public platform::EnvWrapper {
 public:
  // Wraps the environment in force and takes its place through scoped_, so the replacement lasts
  // as long as this object.
  NoSleep() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  void sleep(double) override {}

 private:
  platform::ScopedEnv scoped_;
};

s3fs::CodecOptions compressing() {
  s3fs::CodecOptions options;
  options.compress = true;
  return options;
}

// Asks the bucket itself and not a view of it, so folder markers such as "pc1/x/" show up next to
// the files.
std::set<std::string> keys_of(s3::Bucket& bucket) {
  std::set<std::string> keys;
  for (const s3::Object& object : bucket.list_objects().objects) keys.insert(object.key());
  return keys;
}

std::string content_of(const ItemPtr& item) {
  return item->open_read()->read();
}

// What a restore did: items copied, and items refused along the way (path: reason).
struct CopyReport {
  std::vector<std::string> copied;
  std::vector<std::string> reported;
};

// Copies the tree below `folder` into `dest` (a folder reference on the disk), item by item; a
// failing item is reported and the copy goes on, as a restore does.
void copy_tree(const ItemPtr& folder, const FileRef& dest, CopyReport& report) {
  // The listing stands outside the try block. When a subfolder can't be listed, the error leaves
  // the inner call and is reported by the caller against that folder; a failure to list the top
  // folder reaches the test.
  for (const ItemPtr& item : folder->items()) {
    try {
      if (item->is_folder()) {
        FileRef to = dest.join(item->basename() + "/");
        // The folder is made before its items are visited, so one whose items are all left out
        // still appears on the disk. Folders are not counted in `copied`.
        to.mkdir(true);
        copy_tree(item, to, report);
      } else {
        vesk::fs::StreamPtr out = dest.join(item->basename()).open_write();
        out->write(content_of(item));
        // Closing comes before the item is counted, so an error raised while finishing the file
        // puts it among the reported ones instead.
        out->close();
        report.copied.push_back(item->path());
      }
    } catch (const vesk::Error& e) {
      report.reported.push_back(item->path() + ": " + e.message());
    }
  }
}

// Everything below `root` on the disk, as relative paths.
std::set<std::string> disk_tree(const std::string& root) {
  std::set<std::string> out;
  // Folders are listed as well as files ("restore/ok" and "restore/ok/z"), but not the root
  // itself.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    out.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return out;
}

class S3TargetStackTest : public testing_support::S3ServerTest,
                          public ::testing::WithParamInterface<SignatureVersion> {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    // A fatal assertion in the base class ends only its own SetUp, so without this check the lines
    // below would go on with a server that may not have started.
    if (HasFatalFailure()) return;
    // Credentials, endpoint and report are put in a child of the root state, so one test's
    // signature version doesn't carry over to the next.
    vesk::context::State& state = *scope_.state();
    vesk::aws::AwsCredentials::activate_in(state, server().extra_keys().access_key,
                                           server().extra_keys().secret_key);
    s3::S3Auth::activate_in(state);
    vesk::report::Report::activate_in(state);
    vesk::aws::S3Endpoint endpoint;
    endpoint.host = server().host();
    endpoint.scheme = "http";
    endpoint.port = server().port();
    // The bucket goes into the path of the request and not into the host name, which a server on a
    // local address needs.
    endpoint.path_style = true;
    endpoint.signature = GetParam();
    s3::S3::activate_in(state, false, endpoint);
  }

  // A new bucket of this test and signature version.
  s3::Bucket& bucket(const std::string& what) {
    // The signature version is part of the name because each test runs once per version: the
    // second run must not find the objects of the first.
    return s3::Bucket::create(
        "brenvik-stack-" + std::string(vesk::aws::signature_version_text(GetParam())) + "-" + what);
  }
  DbFolderPtr records(s3::Bucket& bucket) {
    // Made on first use and then kept, so repeated calls within a test work on the same database.
    if (!engine_) engine_ = create_fdb_engine(dir_ / "filedb.db");
    return get_filedb(engine_, "S3:" + bucket.name());
  }

  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  NoSleep no_sleep_;
  testing_support::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the fixture lets go of the engine before the
  // folder with the database file is removed.
  std::shared_ptr<const Engine> engine_;
};

TEST_P(S3TargetStackTest, UploadRecordsSizeAndHashAndStoresOnlyTheCodecMetadataAndTag) {
  s3::Bucket& b = bucket("upload");
  DbFolderPtr target = records(b);
  auto stack = make_target_stack(b, compressing(), target).fs;
  std::string content(40000, '\0');
  // A run of 7 byte values repeated over 40000 bytes compresses well, which the size check below
  // relies on, and the length is beyond the two 16000-byte samples of the legacy hash.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 7);
  vesk::iterstreams::BytesStream source(content);
  stack->write_from_stream("/docs/a.txt", source);

  DbFolderPtr docs = std::static_pointer_cast<DbFolder>(target->child("docs"));
  auto file = std::dynamic_pointer_cast<DbFile>(docs->child("a.txt"));
  ASSERT_TRUE(file);
  // A fresh stream over the same content, as the upload has already consumed `source`.
  vesk::iterstreams::BytesStream again(content);
  EXPECT_EQ(file->size(), 40000);
  EXPECT_EQ(file->leg_hash(), get_stream_size_and_hash(again).second);

  // Read straight from the bucket, past the stack, so `body` holds the bytes as stored, still
  // compressed.
  s3::Object stored(b, "docs/a.txt");
  auto response = stored.iter_data();
  const std::string body = response->read(-1);
  // The whole map is compared, so an additional metadata entry fails the test just as a missing
  // one does. The digest is that of the content before compression.
  EXPECT_EQ(stored.metadata,
            (std::map<std::string, std::string>{
                {"__path__", "docs/a.txt"},
                {"stream-format", "bnvk-v2"},
                {"compression", "bz2"},
                {"content-sha256", vesk::crypto::to_hex(vesk::crypto::sha256(content))}}));
  EXPECT_LT(body.size(), content.size()) << "compressed on its way in";
  // Reading through the stack undoes the compression.
  EXPECT_EQ(content_of(stack->lookup("/docs/a.txt")), content);
}

TEST_P(S3TargetStackTest, ListingReconcilesTheDatabaseBothWays) {
  s3::Bucket& b = bucket("reconcile");
  DbFolderPtr target = records(b);
  auto stack = make_target_stack(b, {}, target).fs;
  // Both objects are put directly in the bucket, so the database knows nothing of them; ghost.txt
  // is the opposite, a record without an object.
  b.PUT("docs/", std::string());
  b.PUT("docs/raw.bin", std::string("stored behind the database's back"));
  target->mkdir("docs", true)->create_file("ghost.txt")->change(5, std::nullopt);

  std::vector<std::string> names;
  // Only the listing is asked for. The content of raw.bin is never read, and its new record
  // accordingly has the size -1.
  for (const ItemPtr& item : stack->lookup("/docs/")->items()) names.push_back(item->basename());
  EXPECT_EQ(names, std::vector<std::string>{"raw.bin"});
  DbFolderPtr docs = std::static_pointer_cast<DbFolder>(target->child("docs"));
  EXPECT_FALSE(docs->find("ghost.txt")) << "the record of a missing file is removed";
  auto raw = std::static_pointer_cast<DbFile>(docs->find("raw.bin"));
  ASSERT_TRUE(raw) << "a stored file without a record gets one";
  EXPECT_EQ(raw->size(), -1);
}

TEST_P(S3TargetStackTest, MarkersAndWriteStreams) {
  s3::Bucket& b = bucket("markers");
  // The file is stored without an object "pc1/x/", so the folder exists only as a part of the
  // file's key.
  b.PUT("pc1/x/y.txt", std::string());
  LogCapture log("vesk.aws.s3fs");
  // The view starts at "pc1/", so its path "/x/" stands for the key "pc1/x/".
  auto view = s3fs::S3Filesystem::create(b, compressing(), "pc1/");
  auto root = view->root();
  ASSERT_EQ(root->items().size(), 1u);
  ItemPtr x = root->child("x");
  x->items();
  // The second listing finds the marker the first one wrote, which is why a single message is
  // expected below.
  x->items();
  EXPECT_EQ(keys_of(b), (std::set<std::string>{"pc1/x/", "pc1/x/y.txt"}))
      << "the missing marker was written; the root got none";
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "No S3 directory object -- fixing (/x/)");

  {
    // The stream goes out of scope without close(), and no object may come of it: only a closed
    // stream is stored, as the keys checked below show.
    auto dropped = x->open_create("dropped.txt");
    dropped->write("never closed");
  }
  auto kept = x->open_create("kept.txt");
  kept->write("closed");
  kept->close();
  EXPECT_EQ(keys_of(b), (std::set<std::string>{"pc1/x/", "pc1/x/y.txt", "pc1/x/kept.txt"}));
  EXPECT_EQ(content_of(view->lookup("/x/kept.txt")), "closed");

  // The files go first, since delete_empty is meant for a folder with nothing left in it.
  x->child("kept.txt")->remove();
  x->child("y.txt")->remove();
  view->lookup("/x/")->delete_empty();
  EXPECT_TRUE(keys_of(b).empty()) << "the marker went with its folder";
}

INSTANTIATE_TEST_SUITE_P(S3TargetStack, S3TargetStackTest,
                         ::testing::Values(SignatureVersion::kV2, SignatureVersion::kV4),
                         [](const auto& info) {
                           // Gives each run a readable name; gtest accepts only letters, digits
                           // and underscores here, and the names must differ.
                           return std::string(vesk::aws::signature_version_text(info.param));
                         });

// A restore from a bucket holding keys that can't be paths. The local S3 server keeps objects as
// files named by their keys, so it can't hold such keys (it resolves "../x" and refuses "a//b");
// a scripted server answers the listings a real service would give for them.
class S3TargetStackRestore : public DbFileFixture {
 protected:
  S3TargetStackRestore() {
    vesk::context::State& state = *scope_.state();
    vesk::aws::AwsCredentials::activate_in(state, "BRENVIKTESTKEY000001", "secret");
    s3::S3Auth::activate_in(state);
    vesk::report::Report::activate_in(state);
    vesk::aws::S3Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.scheme = "http";
    endpoint.port = server_.port();
    endpoint.path_style = true;
    // The older signature sends paths and queries as given, as the request lines below expect.
    endpoint.signature = vesk::aws::SignatureVersion::kV2;
    s3::S3::activate_in(state, false, endpoint);
  }

  // A listing answer: common prefixes and objects (key, body size).
  void answer_listing(const std::vector<std::string>& prefixes,
                      const std::vector<std::pair<std::string, int>>& objects) {
    // Declared complete, so a listing is a single request and takes exactly one scripted answer.
    std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
    for (const auto& [key, size] : objects) {
      // Keys are put in as they are, without escaping, so a case must not use characters that XML
      // reads as markup. The line feed in "x\ny" passes through as itself.
      xml += "<Contents><Key>" + key +
             "</Key><LastModified>2024-05-01T10:00:00.000Z</LastModified><Size>" +
             std::to_string(size) + "</Size></Contents>";
    }
    for (const std::string& prefix : prefixes) {
      xml += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
    }
    server_.answer(testing_support::http_response(xml + "</ListBucketResult>",
                                                  "Content-Type: application/xml\r\n"));
  }

  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : server_.received()) lines.push_back(r.request_line());
    return lines;
  }

  testing_support::ScriptServer server_;
  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  NoSleep no_sleep_;
};

TEST_F(S3TargetStackRestore, KeysThatAreNoPathsAreSkippedAndNothingIsWrittenOutside) {
  // The bucket holds "../x", "a/../../x", "a//b", "./y", "..", "x\ny" and "ok/z".
  answer_listing({"../", "./", "a/", "ok/"}, {{"..", 3}, {"x\ny", 3}});
  // Answers are queued in the order the copy asks: the root, "a/", "ok/", then the content of
  // "ok/z". The empty object "a/" is the folder's marker; without it the view would write one, and
  // that request would use up the next answer.
  answer_listing({"a/../", "a//"}, {{"a/", 0}});
  answer_listing({}, {{"ok/", 0}, {"ok/z", 4}});
  // No compression is named in the metadata, so the body is the content itself: 4 bytes, as the
  // listing said.
  server_.answer(testing_support::http_response("good", "x-amz-meta-stream-format: bnvk-v2\r\n"));

  LogCapture log("vesk.aws.s3fs");
  s3::Bucket& bucket = s3::Bucket::get("brenvik-restore");
  auto stack = make_target_stack(bucket, {}, get_filedb(engine(), "S3:brenvik-restore")).fs;
  testing_support::TempDir outer;
  // The restore goes into a subfolder of `outer`, so a file written through "../x" would land in
  // `outer` and show up in the tree checked below.
  std::filesystem::create_directory(outer / "restore");
  CopyReport report;
  copy_tree(stack->root(), vesk::fs::localfs()->ref(outer / "restore/"), report);

  EXPECT_EQ(disk_tree(outer.path()),
            (std::set<std::string>{"restore", "restore/a", "restore/ok", "restore/ok/z"}));
  EXPECT_EQ(report.copied, std::vector<std::string>{"/ok/z"});
  // The bad keys never become items, so the copy has nothing to refuse; they appear only as
  // warnings in the log.
  EXPECT_EQ(report.reported, std::vector<std::string>{});
  std::ifstream restored(outer / "restore/ok/z");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "good");
  std::vector<std::string> warned;
  for (const auto& r : log.records()) {
    if (r.level == vesk::log::WARNING) warned.push_back(r.message);
  }
  const std::string root = "Left out of the listing of /: ", a = "Left out of the listing of /a/: ";
  const std::string dots = ", whose name is '.' or '..'";
  // Within the root's listing the prefixes are reported before the objects, and the line feed is
  // shown escaped, as a backslash and an n.
  EXPECT_EQ(warned, (std::vector<std::string>{
                        root + "'../'" + dots, root + "'./'" + dots, root + "'..'" + dots,
                        root + "'x\\ny', whose name holds a line feed", a + "'a/../'" + dots,
                        a + "'a//', whose name has an empty part"}));
  // Nothing is requested for a left-out prefix, and no marker is written, so four requests match
  // the four answers.
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{
                "GET /brenvik-restore/?delimiter=/&encoding-type=url HTTP/1.1",
                "GET /brenvik-restore/?prefix=a/&delimiter=/&encoding-type=url HTTP/1.1",
                "GET /brenvik-restore/?prefix=ok/&delimiter=/&encoding-type=url HTTP/1.1",
                "GET /brenvik-restore/ok/z HTTP/1.1"}));
}

}  // namespace
}  // namespace filedb::testing
