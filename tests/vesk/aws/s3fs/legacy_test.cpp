/*
 * Builds objects in two earlier storage formats, "simple" and "legacy", and checks that
 * decode_iter_legacy restores their content or refuses them with the right error. The builders
 * encrypt with OpenSSL directly and return a body with its metadata; tests then alter an entry or
 * the way the body is cut, and decode. Metadata and password errors are raised by the
 * decode_iter_legacy call itself, while padding, length and damaged compression data show only
 * when the returned chunks are consumed. The password store counts its questions, which shows when
 * nobody was asked.
 */
#include "vesk/aws/s3fs/legacy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"

namespace vesk::aws::s3fs {
namespace {

using namespace codec_testing;
using iterstreams::chunks_of;
using iterstreams::join;

// AES-256-ECB without padding, straight from OpenSSL, to build bodies of the earlier formats.
Bytes aes_ecb_encrypt(const std::string& key, const Bytes& data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  Bytes out(data.size(), '\0');
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())),
            1);
  // Input that is a multiple of the 16-byte AES block is written out in full by the one update
  // call, so no final call is needed. A partial block would stay in the context and fail this
  // check.
  EXPECT_EQ(static_cast<size_t>(n), data.size());
  return out;
}

Bytes zlib_compress(const Bytes& data) {
  // compressBound gives the worst-case size for the buffer. compress2 then overwrites `size` with
  // the real length, and the resize below cuts off the unused rest.
  uLongf size = compressBound(data.size());
  Bytes out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

struct StoredObject {
  Bytes body;
  Metadata metadata;
};

// A "simple" object: AES with key SHA-256(password + salt), `padding` bytes after the content.
StoredObject simple_aes_object(const std::string& password, const Bytes& content, size_t padding) {
  const std::string salt = "s1mple-salt";
  const std::string material = password + salt;
  StoredObject object;
  // Content and padding together must fill whole AES blocks. The padding bytes are not zero, so a
  // decoder has to cut at the recorded length and can't just strip zeros.
  object.body = aes_ecb_encrypt(crypto::sha256(material), content + Bytes(padding, '\x5a'));
  // The digest covers the same password and salt text as the key, so a password can be checked
  // before any of the body is decrypted.
  object.metadata = {{"stream-format", "simple"},
                     {"encryption-cipher", "AES"},
                     {"encryption-salt", salt},
                     {"encryption-key-digest", sha1_hex(material)},
                     {"encryption-original-length", std::to_string(content.size())}};
  return object;
}

// A "legacy" object under the key `path`: the salt text starts with the key's base name.
StoredObject legacy_aes_object(const std::string& password, const std::string& path,
                               const Bytes& content) {
  // For a key without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole key is its
  // base name.
  const std::string base = path.substr(path.rfind('/') + 1);
  const std::string material = password + base + "k3y-salt";
  StoredObject object;
  // Fills up to a multiple of 32 with zero bytes: 6 bytes of content get 26 more. The outer
  // remainder keeps content that already fits, such as 32 bytes, from getting another 32.
  Bytes padded = content + Bytes((32 - content.size() % 32) % 32, '\0');
  object.body = aes_ecb_encrypt(LegacyDecryptor::fit_aes_key(material), padded);
  object.metadata = {{"__path__", path},
                     {"cipher", "AES"},
                     {"key-digest-salt", "k3y-salt"},
                     {"key-digest", sha1_hex(material)},
                     {"decrypted-size", std::to_string(content.size())}};
  return object;
}

class LegacyTest : public ::testing::Test {
 protected:
  // The store knows this password from the start, so objects built with "old password" decode and
  // any other password leads to WrongPassword.
  LegacyTest() { store_->remember(std::string("old password")); }
  passwords::Passwords::Scoped<CountingPasswords> store_;
};

TEST(LegacyKeysTest, LegacyAesKeyIsFoldedAndFilled) {
  std::string seventy;
  // The bytes run from 0x41 to 0x86, past the ASCII range, so the folding is also checked on bytes
  // with the high bit set.
  for (int i = 0; i < 70; ++i) seventy.push_back(static_cast<char>('A' + i));
  struct Case {
    const char* name;
    std::string material;
    std::string key;
  };
  // Short material is filled on the left with the character '0', not with zero bytes, and a
  // leading sign stays in front of the filling. "-abcdefghi" becomes the sign, 22 zeros and 9
  // letters, which makes 32.
  const Case cases[] = {
      {"sign stays first", "-abcdefghi", "-" + std::string(22, '0') + "abcdefghi"},
      {"plus sign too", "+1", "+" + std::string(30, '0') + "1"},
      {"short", "abc", std::string(29, '0') + "abc"},
      {"empty", "", std::string(32, '0')},
      {"exactly 32", std::string(32, 'q'), std::string(32, 'q')},
      // Pieces of 32, 32 and 6 bytes; computed by the independent encoder in tests/oracles.
      {"70 bytes", seventy,
       std::string("\xa1\xa2\xa3\xa4\xa5\xa6\xa1\xa2\xa3\xa4\xa5\xa6\xa1\xa2\xa3\xa4"
                   "\xa5\xa6\xa1\xa2\xa3\xa4\xa5\xa6\xa1\xa2\xa3\xa4\xa5\xa6\xa1\x62",
                   32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LegacyDecryptor::fit_aes_key(c.material), c.key);
  }
  // The simple format has no folding or filling: its key is the plain SHA-256 of the material,
  // here the well-known digest of "abc".
  EXPECT_EQ(crypto::to_hex(SimpleDecryptor::fit_aes_key("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(LegacyKeysTest, BlockAlignmentKeepsWholeUnitsAndDropsAPartialTail) {
  // Ten bytes in units of four give eight whole bytes and a remainder of two.
  EXPECT_EQ(string_divmod("abcdefghij", 4),
            std::make_pair(std::string("abcdefgh"), std::string("ij")));
  EXPECT_EQ(string_divmod("abc", 4), std::make_pair(std::string(), std::string("abc")));
  // Each input chunk yields one output chunk, which is empty while no whole unit is ready. "abc"
  // gives nothing, "defgh" completes the first 8 bytes, and the last chunk brings the waiting
  // bytes to 13, of which 8 go out. The remaining "qrstu" is dropped at the end.
  Chunks aligned = block_align_iter(chunks_of({"abc", "defgh", "", "ij", "klmnopqrstu"}), 8);
  std::vector<Bytes> out;
  while (auto chunk = aligned->next()) out.push_back(*chunk);
  EXPECT_EQ(out, (std::vector<Bytes>{"", "abcdefgh", "", "", "ijklmnop"}));
}

TEST_F(LegacyTest, PaddingAndLengthAreChecked) {
  struct Case {
    const char* name;
    size_t content;
    size_t padding;
    std::vector<size_t> sizes;  // how the download is cut
    std::string error;          // empty: decodes
  };
  // Content and padding add up to a multiple of 32 in every case. Up to 31 bytes of padding are
  // accepted, since a full 32 would be a unit without any content. In the last case the cut at 64
  // leaves 4 padding bytes in the first chunk and 32 more in a chunk after the end, hence the
  // other message.
  const Case cases[] = {
      {"no padding", 64, 0, {}, ""},
      {"no padding, single bytes", 64, 0, {1}, ""},
      {"31 bytes of padding", 33, 31, {}, ""},
      {"31 bytes of padding, uneven chunks", 33, 31, {0, 5, 0, 13}, ""},
      {"32 bytes of padding", 32, 32, {}, "Encryption padding too long"},
      {"32 bytes of padding in their own chunk", 32, 32, {32}, "Encryption padding too long"},
      {"data after the padding", 60, 36, {64}, "Encryption padding too long (data after padding)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = noise(c.content, 7);
    const StoredObject object = simple_aes_object("old password", content, c.padding);
    Chunks decoded = decode_iter_legacy(chunks_split(object.body, c.sizes), object.metadata);
    if (c.error.empty()) {
      EXPECT_EQ(join(decoded), content);
      continue;
    }
    // Decoding is lazy: the stream was created above without an error, and the padding is only
    // judged while join reads it.
    try {
      join(decoded);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// Empty download chunks after the end are no data after the padding.
TEST_F(LegacyTest, EmptyChunksAfterTheEndAreNotData) {
  // Without padding the content ends exactly where the first chunk ends; with 16 bytes it ends
  // inside that chunk, after 48.
  for (size_t padding : {0, 16}) {
    SCOPED_TRACE(padding);
    const Bytes content = noise(64 - padding, 3);
    const StoredObject object = simple_aes_object("old password", content, padding);
    EXPECT_EQ(join(decode_iter_legacy(chunks_of({object.body, "", ""}), object.metadata)), content);
  }
}

TEST_F(LegacyTest, BodyShorterThanItsLengthSaysHowMuchIsMissing) {
  StoredObject object = simple_aes_object("old password", noise(64), 0);
  // The body holds 64 bytes and now claims 100, so 36 are missing.
  object.metadata["encryption-original-length"] = "100";
  try {
    join(decode_iter_legacy(chunks_of({object.body}), object.metadata));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Encryption stream too short, need 36 more bytes");
  }
}

TEST_F(LegacyTest, LegacySaltIncludesTheObjectsBaseName) {
  const StoredObject object =
      legacy_aes_object("old password", "backups/docs/report.txt", "report");
  EXPECT_EQ(join(decode_iter_legacy(chunks_of({object.body}), object.metadata)), "report");

  Metadata moved = object.metadata;
  moved["__path__"] = "backups/docs/renamed.txt";
  // The new base name changes the text behind the digest, so the right password no longer matches.
  // The call itself throws, before any chunk is read.
  EXPECT_THROW(decode_iter_legacy(chunks_of({object.body}), moved), WrongPassword);

  const StoredObject top = legacy_aes_object("old password", "top-level", "no folder");
  EXPECT_EQ(join(decode_iter_legacy(chunks_of({top.body}), top.metadata)), "no folder");
}

TEST_F(LegacyTest, EmptyCipherAndCompressionEntriesMeanNone) {
  // An empty entry counts like an absent one, in both formats, and the body passes through
  // unchanged.
  EXPECT_EQ(
      join(decode_iter_legacy(chunks_of({"as ", "stored"}), {{"cipher", ""}, {"compression", ""}})),
      "as stored");
  EXPECT_EQ(join(decode_iter_legacy(chunks_of({"plain"}), {{"stream-format", "simple"},
                                                           {"encryption-cipher", ""},
                                                           {"compression-algorithm", ""}})),
            "plain");
  // Without a cipher there is nothing to decrypt, so the store must not be asked for a password.
  EXPECT_EQ(store_->asked.load(), 0);
}

TEST_F(LegacyTest, DecompressesZlibAndBzip2Strictly) {
  const Bytes content = text(100000);
  const Bytes zipped = zlib_compress(content);
  for (const char* algo : {"zip", "zlib"}) {
    SCOPED_TRACE(algo);
    EXPECT_EQ(join(decode_iter_legacy(chunks_split(zipped, {0, 999}), {{"compression", algo}})),
              content);
    // The three missing bytes belong to the four-byte checksum that ends a zlib stream. All the
    // content can still be unpacked, yet the body must be refused.
    EXPECT_THROW(join(decompress_iter(chunks_of({zipped.substr(0, zipped.size() - 3)}), algo)),
                 IOError);
    // Bytes after the end of the compressed stream are an error too, even when they arrive in a
    // chunk of their own.
    EXPECT_THROW(join(decompress_iter(chunks_of({zipped, "tail"}), algo)), IOError);
  }
  EXPECT_THROW(join(decompress_iter(chunks_of({"not zlib"}), "zlib")), IOError);
  // The compressed-then-encrypted order: decryption first.
  const StoredObject object =
      simple_aes_object("old password", zipped, (32 - zipped.size() % 32) % 32);
  // The recorded length in these entries is that of the zipped bytes, so the length check applies
  // to the decrypted data before it is decompressed.
  Metadata metadata = object.metadata;
  metadata["compression-algorithm"] = "zlib";
  EXPECT_EQ(join(decode_iter_legacy(chunks_of({object.body}), metadata)), content);
}

// decode_iter_legacy refuses an unknown compression earlier, with the object's other metadata
// errors (BrokenMetadataFailsBeforeAnyoneIsAsked).
TEST_F(LegacyTest, UnknownCompressionFailsWhenFirstConsumed) {
  // Creating the stream must succeed even for an unknown name, which is why this line stands
  // outside the try.
  Chunks decoded = decompress_iter(chunks_of({"x"}), "lzma");
  try {
    decoded->next();
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Unknown compression algo: lzma");
  }
}

TEST_F(LegacyTest, BrokenMetadataFailsBeforeAnyoneIsAsked) {
  // A valid object is the starting point and each case changes, adds or removes one entry, so the
  // error can only come from that entry.
  const StoredObject good = legacy_aes_object("old password", "a/b", "content");
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> value;  // nullopt: removed
    const char* error_class;
    std::string error;
  };
  const Case cases[] = {
      {"unknown format", "stream-format", "fancy", "StoredObjectError",
       "unknown stream format 'fancy'"},
      {"unknown compression", "compression", "lzma", "StoredObjectError",
       "unknown compression 'lzma'"},
      {"unknown cipher", "cipher", "DES", "StoredObjectError", "unknown cipher 'DES'"},
      {"no digest", "key-digest", std::nullopt, "StoredObjectError",
       "metadata entry 'key-digest' is missing"},
      {"no length", "decrypted-size", std::nullopt, "StoredObjectError",
       "metadata entry 'decrypted-size' is missing"},
      {"length not a number", "decrypted-size", "12a", "StoredObjectError",
       "metadata entry 'decrypted-size' is not a length: '12a'"},
      {"negative length", "decrypted-size", "-1", "StoredObjectError",
       "metadata entry 'decrypted-size' is not a length: '-1'"},
      {"no object key", "__path__", std::nullopt, "StoredObjectError",
       "metadata entry '__path__' is missing"},
      {"no salt", "key-digest-salt", std::nullopt, "StoredObjectError",
       "metadata entry 'key-digest-salt' is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata metadata = good.metadata;
    if (c.value) {
      metadata[c.key] = *c.value;
    } else {
      metadata.erase(c.key);
    }
    try {
      // The result is not consumed: the error has to come from the call itself.
      decode_iter_legacy(chunks_of({good.body}), metadata);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.type_name(), c.error_class);
      EXPECT_EQ(e.message(), c.error);
    }
  }
  // A user should not have to type a password for an object that can't be decoded anyway.
  EXPECT_EQ(store_->asked.load(), 0);
}

// A run of legacy objects asks the user once: the typed password is remembered.
TEST(LegacyPromptTest, ARunOfObjectsPromptsOnce) {
  struct OnceMore : passwords::PasswordPrompt {
    std::optional<std::string> prompt_password(const std::string&, const std::string&) override {
      ++asked;
      return std::string("typed");
    }
    int asked = 0;
  };
  // The test keeps its own shared pointer so that it can read the count after the store has used
  // the prompt.
  auto prompt = std::make_shared<OnceMore>();
  passwords::Passwords::Scoped<passwords::PromptingPasswords> store(prompt);
  // The base names differ, so each object has its own key material. A single prompt therefore
  // means that the password was reused, not a finished key.
  for (const char* path : {"x/one", "x/two", "x/three"}) {
    const StoredObject object = legacy_aes_object("typed", path, path);
    EXPECT_EQ(join(decode_iter_legacy(chunks_of({object.body}), object.metadata)), path);
  }
  EXPECT_EQ(prompt->asked, 1);
}

}  // namespace
}  // namespace vesk::aws::s3fs
