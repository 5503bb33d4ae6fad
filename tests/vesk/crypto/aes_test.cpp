/*
 * Compares AES-256-CFB8 encryption and decryption with the openssl command-line tool, which must
 * be installed and able to read the test's temporary folder. Tests on the fixture run with a
 * random source that returns a known IV, so that both sides start from the same state. The plain
 * Aes tests leave the random source alone and look at fresh IVs, size checks and lazy sequences.
 * Input is pseudo-random but repeatable, and split() cuts it up to show that chunk borders don't
 * affect the result.
 */
#include "vesk/crypto/aes.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/env.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"

namespace vesk::crypto {
namespace {

using iterstreams::Bytes;
using iterstreams::Chunks;

// Writes `data` to a fresh file under the test's temporary folder; removes it when dropped.
class InputFile {
 public:
  explicit InputFile(const Bytes& data) {
    path_ = ::testing::TempDir() + "brenvik-aes-XXXXXX";
    // mkstemp replaces the X characters inside path_ itself, so path_ then holds the real name
    // that path() returns and the destructor removes.
    int fd = ::mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from the first unwritten one.
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~InputFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The openssl command-line tool's AES-256-CFB8 transformation of `data`: an oracle that
// shares no code with ours.
Bytes openssl_cfb8(const Bytes& key, const Bytes& iv, const Bytes& data, bool decrypt = false) {
  InputFile input(data);
  std::string command = "openssl enc -aes-256-cfb8 " + std::string(decrypt ? "-d" : "-e") + " -K " +
                        to_hex(key) + " -iv " + to_hex(iv) + " -in " + input.path();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  Bytes out;
  // Output is binary and may contain NUL bytes, so it is appended by count and not as a C string.
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose waits for the tool and returns its status. A tool that is missing or rejects its
  // arguments fails the test here, with the command shown.
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Unsigned arithmetic wraps, so a given size and seed give the same bytes on each run. With seed 1
// the first step gives 1103527590, whose bits 16 to 23 make the first byte 0xC6.
Bytes noise(size_t size, unsigned seed) {
  Bytes out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Cuts `data` into chunks of the given sizes, cycling through them; a 0 adds an empty chunk.
std::vector<Bytes> split(const Bytes& data, const std::vector<size_t>& sizes) {
  std::vector<Bytes> chunks;
  size_t pos = 0;
  // Five bytes with sizes {3, 0} give chunks of 3, 0 and 2 bytes. A zero doesn't advance pos, so
  // sizes needs at least one nonzero entry or the loop never ends. Empty data gives no chunks.
  for (size_t i = 0; pos < data.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], data.size() - pos);
    chunks.push_back(data.substr(pos, n));
    pos += n;
  }
  return chunks;
}

// An Env whose random source yields the fixed IV, so the oracle can be given the same one.
class FixedRandomEnv : public platform::EnvWrapper {
 public:
  explicit FixedRandomEnv(Bytes bytes)
      : EnvWrapper(platform::posix_env()), bytes_(std::move(bytes)) {}
  void random_bytes(void* out, size_t size) override {
    // A failed ASSERT returns from this function, so a request for another size never reaches the
    // memcpy and can't read past bytes_.
    ASSERT_EQ(size, bytes_.size());
    std::memcpy(out, bytes_.data(), size);
  }

 private:
  Bytes bytes_;
};

const Bytes kKey = noise(32, 7);
const Bytes kIv = noise(16, 99);

class AesTest : public ::testing::Test {
 protected:
  // Declared before scoped_, so it exists when it is installed as the environment and is destroyed
  // only after scoped_ is gone.
  FixedRandomEnv env_{kIv};
  platform::ScopedEnv scoped_{env_};
};

TEST_F(AesTest, EncryptMatchesTheOpensslTool) {
  AesEncryptor encryptor(kKey);
  ASSERT_EQ(encryptor.iv(), kIv);
  AesDecryptor decryptor(kKey, kIv);
  // The sizes surround the 16-byte AES block. Output is as long as the input throughout, because
  // CFB8 works byte by byte and needs no padding. Both codec objects are reused, so leftover state
  // from one size would spoil the next.
  for (size_t size : {0, 1, 15, 16, 17, 1000, 70001}) {
    SCOPED_TRACE(size);
    const Bytes plain = noise(size, static_cast<unsigned>(size));
    const Bytes expected = openssl_cfb8(kKey, kIv, plain);
    ASSERT_EQ(expected.size(), size);
    EXPECT_TRUE(encryptor.encrypt(plain) == expected);
    EXPECT_TRUE(decryptor.decrypt(expected) == plain);
  }
}

TEST_F(AesTest, ChunkedEncryptionMatchesTheOpensslToolForAnySplit) {
  const Bytes plain = noise(5000, 3);
  const Bytes expected = openssl_cfb8(kKey, kIv, plain);
  // CFB8 feeds ciphertext bytes back into the cipher, so the state has to carry over from one
  // chunk to the next. The zeros add empty chunks at the start, between others and in a row.
  const std::vector<std::vector<size_t>> splits = {
      {1}, {0, 1}, {1, 0, 0}, {3, 0, 16, 1, 100, 7}, {15, 17}, {5000},
  };
  AesEncryptor encryptor(kKey);
  for (const auto& sizes : splits) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    const auto pieces = split(plain, sizes);
    auto out = encryptor.encrypt_iter(iterstreams::chunks_of(pieces));
    Bytes joined;
    size_t index = 0;
    // The loop tests the optional and not the string, so an empty chunk doesn't end it. The
    // assertion on index comes first because pieces[index++] would otherwise read past the end if
    // there were too many chunks.
    while (auto chunk = out->next()) {
      ASSERT_LT(index, pieces.size());
      EXPECT_EQ(chunk->size(), pieces[index++].size()) << "one output chunk per input chunk";
      joined += *chunk;
    }
    EXPECT_EQ(index, pieces.size());
    EXPECT_TRUE(joined == expected);
  }
}

// Decryption works on slices of 4,096 bytes at a time: splits on both sides of a slice's end.
TEST_F(AesTest, DecryptIterEqualsDecryptForAnySplit) {
  // Noise can stand in for ciphertext, since CFB8 has no padding or tag that decryption could
  // reject.
  const Bytes cipher = noise(13000, 11);
  AesDecryptor decryptor(kKey, kIv);
  const Bytes whole = decryptor.decrypt(cipher);
  EXPECT_TRUE(whole == openssl_cfb8(kKey, kIv, cipher, true));
  // Sizes 4095, 1 and 4097 put chunk ends at 4095, 4096 and 8193: just before a slice's end, on
  // it, and one past the next.
  for (const auto& sizes : std::vector<std::vector<size_t>>{
           {1}, {0, 2, 0}, {7, 300, 1, 0, 64}, {4095, 1, 4097}, {4096}, {15, 8190}}) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    auto out = decryptor.decrypt_iter(iterstreams::chunks_of(split(cipher, sizes)));
    EXPECT_TRUE(iterstreams::join(out) == whole);
  }
}

TEST_F(AesTest, EmptyInputGivesEmptyOutput) {
  AesEncryptor encryptor(kKey);
  EXPECT_EQ(encryptor.encrypt(""), "");
  EXPECT_EQ(iterstreams::join(encryptor.encrypt_iter(iterstreams::chunks_of({}))), "");
  // A sequence with one empty chunk yields one empty chunk and then ends, unlike the sequence
  // without chunks above, which yields nothing.
  auto one_empty = encryptor.encrypt_iter(iterstreams::chunks_of({""}));
  EXPECT_EQ(one_empty->next(), "");
  EXPECT_FALSE(one_empty->next());
}

TEST_F(AesTest, EveryOneShotCallStartsFromTheIv) {
  AesEncryptor encryptor(kKey);
  EXPECT_EQ(encryptor.encrypt("same text"), encryptor.encrypt("same text"));
  AesDecryptor decryptor(kKey, kIv);
  const Bytes cipher = encryptor.encrypt("same text");
  EXPECT_EQ(decryptor.decrypt(cipher), "same text");
  EXPECT_EQ(decryptor.decrypt(cipher), "same text");
}

TEST(Aes, EncryptorsDrawFreshIvsAndNameTheKeyByItsDigest) {
  // Without the fixture's fixed random source, two encryptors with one key get different IVs and
  // so different ciphertext, while the digest depends on the key alone.
  AesEncryptor first(kKey), second(kKey);
  EXPECT_EQ(first.iv().size(), kAesIvSize);
  EXPECT_NE(first.iv(), second.iv());
  EXPECT_NE(first.encrypt("same text"), second.encrypt("same text"));
  EXPECT_EQ(first.digest(), second.digest());
  EXPECT_EQ(first.digest(), to_hex(sha256(kKey)));
  EXPECT_EQ(AesEncryptor(Bytes(32, '\0')).digest(),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  EXPECT_EQ(first.cipher(), "AES-256");
}

TEST(Aes, WrongSizesFailAtFirstUseNotAtConstruction) {
  struct Case {
    size_t key_size, iv_size;
  };
  // Each case has just one wrong size. A 16-byte key would suit AES-128 but is refused here, as
  // the cipher is fixed to 256 bits.
  for (const Case c : {Case{32, 0}, Case{32, 15}, Case{32, 17}, Case{16, 16}, Case{0, 16}}) {
    SCOPED_TRACE(testing::Message() << "key " << c.key_size << ", iv " << c.iv_size);
    AesDecryptor decryptor(Bytes(c.key_size, 'k'), Bytes(c.iv_size, 'i'));
    EXPECT_THROW(decryptor.decrypt("data"), ValueError);
    // Empty data must fail too, so the size check can't be skipped when there is nothing to
    // decrypt.
    EXPECT_THROW(decryptor.decrypt(""), ValueError);
    bool pulled = false;
    auto chunks = decryptor.decrypt_iter(iterstreams::make_chunks([&pulled] {
      pulled = true;
      return std::optional<Bytes>();
    }));
    EXPECT_THROW(chunks->next(), ValueError);
    EXPECT_FALSE(pulled) << "the context is made before any input is read";
  }
  try {
    AesDecryptor(kKey, Bytes(8, 'i')).decrypt("x");
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "IV must be 16 bytes long, not 8");
  }
}

TEST(Aes, SequencesAreLazyAndOutliveTheirCodec) {
  // The source lambda holds a reference to pulled, which therefore has to outlive out; being
  // declared first, it is destroyed last.
  int pulled = 0;
  Chunks out;
  {
    AesEncryptor encryptor(kKey);
    // The sequence is used after encryptor is destroyed at the end of this block, so it must own
    // the key and IV it needs. Creating it pulls nothing, and the first next() pulls exactly one
    // chunk.
    out = encryptor.encrypt_iter(iterstreams::make_chunks([&pulled]() -> std::optional<Bytes> {
      if (pulled == 3) return std::nullopt;
      ++pulled;
      return Bytes("abc");
    }));
    EXPECT_EQ(pulled, 0);
  }
  ASSERT_TRUE(out->next());
  EXPECT_EQ(pulled, 1);
  // One of the three chunks is already taken, so the remaining two give 2 * 3 = 6 bytes.
  EXPECT_EQ(iterstreams::join(out).size(), 6u);
}

}  // namespace
}  // namespace vesk::crypto
