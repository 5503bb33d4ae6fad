#include "vesk/crypto/hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/errors.h"

namespace vesk::crypto {
namespace {

struct Vector {
  const char* name;
  std::string key;
  std::string data;
  const char* sha1_hex;
  const char* sha256_hex;
};

// RFC 2202 (SHA-1) and RFC 4231 (SHA-256) test cases 1, 2 and 6 (a key longer than the block),
// plus the empty key and message.
const Vector kVectors[] = {
    {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"long key", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "90d0dace1c1bdc957339307803160335bde6df2b",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"empty", "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d",
     "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
};

TEST(Hmac, MatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(to_hex(hmac_sha1(v.key, v.data)), v.sha1_hex);
    EXPECT_EQ(to_hex(hmac_sha256(v.key, v.data)), v.sha256_hex);
  }
}

// Given in pieces of every split point (and with empty pieces), the incremental HMAC gives the
// one-shot result: the published vectors, both digests.
TEST(Hmac, PiecewiseHmacEqualsTheOneShotOne) {
  for (const auto& v : kVectors) {
    for (size_t cut = 0; cut <= v.data.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << v.name << ", cut at " << cut);
      for (HashAlgorithm algorithm : {HashAlgorithm::kSha1, HashAlgorithm::kSha256}) {
        HmacHasher hasher(algorithm, v.key);
        hasher.update(v.data.substr(0, cut)).update("").update(v.data.substr(cut));
        EXPECT_EQ(to_hex(hasher.digest()), to_hex(hmac(algorithm, v.key, v.data)));
      }
    }
  }
}

TEST(Hmac, BinaryKeysAndDataAreNotCutAtZeroBytes) {
  std::string key("k\0ey", 4), data("da\0ta", 5);
  EXPECT_NE(hmac_sha256(key, data), hmac_sha256("k", data));
  EXPECT_NE(hmac_sha256(key, data), hmac_sha256(key, "da"));
  EXPECT_EQ(hmac(HashAlgorithm::kMd5, key, data).size(), 16u);
}

// Hashing and HMAC share one table of digests; a value outside it is an error, not a crash.
TEST(Hmac, AnAlgorithmOutsideTheEnumerationIsRefusedLikeByTheHasher) {
  const auto unknown = static_cast<HashAlgorithm>(99);
  EXPECT_THROW(hmac(unknown, "key", "data"), RuntimeError);
  EXPECT_THROW(Hasher{unknown}, RuntimeError);
}

}  // namespace
}  // namespace vesk::crypto
