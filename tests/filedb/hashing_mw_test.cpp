// The hashing layer over an in-memory store: uploads recorded with size and legacy hash, records
// reconciled with listings, deletions through the layer.
#include "filedb/hashing_mw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "filedb/legacy_hash.h"
#include "filedb_test_support.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/iterstreams/file_stream.h"

namespace filedb::testing {
namespace {

using testing_support::LogCapture;
using testing_support::MemoryFs;
using vesk::iterstreams::Bytes;
using vesk::iterstreams::BytesStream;

// A store that takes whole streams (like the bucket view) and can be told to fail.
class StreamingFs : public MemoryFs {
 public:
  // The layer is expected to look at this capability to choose between handing a stream on and
  // copying it, so both stores are run through the same upload tests.
  StreamingFs() : caps_({"write-from-stream"}) {}
  const vesk::caps::Capabilities& caps() const override { return caps_; }
  void write_from_stream(const std::string& path, vesk::iterstreams::Stream& stream) override {
    // Refused before anything is read or added, so a failed upload leaves neither a file in the
    // store nor a half-read source.
    if (fail) throw vesk::IOError("upload refused");
    add_file(path, stream.read());
  }
  bool fail = false;

 private:
  vesk::caps::Capabilities caps_;
};

// A stream that can only be read, once.
class OneWayStream : public vesk::iterstreams::Stream {
 public:
  // Announces only "read", so whoever takes it cannot go back to the start: size, hash and content
  // all have to come from a single pass.
  explicit OneWayStream(Bytes data) : data_(std::move(data)) {}
  const vesk::caps::Capabilities& caps() const override {
    static const vesk::caps::Capabilities kCaps({"read"});
    return kCaps;
  }

 protected:
  // Clips the request to what is left and returns 0 once everything was handed out, which ends the
  // reading. With 19 bytes and requests of 16 it gives 16, then 3, then 0.
  size_t read_into(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  Bytes data_;
  size_t pos_ = 0;
};

Bytes content_of(MemoryFs& fs, const std::string& path) {
  return fs.lookup(path)->open_read()->read();
}

class HashingTest : public DbFileFixture {
 protected:
  HashingTest() { make_layer(MemoryFs::create()); }

  // Swaps store, records and layer together. The target comes from engine(), so a test that wants
  // another database has to set engine_ before calling this. The target's name "S3:b" is where the
  // "/S3:b" in front of the expected paths comes from.
  void make_layer(std::shared_ptr<MemoryFs> inner) {
    inner_ = std::move(inner);
    target_ = get_filedb(engine(), "S3:b");
    mw_ = HashingMiddleware::create(inner_, target_);
  }
  // Saving hands the pending changes over and draining waits for them to be written. The method
  // returns void because a fatal gtest assertion needs that; a failure leaves only this method,
  // and the calling test goes on.
  void flush() {
    target_->db().save();
    ASSERT_TRUE(target_->db().drain(kWait));
  }
  // The records below the target, from the database file.
  std::set<std::string> saved_files() {
    // The snapshot is read from the database file, not from the records in memory, so pending
    // changes must be written first.
    flush();
    return read_snapshot(db_path()).files;
  }
  // Builds the line a snapshot shows for a file: path, size and hash in hex. For "/f" holding
  // "one" that is "/S3:b/f 3 " and 40 hex digits. Size and hash come from
  // get_stream_size_and_hash, so the layer has to agree with it however it read the upload.
  static std::string record(const std::string& path, const Bytes& content) {
    auto stream = std::make_unique<BytesStream>(content);
    auto [size, hash] = get_stream_size_and_hash(*stream);
    return "/S3:b" + path + " " + std::to_string(size) + " " + vesk::crypto::to_hex(hash);
  }

