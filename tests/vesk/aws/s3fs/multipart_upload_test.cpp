// Uploads in parts: the part size, the cutting of the encoded body, and whole uploads against
// the local S3 server (small parts, which it takes): round trips under every codec setting, an
// upload interrupted after some parts that goes on without sending them again, and a changed
// file that starts anew.
#include "vesk/aws/s3fs/multipart_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "multipart_test_support.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/multipart.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/aws/s3fs/upload_state.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/iterstreams/file_stream.h"
#include "vesk/iterstreams/iter.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3fs {
namespace {

using testing::Codec;
using testing::kCodecs;
using testing::MemoryStates;
using testing::noise;
using testing::PartTraffic;

constexpr std::int64_t kMiB = 1024 * 1024;
// Sizes in the server tests are multiples of this. The fixture sets it as the smallest part and
// four of it, 262144 bytes, as the threshold, so a body of 5 * kPart + 123 bytes goes as six
// parts.
constexpr std::int64_t kPart = 64 * 1024;

TEST(PartSize, NineThousandPartsHoldTheFileInWholeMiB) {
  struct Case {
    std::int64_t size;
    std::int64_t min_part;
    std::int64_t expected;
  };
  // 9000 parts of 8 MiB hold exactly 9000 * 8 MiB, so one byte more moves the part to the next
  // whole MiB, 9. For 5 TiB, 5242880 MiB / 9000 is about 582.5, rounded up to 583. The last case
  // shows that a minimum that suffices is returned as it is, even when it is no whole MiB.
  const Case cases[] = {
      {0, 8 * kMiB, 8 * kMiB},
      {64 * kMiB, 8 * kMiB, 8 * kMiB},
      {9000 * 8 * kMiB, 8 * kMiB, 8 * kMiB},
      {9000 * 8 * kMiB + 1, 8 * kMiB, 9 * kMiB},
      {5LL * 1024 * 1024 * kMiB, 8 * kMiB, 583 * kMiB},  // 5 TiB: 8993 parts
      {1000, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::int64_t part = part_size_for(c.size, c.min_part);
    EXPECT_EQ(part, c.expected);
    // Division rounded up gives the number of parts. A size of 0 gives 0 here, though the cutter
    // still makes one empty part of an empty body.
    EXPECT_LE((c.size + part - 1) / part, 9000);
  }
}

TEST(PartCutter, PartsOfTheGivenSizeWhateverTheChunks) {
  const std::string body = noise(1000);
  struct Case {
    std::vector<size_t> chunks;  // sizes of the chunks the body comes in
    std::int64_t part_size;
    std::vector<std::int64_t> parts;
  };
  // Parts are filled across chunk borders: in the second case 1 + 0 + 299 bytes make the first
  // part of 300, and the empty chunk neither ends the body nor makes a part of its own. The last
  // case has a part size above the body's, which gives one short part.
  const Case cases[] = {
      {{1000}, 300, {300, 300, 300, 100}},
      {{1, 0, 299, 300, 400}, 300, {300, 300, 300, 100}},
      {{500, 500}, 250, {250, 250, 250, 250}},  // no empty part after an exact end
      {{1000}, 5000, {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part_size);
    std::vector<iterstreams::Bytes> chunks;
    size_t at = 0;
    for (size_t size : c.chunks) {
      chunks.push_back(body.substr(at, size));
      at += size;
    }
    PartCutter cutter(iterstreams::chunks_of(chunks), c.part_size);
    std::string joined;
    std::vector<std::int64_t> sizes;
    while (auto part = cutter.next()) {
      // Part numbers start at 1 and have no gaps; `sizes` holds the parts seen before this one.
      EXPECT_EQ(part->number, static_cast<int>(sizes.size()) + 1);
      const std::string bytes = part->body->read();
      EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), part->size);
      // The digest covers the bytes of this part alone, not the body so far.
      EXPECT_EQ(part->md5, crypto::to_hex(crypto::md5(bytes)));
      sizes.push_back(part->size);
      joined += bytes;
    }
    EXPECT_EQ(sizes, c.parts);
    EXPECT_EQ(joined, body);
  }
}

TEST(ReproducedEncoding, TheRecordedSaltAndIvGiveTheSameBytesAndMetadata) {
  const std::string content = noise(100000) + std::string(50000, 'a');
  const CodecOptions options{true, true, std::string("pw")};
  // With null the encoder draws its own salt and IV; with recorded metadata it takes them from
  // there. Both the joined body and the metadata are returned, because a resumed upload needs both
  // to be the same as before.
  auto encode = [&](const Metadata* reproduce) {
    EncodedChunks encoded =
        encode_chunks(std::make_shared<iterstreams::BytesStream>(content), options, reproduce);
    return std::pair(iterstreams::join(encoded.chunks), encoded.metadata);
  };
  const auto [first, metadata] = encode(nullptr);
  const auto [again, same] = encode(&metadata);
  EXPECT_EQ(again, first);
  EXPECT_EQ(same, metadata);
  EXPECT_NE(encode(nullptr).first, first) << "a new encoding draws a new IV";

  // Each altered record differs from the real one in a single entry, so a refusal can only come
  // from that entry.
  Metadata other_salt = metadata;
  other_salt["encryption-salt"] = std::string(32, '0');
  Metadata extra = metadata;
  extra["color"] = "blue";
  const struct {
    const char* what;
    Metadata recorded;
    CodecOptions options;
    bool expected;
  } cases[] = {
      {"the same", metadata, options, true},
      {"another password", metadata, {true, true, std::string("other")}, false},
      {"no compression now", metadata, {false, true, std::string("pw")}, false},
      {"no encryption now", metadata, {true, false, std::nullopt}, false},
      {"a salt the key digest is not of", other_salt, options, false},
      {"an entry this encoding never writes", extra, options, false},
      {"compressed only",
       {{"stream-format", "bnvk-v2"}, {"compression", "bz2"}},
       {true, false, std::nullopt},
       true},
      {"an earlier format", {{"stream-format", "old"}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(can_reproduce(c.recorded, c.options), c.expected);
  }
  // The encoder itself also refuses a record that the options can't reproduce, so can_reproduce
  // has to be asked first wherever starting anew is the wanted outcome.
  EXPECT_THROW(encode_chunks(std::make_shared<iterstreams::BytesStream>(content),
                             {true, true, std::string("other")}, &metadata),
               ValueError);
}

TEST(PartCutter, AnEmptyBodyIsOneEmptyPart) {
  PartCutter cutter(iterstreams::chunks_of({}), 10);
  auto part = cutter.next();
  // The part is dereferenced next, so a missing one must end the test here. The cutter has to give
  // this one empty part before it reports the end, or an empty body would have nothing to upload.
  ASSERT_TRUE(part);
  EXPECT_EQ(part->size, 0);
  EXPECT_FALSE(cutter.next());
}

// Runs whole uploads against the local server. Every service is activated in a child state of this
// test, with upload records kept in memory, where the tests can look at them through `states_`.
class MultipartLocal : public testing_support::S3ServerTest {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // code below would go on with a server that isn't there.
    if (HasFatalFailure()) return;
    context::State& state = *scope_.state();
    AwsCredentials::activate_in(state, server().extra_keys().access_key,
                                server().extra_keys().secret_key);
    s3::S3Auth::activate_in(state);
    report::Report::activate_in(state);
    S3Endpoint endpoint;
    endpoint.host = server().host();
    endpoint.scheme = "http";
    endpoint.port = server().port();
    endpoint.path_style = true;
    endpoint.signature = SignatureVersion::kV4;
    s3::S3::activate_in(state, false, endpoint);
    // Files from 4 * 65536 = 262144 bytes on go in parts of at least 65536 bytes, which keeps the
    // test bodies small.
    MultipartSettings::activate_in(state, 4 * kPart, kPart);
    states_ = UploadStates::activate_in<MemoryStates>(state);
  }

  s3::Bucket& bucket(const std::string& what) {
    // The counter is static, so each call in this process gets another name, and no test finds the
    // objects or records of an earlier one.
    s3::Bucket& b = s3::Bucket::get("multipart-" + what + "-" + std::to_string(++counter_));
    b.do_create();
    return b;
  }

  // How many parts the server has stored so far.
  static size_t parts_stored() {
    // The count comes from the server's whole log and includes the parts of earlier uploads.
    // Callers therefore take it before and after an upload and compare the difference.
    const std::string log = server().log();
    size_t count = 0;
    for (size_t at = log.find("Stored part"); at != std::string::npos;
         at = log.find("Stored part", at + 1)) {
      ++count;
    }
    return count;
  }

  std::string write_local(const std::string& name, const std::string& content) {
    const std::string path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned. Writing to a name that exists replaces the file's content.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Uploads the local file through the view, as a transfer does.
  static void upload_file(S3Filesystem& view, const std::string& key, const std::string& path) {
    platform::OpenOptions options;
    auto stream = iterstreams::FileStream::open(path, options);
    view.upload(key, *stream);
  }

  static std::string download(const std::shared_ptr<S3Filesystem>& view, const std::string& key,
                              Metadata* metadata = nullptr) {
    auto file = view->file_from_object(s3::Object(view->bucket(), key));
    std::string content = file->open_read()->read();
    if (metadata) {
      s3::Object object(view->bucket(), key);
      // The object's metadata is filled by a request for its data, so the body is fetched a second
      // time here and thrown away.
      object.iter_data()->discard();
      metadata->clear();
      for (const auto& [name, value] : object.metadata) {
        if (name != "__path__") metadata->emplace(name, value);
      }
    }
    return content;
  }

  // Declared first among these members and so destroyed last, after the records and the temporary
  // folder.
  context::StateScope scope_{context::State::root()->child()};
  std::shared_ptr<MemoryStates> states_;
  testing_support::TempDir dir_;
  static inline int counter_ = 0;
};

TEST_F(MultipartLocal, RoundTripsUnderEveryCodecWithTheSingleUploadsMetadata) {
  // 327803 bytes are five full parts and one of 123. Noise doesn't shrink, so the compressed body
  // also stays above the threshold; as a codec may add bytes, the count below is a lower bound.
  const std::string content = noise(5 * kPart + 123);
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    s3::Bucket& b = bucket("round-trip");
    auto view = S3Filesystem::create(b, codec.options);
    const size_t before = parts_stored();
    iterstreams::BytesStream big(content);
    const std::optional<std::int64_t> stored = view->upload("big", big);
    EXPECT_GE(parts_stored() - before, 6u);

    // The same content below the threshold goes as one request: compare what both stored.
    {
      // Raises the threshold to 6553600 bytes for this block only; the fixture's settings are back
      // for the next codec.
      MultipartSettings::Scoped<> higher(100 * kPart, kPart);
      iterstreams::BytesStream small(content);
      view->upload("single", small);
    }

    Metadata parted, single;
    EXPECT_EQ(download(view, "big", &parted), content);
    EXPECT_EQ(download(view, "single", &single), content);
    s3::Object object(b, "big");
    object.iter_data()->discard();
    EXPECT_EQ(stored, object.size) << "the stored size is what the service holds";
    // Compared before the loop, because parted[name] inserts an empty entry for a name that is
    // missing and would change the size.
    EXPECT_EQ(parted.size(), single.size());
    for (const auto& [name, value] : single) {
      // The two uploads are separate encodings, and each draws its own IV.
      if (name != "encryption-iv") {
        EXPECT_EQ(parted[name], value) << name;
      }
    }
    EXPECT_EQ(states_->size(), 0u) << "no record without a local file";
  }
}

TEST_F(MultipartLocal, AnInterruptedUploadGoesOnWithoutSendingItsPartsAgain) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    s3::Bucket& b = bucket("resume");
    auto view = S3Filesystem::create(b, codec.options);
    // 393221 bytes make seven parts, six full ones and one of about 5 bytes.
    const std::string content = noise(6 * kPart + 5, 7);
    const std::string path = write_local(std::string("resume-") + codec.name, content);

    const size_t before = parts_stored();
    {
      // The limit is 131172 bytes: two whole parts of 65536 pass, and the third goes beyond it
      // while it is being sent. So exactly two parts are stored and recorded when the cancel is
      // thrown.
      PartTraffic cancel(2 * kPart + 100);
      EXPECT_THROW(upload_file(*view, "docs/big", path), ProcessCancelled);
    }
    const size_t first_run = parts_stored() - before;
    EXPECT_EQ(first_run, 2u);
    std::optional<PendingUpload> record =
        states_->load({s3::S3::get()->service_host(), b.name(), "docs/big"});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parts.size(), 2u);
    EXPECT_EQ(record->file.path, path);
    EXPECT_EQ(record->file.size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(record->part_size, kPart);

    // The two stored parts are kept, so the rest must continue the same encoded body. With
    // encryption this works only because the recorded salt and IV give the same bytes again.
    upload_file(*view, "docs/big", path);
    EXPECT_EQ(parts_stored() - before - first_run, 5u) << "parts 3 to 7 only";
    EXPECT_EQ(download(view, "docs/big"), content);
    EXPECT_EQ(states_->size(), 0u) << "the record ends with the upload";
  }
}

