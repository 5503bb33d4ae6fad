/*
 * Compares digests with a table of known values along two paths: the one-call functions, reached
 * through a small switch, and a Hasher fed one byte at a time. Both are held against the same row,
 * so a failure points to the path that broke. Separate tests check that reading a digest leaves
 * the Hasher able to go on, and that hex output keeps leading zeros.
 */
#include "vesk/crypto/hash.h"

#include <gtest/gtest.h>

namespace vesk::crypto {
namespace {

struct Vector {
  HashAlgorithm algorithm;
  const char* input;
  const char* hex;
};

// Published test vectors (RFC 1321, FIPS 180-2).
const Vector kVectors[] = {
    {HashAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {HashAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {HashAlgorithm::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HashAlgorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashAlgorithm::kSha256, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HashAlgorithm::kSha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashAlgorithm::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

std::string one_shot(HashAlgorithm algorithm, std::string_view data) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return md5(data);
    case HashAlgorithm::kSha1:
      return sha1(data);
    case HashAlgorithm::kSha256:
      return sha256(data);
  }
  return {};
}

TEST(Hash, OneShotAndIncrementalMatchPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(to_hex(one_shot(v.algorithm, v.input)), v.hex);
    Hasher hasher(v.algorithm);
    // The smallest pieces strain the buffering between blocks: the 56-byte SHA-256 message needs 9
    // more bytes of padding and length, 65 in all, so it spills into a second 64-byte block. For
    // an empty input the loop does not run.
    for (char c : std::string_view(v.input)) hasher.update(std::string_view(&c, 1));
    EXPECT_EQ(hasher.hexdigest(), v.hex);
    EXPECT_EQ(hasher.digest().size(), hasher.digest_size());
  }
}

TEST(Hash, DigestCanBeTakenMidwayAndHashingGoesOn) {
  Hasher hasher(HashAlgorithm::kSha256);
  hasher.update("ab");
  EXPECT_EQ(hasher.digest(), sha256("ab"));
  EXPECT_EQ(hasher.digest(), sha256("ab"));
  hasher.update("c");
  EXPECT_EQ(hasher.hexdigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, HexIsLowerCaseTwoDigitsPerByte) {
  // The length 4 is needed: the literal starts with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(to_hex(""), "");
}

}  // namespace
}  // namespace vesk::crypto