  std::shared_ptr<MemoryFs> inner_;
  DbFolderPtr target_;
  std::shared_ptr<HashingMiddleware> mw_;
};

TEST_F(HashingTest, CapabilitiesAddWritingFromAStream) {
  EXPECT_TRUE(mw_->caps().has("write-from-stream"));
  EXPECT_TRUE(mw_->caps().has("middleware"));
  // The plain store lacks the capability, so the layer itself must supply it.
  EXPECT_FALSE(inner_->caps().has("write-from-stream"));
}

// Uploading to /a/b/c.txt records a, b and c.txt with the upload's size and hash, whatever the
// store and whether the stream can seek.
TEST_F(HashingTest, UploadRecordsFoldersAndTheFile) {
  const Bytes content = "hello, hashed world";
  for (bool streaming_store : {false, true}) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "streaming store " << streaming_store << ", seekable " << seekable);
      // Each of the four rounds has its own database file, so a record left by an earlier round
      // can't satisfy the checks. The engine is replaced before make_layer, which takes the target
      // from it.
      testing_support::TempDir dir;
      engine_ = create_fdb_engine(dir / "filedb.db");
      make_layer(streaming_store ? std::make_shared<StreamingFs>() : MemoryFs::create());
      if (!streaming_store)
        vesk::fs::fileref(inner_, "/a/b/").mkdir();  // the store's folders exist

      std::unique_ptr<vesk::iterstreams::Stream> source;
      if (seekable) {
        source = std::make_unique<BytesStream>(content);
      } else {
        source = std::make_unique<OneWayStream>(content);
      }
      mw_->write_from_stream("/a/b/c.txt", *source);
      EXPECT_EQ(content_of(*inner_, "/a/b/c.txt"), content);
      // The layer closes what it copied from; a stream it hands on belongs to the store.
      EXPECT_EQ(source->closed(), !(seekable && streaming_store));

      auto c = std::static_pointer_cast<DbFile>(
          std::static_pointer_cast<DbFolder>(
              std::static_pointer_cast<DbFolder>(target_->child("a"))->child("b"))
              ->child("c.txt"));
      // Checked on the record in memory, before the flush, so a wrong size here is the upload's
      // doing and not the saving's.
      EXPECT_EQ(c->size(), static_cast<std::int64_t>(content.size()));
      flush();
      const Snapshot snapshot = read_snapshot(dir / "filedb.db");
      EXPECT_EQ(snapshot.folders, (std::set<std::string>{"/S3:b/", "/S3:b/a/", "/S3:b/a/b/"}));
      EXPECT_EQ(snapshot.files, std::set<std::string>{record("/a/b/c.txt", content)});
    }
  }
}

TEST_F(HashingTest, UploadingAgainUpdatesTheRecord) {
  // The temporary stream lives until the end of the full expression, so it outlasts the call that
  // reads it.
  mw_->write_from_stream("/f", *std::make_unique<BytesStream>("one"));
  mw_->write_from_stream("/f", *std::make_unique<BytesStream>("second"));
  // The set holds one line, with size 6: the second upload changed the record of the first instead
  // of adding another.
  EXPECT_EQ(saved_files(), std::set<std::string>{record("/f", "second")});
}

// An upload from a local file leaves the file's identity, taken before the upload read anything,
// and the digest of what the upload read, with the record; the upload's reads are all there is.
TEST_F(HashingTest, AnUploadFromALocalFileRemembersWhatTheFileLookedLike) {
  Bytes content(100000, '\0');
  // The pattern repeats every 253 bytes, an odd length that no power-of-two buffer is a multiple
  // of, so a block that is lost, repeated or swapped during copying changes the digest.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  const std::string local = dir_ / "local.bin";
  {
    // The inner scope closes the file, so all of its bytes are written before its identity is
    // taken.
    std::ofstream out(local, std::ios::binary);
    out << content;
  }
  const platform::FileInfo info = *platform::Env::get().stat(local);
  for (bool streaming_store : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "streaming store " << streaming_store);
    make_layer(streaming_store ? std::make_shared<StreamingFs>() : MemoryFs::create());
    // Together with the clock read after the upload this brackets the time noted in the record.
    const std::int64_t before = now_ns();
    mw_->write_from_stream("/f", *vesk::iterstreams::FileStream::open(local, {}));
    auto f = std::static_pointer_cast<DbFile>(target_->child("f"));
    ASSERT_TRUE(f->stat());
    EXPECT_EQ(f->stat()->identity, identity_of(info));
    EXPECT_EQ(f->stat()->digest, vesk::crypto::sha256(content));
    EXPECT_GE(f->stat()->taken_ns, before);
    EXPECT_LE(f->stat()->taken_ns, now_ns());

    // Content from anywhere else vouches for no local file: what was remembered goes.
    mw_->write_from_stream("/f", *std::make_unique<BytesStream>(content));
    // The bytes are the same as before, so it is their origin that counts. The check goes through
    // the pointer taken after the first upload, so the record must be changed in place, not
    // replaced.
    EXPECT_EQ(f->stat(), std::nullopt);
  }
}

