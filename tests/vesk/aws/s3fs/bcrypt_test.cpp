#include "vesk/aws/s3fs/bcrypt.h"

#include <gtest/gtest.h>

#include "vesk/crypto/hash.h"
#include "vesk/errors.h"

namespace vesk::aws::s3fs {
namespace {

std::string counting_salt() {
  std::string salt;
  for (int i = 0; i < 16; ++i) salt.push_back(static_cast<char>(i));
  return salt;
}

TEST(BcryptTest, PublishedVectorAtCostTen) {
  const std::string hash = bcrypt("password", counting_salt(), 10);
  EXPECT_EQ(crypto::to_hex(hash), "26f284b5b99b0d0ec27d2f4fcbb606a1849b3170b62a63");
  EXPECT_EQ(crypto::to_hex(crypto::sha256(hash)),
            "631f687dd74094502bf80658755a494ab5120454b38040d15ca881ae7ecf716d");
}

TEST(BcryptTest, Base64UsesBcryptsAlphabetAndOrder) {
  EXPECT_EQ(bcrypt_b64_encode(counting_salt()), "..CA.uOD/eaGAOmJB.yMBu");
  EXPECT_EQ(bcrypt_b64_decode("..CA.uOD/eaGAOmJB.yMBu"), counting_salt());
  EXPECT_EQ(bcrypt_b64_encode(""), "");
  EXPECT_EQ(bcrypt_b64_encode(std::string(3, '\xff')), "9999");
  for (size_t size = 0; size <= 24; ++size) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    EXPECT_EQ(bcrypt_b64_decode(bcrypt_b64_encode(bytes)), bytes);
  }
  EXPECT_THROW(bcrypt_b64_decode("ab=c"), ValueError);
  EXPECT_THROW(bcrypt_b64_decode("abcde"), ValueError);  // no byte string has 5 characters
}

TEST(BcryptTest, RefusesWhatItCannotComputeFaithfully) {
  struct Case {
    const char* name;
    std::string password;
    std::string salt;
    int rounds;
    const char* error;
  };
  const Case cases[] = {
      {"short salt", "pw", std::string(15, 's'), 10, "Salt must be 16 char long"},
      {"long salt", "pw", std::string(17, 's'), 10, "Salt must be 16 char long"},
      {"cost below 4", "pw", counting_salt(), 3, "Invalid salt"},
      {"cost above 31", "pw", counting_salt(), 32, "Invalid salt"},
      {"zero character", std::string("pa\0ss", 5), counting_salt(), 4,
       "A password that contains a zero character cannot be used"},
      {"255 bytes", std::string(255, 'p'), counting_salt(), 4,
       "A password of 255 bytes or more cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      bcrypt(c.password, c.salt, c.rounds);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_EQ(bcrypt(std::string(254, 'p'), counting_salt(), 4).size(), kBcryptHashSize);
  EXPECT_EQ(bcrypt("", counting_salt(), 4).size(), kBcryptHashSize);
}

// bcrypt keys on the first 72 bytes; longer passwords (below the limit) are accepted as every
// standard implementation accepts them.
TEST(BcryptTest, OnlyTheFirst72BytesCount) {
  const std::string base(72, 'k');
  EXPECT_EQ(bcrypt(base + "a", counting_salt(), 4), bcrypt(base + "b", counting_salt(), 4));
  EXPECT_NE(bcrypt(base.substr(1) + "a", counting_salt(), 4),
            bcrypt(base.substr(1) + "b", counting_salt(), 4));
}

}  // namespace
}  // namespace vesk::aws::s3fs
