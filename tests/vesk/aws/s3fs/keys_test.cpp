/*
 * Derives encryption keys from passwords and salts and checks that they are right, cached for the
 * process and found again from a salt and a digest alone. Tests derive through BCrypt::kdf, or
 * through a helper that bypasses the caches, and then search with find_key. Two counters show
 * which path was taken: the number of derivations, read as a difference, and the number of times
 * the password store was asked.
 */
#include "vesk/aws/s3fs/keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codec_test_support.h"
#include "platform/env.h"
#include "vesk/aws/s3fs/bcrypt.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/passwords/passwords.h"

namespace vesk::aws::s3fs {
namespace {

using codec_testing::CountingPasswords;

// The caches live for the whole process, so every test works under a salt of its own.
class KeysTest : public ::testing::Test {
 protected:
  KeysTest() : salt_(kBcryptSaltSize, '\0') {
    platform::Env::get().random_bytes(salt_.data(), salt_.size());
  }
  // (K, D) computed without the caches.
  static DerivedKey uncached(const std::string& password, const std::string& salt) {
    // The key is the SHA-256 of the raw bcrypt output, and the digest is the hex SHA-256 of that
    // key. Nothing is left in the caches, so a later find_key has to search for the password.
    DerivedKey derived{crypto::sha256(bcrypt(password, salt, BCrypt::kCost)), {}};
    derived.digest = crypto::to_hex(crypto::sha256(derived.key));
    return derived;
  }

  std::string salt_;
  passwords::Passwords::Scoped<CountingPasswords> store_;
};

TEST_F(KeysTest, KeyIsSha256OfTheRawHashAndDigestNamesIt) {
  std::string salt;
  for (int i = 0; i < 16; ++i) salt.push_back(static_cast<char>(i));
  const DerivedKey derived = BCrypt::kdf("password", salt);
  EXPECT_EQ(crypto::to_hex(derived.key),
            "631f687dd74094502bf80658755a494ab5120454b38040d15ca881ae7ecf716d");
  EXPECT_EQ(derived.digest, crypto::to_hex(crypto::sha256(derived.key)));
}

TEST_F(KeysTest, OneDerivationPerSaltAndPasswordAndNoQuestionForOwnKeys) {
  // The count covers the whole process and other tests add to it, so only the difference from here
  // means anything.
  const auto before = BCrypt::derivations();
  const DerivedKey first = BCrypt::kdf("own secret", salt_);
  const DerivedKey again = BCrypt::kdf("own secret", salt_);
  EXPECT_EQ(BCrypt::derivations() - before, 1u);
  EXPECT_EQ(again.key, first.key);

  const FoundKey found = BCrypt::find_key(salt_, first.digest);
  EXPECT_EQ(found.key, first.key);
  EXPECT_EQ(found.password, "own secret");
  EXPECT_EQ(store_->asked.load(), 0);
  EXPECT_EQ(BCrypt::derivations() - before, 1u);

  BCrypt::kdf("other secret", salt_);
  EXPECT_EQ(BCrypt::derivations() - before, 2u);
}

TEST_F(KeysTest, UnknownDigestIsFoundThroughTheStoreOnce) {
  // Going through kdf here would cache the key, and find_key would answer without asking the
  // store.
  const DerivedKey expected = uncached("right", salt_);
  // The long text can't be a bcrypt password; it must not end the search.
  for (const char* p : {"wrong", "", "right"}) store_->remember(std::string(p));
  store_->remember(std::string(300, 'x'));
  const auto before = BCrypt::derivations();

  const FoundKey found = BCrypt::find_key(salt_, expected.digest);
  EXPECT_EQ(found.password, "right");
  EXPECT_EQ(found.key, expected.key);
  EXPECT_EQ(store_->asked.load(), 1);
  // The three runs are "wrong", the empty password and "right"; the 300-byte text adds none.
  EXPECT_EQ(BCrypt::derivations() - before, 3u);

  BCrypt::find_key(salt_, expected.digest);
  EXPECT_EQ(store_->asked.load(), 1);
  EXPECT_EQ(BCrypt::derivations() - before, 3u);
}

TEST_F(KeysTest, NoMatchingPasswordRaisesWrongPassword) {
  store_->remember(std::string("guess"));
  const DerivedKey other = uncached("unknown", salt_);
  EXPECT_THROW(BCrypt::find_key(salt_, other.digest), WrongPassword);

  // Digests are compared as text: the stored one must be lower-case.
  std::string upper = BCrypt::kdf("guess", salt_).digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "guess" is in the store and its key was derived just above, so letter case is the only reason
  // left for the refusal.
  EXPECT_THROW(BCrypt::find_key(salt_, upper), WrongPassword);
}

TEST_F(KeysTest, SaltOfAnotherSizeFailsBeforeTheStoreIsAsked) {
  try {
    // The salt is one byte short at 15, while the 64 characters have the length of a real digest,
    // so only the salt can be at fault.
    BCrypt::find_key(salt_.substr(1), std::string(64, 'a'));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Salt must be 16 char long");
  }
  EXPECT_EQ(store_->asked.load(), 0);
}

TEST_F(KeysTest, PasswordsAreHashedAsTheirUtf8Bytes) {
  const std::string composed = "caf\xc3\xa9";     // é as one code point
  const std::string decomposed = "cafe\xcc\x81";  // e and a combining accent
  const DerivedKey a = BCrypt::kdf(composed, salt_);
  const DerivedKey b = BCrypt::kdf(decomposed, salt_);
  // Both strings look the same on screen, so different keys show that no Unicode normalisation
  // takes place before hashing.
  EXPECT_NE(a.key, b.key);
  EXPECT_EQ(a.key, uncached(composed, salt_).key);
}

TEST_F(KeysTest, ConcurrentDerivationsAgree) {
  const auto before = BCrypt::derivations();
  // The vector has its full size before the threads start, so each thread writes to an element of
  // its own and no reference is invalidated.
  std::vector<DerivedKey> results(3);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, this] { result = BCrypt::kdf("shared", salt_); });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result.digest, results[0].digest);
  // Threads may miss the cache together and derive the same key up to three times. That is allowed
  // as long as the results agree.
  const auto runs = BCrypt::derivations() - before;
  EXPECT_GE(runs, 1u);
  EXPECT_LE(runs, 3u);
  BCrypt::find_key(salt_, results[0].digest);
  EXPECT_EQ(store_->asked.load(), 0);
}

TEST(SessionSaltTest, DrawnOnceForTheProcess) {
  const std::string& salt = session_salt();
  EXPECT_EQ(salt.size(), kBcryptSaltSize);
  // Equal addresses show that later calls hand out the same string instead of drawing a new salt.
  EXPECT_EQ(&session_salt(), &salt);
  EXPECT_NE(salt, std::string(kBcryptSaltSize, '\0'));
}

}  // namespace
}  // namespace vesk::aws::s3fs