TEST_F(HashingTest, AFolderPathIsNoFileToUpload) {
  for (const char* path : {"/", "/a/"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(mw_->write_from_stream(path, *std::make_unique<BytesStream>("x")), vesk::ValueError);
  }
  // The refusal comes before any record is made: not even a folder "a" is left behind for "/a/".
  EXPECT_TRUE(target_->items().empty());
}

TEST_F(HashingTest, UploadReplacesARecordOfTheOtherKind) {
  target_->create_file("a");  // the store had a file "a"; now it gets a folder of that name
  vesk::fs::fileref(inner_, "/a/").mkdir();
  mw_->write_from_stream("/a/c.txt", *std::make_unique<BytesStream>("c"));
  // The file record "a" had to go before a folder of that name could hold c.txt; only the new file
  // is left.
  EXPECT_EQ(saved_files(), std::set<std::string>{record("/a/c.txt", "c")});
}

TEST_F(HashingTest, AFailedUploadLeavesTheDatabaseUntouched) {
  for (bool streaming_store : {true, false}) {
    SCOPED_TRACE(::testing::Message() << "streaming store " << streaming_store);
    if (streaming_store) {
      auto streaming = std::make_shared<StreamingFs>();
      streaming->fail = true;
      make_layer(streaming);
    } else {
      make_layer(MemoryFs::create());  // without the folder /a/, the store refuses the write
    }
    // With earlier changes written out, any dirty record counted below can only come from the
    // failed upload.
    flush();
    EXPECT_THROW(mw_->write_from_stream("/a/c.txt", *std::make_unique<BytesStream>("x")),
                 vesk::IOError);
    EXPECT_TRUE(target_->items().empty());
    EXPECT_EQ(target_->db().dirty_count(), 0u);
  }
}

TEST_F(HashingTest, ListingReconcilesTheRecordsBothWays) {
  inner_->add_file("/x/keep.txt", "kept");
  inner_->add_file("/x/new.txt", "no record yet");
  inner_->add_file("/x/k/inside", "a folder where the record says file");
  // Four cases meet in this folder: keep.txt is on both sides, new.txt only in the store, gone.txt
  // and gonedir only in the records, and k is on both sides but as different kinds.
  DbFolderPtr x = target_->mkdir("x");
  x->create_file("keep.txt")->change(4, sha1("kept"));
  x->create_file("gone.txt");
  x->mkdir("gonedir")->create_file("deep");
  x->create_file("k");

  // The capture has to stand before items() is called, since the listing is what reconciles and
  // logs.
  LogCapture log("filedb.hashing_mw");
  std::vector<vesk::fs::ItemPtr> items = mw_->lookup("/x/")->items();
  std::vector<std::string> messages;
  for (const auto& r : log.records()) messages.push_back(r.message);
  std::sort(messages.begin(), messages.end());
  // The item k is reported twice, because its file record is removed and a folder record created
  // in its place. Sorting the messages keeps the test free of the order in which they are logged.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Creating missing filedb entry for /x/k/",
                          "Creating missing filedb entry for /x/new.txt",
                          "Removing filedb record for non-existing item: /x/gone.txt",
                          "Removing filedb record for non-existing item: /x/gonedir",
                          "Removing filedb record for non-existing item: /x/k",
                      }));
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    auto paired = std::static_pointer_cast<HashingItem>(item);
    EXPECT_EQ(paired->dbitem()->name(), item->basename());
    EXPECT_EQ(paired->dbitem()->is_folder(), item->is_folder());
  }
  // A record made from a listing has size -1 and no hash, as the listing reads no content, while
  // keep.txt keeps the values it had. The record "deep" went along with gonedir.
  EXPECT_EQ(saved_files(),
            (std::set<std::string>{"/S3:b/x/keep.txt 4 " + vesk::crypto::to_hex(sha1("kept")),
                                   "/S3:b/x/new.txt -1 NULL"}));
  EXPECT_EQ(read_snapshot(db_path()).folders,
            (std::set<std::string>{"/S3:b/", "/S3:b/x/", "/S3:b/x/k/"}));
}