TEST_F(MultipartLocal, AChangedFileStartsAnew) {
  s3::Bucket& b = bucket("changed");
  CodecOptions options{true, true, std::string("multipart secret")};
  auto view = S3Filesystem::create(b, options);
  const std::string path = write_local("changed", noise(6 * kPart, 3));
  {
    PartTraffic cancel(2 * kPart + 100);
    EXPECT_THROW(upload_file(*view, "big", path), ProcessCancelled);
  }
  // Ids stay in this list after their record is forgotten or replaced, so the first upload's id
  // can still be compared after the second has ended.
  const std::string first_id = states_->ids().back();

  // The new content has the same length as the old one and differs only in its seed, so the size
  // alone doesn't reveal the change.
  const std::string changed = noise(6 * kPart, 4);
  write_local("changed", changed);
  const size_t before = parts_stored();
  upload_file(*view, "big", path);
  EXPECT_GE(parts_stored() - before, 6u) << "every part of the new content";
  EXPECT_NE(states_->ids().back(), first_id);
  EXPECT_EQ(download(view, "big"), changed);
}

TEST_F(MultipartLocal, OtherSettingsStartAnew) {
  s3::Bucket& b = bucket("settings");
  const std::string content = noise(6 * kPart, 5);
  const std::string path = write_local("settings", content);
  {
    auto view = S3Filesystem::create(b, {true, true, std::string("first password")});
    PartTraffic cancel(2 * kPart + 100);
    EXPECT_THROW(upload_file(*view, "big", path), ProcessCancelled);
  }
  // The file is unchanged, but the record was made with another password and can't be reproduced
  // with this one. Going on with it would join parts under two keys into one object.
  auto view = S3Filesystem::create(b, {true, true, std::string("second password")});
  const size_t before = parts_stored();
  upload_file(*view, "big", path);
  EXPECT_GE(parts_stored() - before, 6u);
  EXPECT_EQ(download(view, "big"), content);
}

TEST_F(MultipartLocal, OnlyFilesFromTheThresholdOnGoInParts) {
  s3::Bucket& b = bucket("threshold");
  auto view = S3Filesystem::create(b, {});
  const size_t before = parts_stored();
  // At 262143 bytes the upload is a single request and no part is stored; at 262144 it is exactly
  // four parts, since the plain codec adds nothing to the body.
  iterstreams::BytesStream below(noise(4 * kPart - 1));
  view->upload("below", below);
  EXPECT_EQ(parts_stored(), before);
  iterstreams::BytesStream at(noise(4 * kPart));
  view->upload("at", at);
  EXPECT_EQ(parts_stored() - before, 4u);
}

}  // namespace
}  // namespace vesk::aws::s3fs
