// The stored formats checked against code that no one here wrote: Python's bcrypt and
// cryptography modules decode our "bnvk-v2" bodies from their metadata alone, the bzip2 tool
// reads our compressed bodies, and bodies of the earlier formats written by an independent
// Python encoder decode with our legacy decoder. The scripts live in tests/oracles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "codec_test_support.h"
#include "support/temp_dir.h"
#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/bz2_pool.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace vesk::aws::s3fs {
namespace {

using namespace codec_testing;
using iterstreams::chunks_of;
using iterstreams::join;
using testing_support::TempDir;

// Debian's interpreter, where python3-bcrypt and python3-cryptography are installed.
constexpr const char* kPython = "/usr/bin/python3";

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs `command` with its standard error going to `dir`/stderr; answers the exit status and,
// when it failed, that output.
std::pair<int, std::string> run(const std::string& command, const TempDir& dir) {
  const std::string errors = dir / "stderr";
  int status = std::system((command + " 2>" + errors).c_str());
  return {status, status == 0 ? "" : read_file(errors)};
}

std::string oracle(const std::string& script) {
  return std::string(kPython) + " " + BRENVIK_SOURCE_DIR + "/tests/oracles/" + script;
}

TEST(OracleTest, PythonDecodesOurBodiesFromTheirMetadata) {
  const std::string password = "orakel-p\xc3\xa4ss";
  passwords::Passwords::Scoped<> store;
  // The last is compressed in several pieces, joined into one stream of many blocks.
  const Bytes inputs[] = {"", text(50000), text(100000) + noise(200000) + Bytes(100000, '\0'),
                          text(1000000) + noise(1200000) + Bytes(1000000, '\0') + text(200000)};
  for (bool compress : {false, true}) {
    for (bool encrypt : {false, true}) {
      if (!compress && !encrypt) continue;
      for (const Bytes& input : inputs) {
        SCOPED_TRACE(::testing::Message() << "compress=" << compress << " encrypt=" << encrypt
                                          << " size=" << input.size());
        EncodedStream encoded = encode_stream(std::make_shared<iterstreams::BytesStream>(input),
                                              {compress, encrypt, password});
        TempDir dir;
        write_file(dir / "body", encoded.stream->read());
        write_file(dir / "metadata.json", nlohmann::json(encoded.metadata).dump());
        write_file(dir / "password", password);
        auto [status, errors] = run(oracle("bnvk_decode.py") + " " + dir.path(), dir);
        ASSERT_EQ(status, 0) << errors;
        EXPECT_EQ(read_file(dir / "plain"), input);
        if (encrypt) {  // the oracle does check: another password is refused
          write_file(dir / "password", "orakel-pass");
          EXPECT_NE(run(oracle("bnvk_decode.py") + " " + dir.path(), dir).first, 0);
        }
      }
    }
  }
}

TEST(OracleTest, Bzip2ToolReadsOurStreamsAndWeReadIts) {
  const Bytes inputs[] = {"", text(20000), Bytes(2000000, '\0') + noise(300000) + text(500000)};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    TempDir dir;
    write_file(dir / "ours.bz2", join(bz2_iter(chunks_split(input, {16384}))));
    auto [status, errors] = run("bzip2 -d -c " + dir / "ours.bz2" + " >" + dir / "plain", dir);
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(read_file(dir / "plain"), input);

    write_file(dir / "input", input);
    ASSERT_EQ(run("bzip2 -9 -c " + dir / "input" + " >" + dir / "theirs.bz2", dir).first, 0);
    EXPECT_EQ(join(unbz2_iter(chunks_split(read_file(dir / "theirs.bz2"), {4096}))), input);
  }
}

// The block-parallel codecs against the bzip2 tool: many blocks joined into one stream, and
// streams of the tool decoded block by block.
TEST(OracleTest, Bzip2ToolAndTheParallelCodecsReadEachOther) {
  threads::WorkPool pool(3);
  Bytes mixed;
  for (unsigned i = 0; mixed.size() < 3000000; ++i) {
    mixed += text(250000) + noise(150000, i) + Bytes(200000, '\0');
  }
  const Bytes inputs[] = {"", "x", text(20000), mixed};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    TempDir dir;
    write_file(dir / "ours.bz2", join(bz2_pool_iter(chunks_split(input, {16384}), pool)));
    auto [status, errors] = run("bunzip2 -c " + dir / "ours.bz2" + " >" + dir / "plain", dir);
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(read_file(dir / "plain"), input);

    write_file(dir / "input", input);
    ASSERT_EQ(run("bzip2 -9 -c " + dir / "input" + " >" + dir / "theirs.bz2", dir).first, 0);
    EXPECT_EQ(join(unbz2_pool_iter(chunks_split(read_file(dir / "theirs.bz2"), {4096}), pool)),
              input);
  }
}

TEST(OracleTest, BodiesOfTheEarlierFormatsFromAnIndependentEncoderDecode) {
  struct Case {
    const char* name;
    const char* format;
    const char* cipher;
    const char* compression;
    Bytes content;
    std::optional<int> padding;  // nullopt: the fewest bytes that fill a unit
    Bytes appended;              // bytes after the encoder's body
    std::string error;           // empty: decodes
  };
  const Case cases[] = {
      {"legacy Blowfish zlib", "legacy", "Blowfish", "zlib", text(40000), {}, "", ""},
      {"legacy AES bz2", "legacy", "AES", "bz2", text(30000) + noise(5000), {}, "", ""},
      {"legacy AES 31 bytes of padding", "legacy", "AES", "", noise(33), 31, "", ""},
      {"legacy AES 32 bytes of padding", "legacy", "AES", "", noise(32), 32, "",
       "Encryption padding too long"},
      {"legacy compressed only", "legacy", "", "zip", text(10000), {}, "", ""},
      {"simple Blowfish bzip2", "simple", "Blowfish", "bzip2", text(25000), {}, "", ""},
      {"simple AES zip", "simple", "AES", "zip", noise(7000), {}, "", ""},
      {"simple Blowfish, partial block after the body",
       "simple",
       "Blowfish",
       "",
       noise(77),
       {},
       "\x01\x02\x03",
       ""},
  };
  const std::string password = "alt-pa\xc3\x9f";
  passwords::Passwords::Scoped<> store;
  store->remember(password);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "plain", c.content);
    nlohmann::json spec = {{"format", c.format},
                           {"cipher", c.cipher},
                           {"compression", c.compression},
                           {"password", password},
                           {"path", "backups/Documents/notes.txt"},
                           {"salt", "s4lt"},
                           {"padding", nullptr}};
    if (c.padding) spec["padding"] = *c.padding;
    write_file(dir / "spec.json", spec.dump());
    auto [status, errors] = run(oracle("legacy_encode.py") + " " + dir.path(), dir);
    ASSERT_EQ(status, 0) << errors;
    const Bytes body = read_file(dir / "body") + c.appended;
    const Metadata metadata =
        nlohmann::json::parse(read_file(dir / "metadata.json")).get<Metadata>();
    Chunks decoded = decode_iter(chunks_split(body, {7000, 0, 13}), metadata);
    if (c.error.empty()) {
      EXPECT_EQ(join(decoded), c.content);
      continue;
    }
    try {
      join(decoded);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::aws::s3fs