TEST_F(HashingTest, LookupParentAndNewFoldersArePaired) {
  inner_->add_file("/d/f", "1");
  vesk::fs::ItemPtr f = mw_->lookup("/d/f");
  auto paired = std::static_pointer_cast<HashingItem>(f);
  EXPECT_EQ(paired->dbitem()->path(), "/S3:b/d/f");
  EXPECT_EQ(f->size(), 1);
  EXPECT_EQ(f->open_read()->read(), "1");
  auto up = std::static_pointer_cast<HashingItem>(f->parent());
  EXPECT_EQ(up->path(), "/d/");
  // Compares pointers: the parent is paired with the very record the target holds, not with a
  // copy.
  EXPECT_EQ(up->dbitem(), target_->child("d"));
  EXPECT_EQ(mw_->root()->parent(), nullptr);

  auto made = std::static_pointer_cast<HashingItem>(mw_->root()->create_folder("new"));
  EXPECT_TRUE(inner_->contains("/new/"));
  EXPECT_EQ(made->dbitem(), target_->child("new"));
  EXPECT_THROW(mw_->root()->create_folder("new"), vesk::ValueError) << "Subitem already exists";

  EXPECT_THROW(f->open_write(), vesk::NotImplementedError);
  EXPECT_THROW(f->open_append(), vesk::NotImplementedError);
  // Writing through open_create reaches the store only; the check below finds no record for
  // "plain".
  mw_->lookup("/d/")->open_create("plain")->write("no record");
  EXPECT_EQ(target_->child("d")->is_folder()
                ? std::static_pointer_cast<DbFolder>(target_->child("d"))->find("plain")
                : nullptr,
            nullptr);
}

TEST_F(HashingTest, RemovingDeletesTheStoreItemThenTheRecord) {
  mw_->write_from_stream("/f", *std::make_unique<BytesStream>("1"));
  inner_->add_file("/tree/a/b", "2");
  inner_->add_file("/tree/c", "3");
  mw_->lookup("/tree/a/")->items();  // records for the folder and below
  mw_->lookup("/f")->remove();
  EXPECT_FALSE(inner_->contains("/f"));
  EXPECT_EQ(target_->find("f"), nullptr);
  mw_->lookup("/tree/")->remove();
  EXPECT_FALSE(inner_->contains("/tree/"));
  EXPECT_EQ(target_->find("tree"), nullptr);
  // Nothing is left but the target's own folder, so removing a tree takes the nested records for a
  // and b with it.
  EXPECT_EQ(saved_files(), std::set<std::string>{});
  EXPECT_EQ(read_snapshot(db_path()).folders, std::set<std::string>{"/S3:b/"});
}

TEST_F(HashingTest, DeleteEmptyKeepsARecordThatStillHasChildren) {
  vesk::fs::fileref(inner_, "/e/").mkdir();
  vesk::fs::fileref(inner_, "/empty/").mkdir();
  target_->mkdir("e")->create_file("stale");
  try {
    // A lookup doesn't list the folder, so "stale" isn't reconciled away and still blocks the
    // removal of the record. The store's folder is empty and goes first, which is why the error
    // comes after that deletion.
    mw_->lookup("/e/")->delete_empty();
    FAIL() << "no error";
  } catch (const vesk::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "filedb folder not empty");
  }
  EXPECT_FALSE(inner_->contains("/e/")) << "the store's folder is gone first";
  EXPECT_NE(target_->find("e"), nullptr);

  mw_->lookup("/empty/")->delete_empty();
  EXPECT_FALSE(inner_->contains("/empty/"));
  EXPECT_EQ(target_->find("empty"), nullptr);
}

}  // namespace
}  // namespace filedb::testing
