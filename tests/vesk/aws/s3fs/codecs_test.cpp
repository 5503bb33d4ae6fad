/*
 * Checks the way of a stored object through encoding to a body with metadata and back through
 * decode_iter, which needs both. Metadata faults and wrong passwords are raised by the decode_iter
 * call itself, while damage to the body shows only when the chunks are consumed. The tests share
 * state of the process: the session salt, the derived keys, the counter of derivations and the
 * decoding fallback. They therefore compare counters by difference and put a replaced fallback
 * back.
 */
#include "vesk/aws/s3fs/codecs.h"

#include <gtest/gtest.h>

#include <set>

#include "codec_test_support.h"
#include "vesk/aws/s3fs/bcrypt.h"
#include "vesk/aws/s3fs/bz2.h"
#include "vesk/aws/s3fs/keys.h"
#include "vesk/crypto/aes.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/tempf/mem_file.h"

namespace vesk::aws::s3fs {
namespace {

using namespace codec_testing;
using iterstreams::BytesStream;
using iterstreams::chunks_of;
using iterstreams::join;

// The two escaped bytes are one UTF-8 letter, so the password isn't plain ASCII. The second escape
// ends before the s because that is no hexadecimal digit.
constexpr const char* kPassword = "codec test p\xc3\xa4ssword";

// Comparing whole key sets finds an unexpected metadata entry as well as a missing one.
std::set<std::string> keys_of(const Metadata& metadata) {
  std::set<std::string> keys;
  for (const auto& [key, value] : metadata) keys.insert(key);
  return keys;
}

bool lower_hex(const std::string& text, size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every test runs with a store that counts questions and knows no password, so decoding this
// process's own objects must get along without it.
class CodecsTest : public ::testing::Test {
 protected:
  // The password is passed only when encrypting; otherwise the option stays empty.
  static EncodedStream encode(const Bytes& data, bool compress, bool encrypt) {
    return encode_stream(
        std::make_shared<BytesStream>(data),
        {compress, encrypt, encrypt ? std::optional<std::string>(kPassword) : std::nullopt});
  }
  // Reading moves the stream's position, so a test that needs the body more than once keeps the
  // result.
  static Bytes body_of(const EncodedStream& encoded) { return encoded.stream->read(); }

  // GoogleTest builds a new fixture for each test, so the count of questions starts at 0 every
  // time.
  passwords::Passwords::Scoped<CountingPasswords> store_;
};

// Without options the input is sent as it is, read through but not copied, with its plain tag.
TEST_F(CodecsTest, WithoutOptionsTheInputStreamIsTheBodyWithItsTag) {
  auto input = std::make_shared<BytesStream>("unchanged");
  // The second set of options names a password without asking for encryption; it must have no
  // effect on body or metadata.
  for (const CodecOptions& options : {CodecOptions{}, CodecOptions{false, false, "unused"}}) {
    EncodedStream encoded = encode_stream(input, options);
    EXPECT_EQ(encoded.metadata, (Metadata{{"stream-format", "bnvk-v2"},
                                          {"content-sha256", crypto::to_hex(crypto::sha256(
                                                                 "unchanged"))}}));
    // Computing the tag takes a pass over the whole input, which must then be back at its start
    // and still open, because the returned stream reads through it.
    EXPECT_FALSE(input->closed());
    EXPECT_EQ(input->tell(), 0);
    EXPECT_EQ(encoded.stream->read(), "unchanged");
    encoded.stream->seek(0);
    EXPECT_EQ(encoded.stream->read(3), "unc");
    EXPECT_FALSE(input->closed());
    // Both rounds use the same input, and the reads above have moved it.
    input->seek(0);
  }
}

TEST_F(CodecsTest, RoundTripsWhateverTheDownloadChunks) {
  struct Data {
    const char* name;
    Bytes bytes;
    std::vector<std::vector<size_t>> splits;
  };
  // An empty size list means one chunk. An empty body still arrives as one empty chunk, even with
  // {1}, so the decoder is also tried with a source that gives a chunk but no bytes.
  const Data inputs[] = {
      {"empty", "", {{}, {1}}},
      {"small", text(3000), {{}, {1}, {0, 1, 0, 7}}},
      {"large, spilled to disk", text(200000) + noise(150000), {{}, {16384, 0, 5, 40000}}},
  };
  for (bool compress : {false, true}) {
    for (bool encrypt : {false, true}) {
      // With neither option the input itself is the body, which has its own test above.
      if (!compress && !encrypt) continue;
      for (const Data& data : inputs) {
        SCOPED_TRACE(::testing::Message()
                     << data.name << " compress=" << compress << " encrypt=" << encrypt);
        EncodedStream encoded = encode(data.bytes, compress, encrypt);
        // The expected keys follow the options: an encrypted object carries the keyed tag in place
        // of the plain one, never both.
        std::set<std::string> expected{"stream-format"};
        if (compress) expected.insert("compression");
        if (encrypt) {
          expected.insert({"encryption", "encryption-kdf", "encryption-salt",
                           "encryption-key-digest", "encryption-iv", "content-hmac-sha256"});
        } else {
          expected.insert("content-sha256");
        }
        EXPECT_EQ(keys_of(encoded.metadata), expected);
        const Bytes body = body_of(encoded);
        if (!compress) {
          EXPECT_EQ(body.size(), data.bytes.size());  // CFB-8: no padding
        }
        for (const auto& sizes : data.splits) {
          EXPECT_EQ(join(decode_iter(chunks_split(body, sizes), encoded.metadata)), data.bytes);
        }
      }
    }
  }
  // The keys were derived while encoding in this process, so decoding finds them without a
  // question to the store.
  EXPECT_EQ(store_->asked.load(), 0);
}

TEST_F(CodecsTest, MetadataValuesHaveTheirExactForm) {
  EncodedStream encoded = encode(text(100), true, true);
  const Metadata& m = encoded.metadata;
  EXPECT_EQ(m.at("stream-format"), "bnvk-v2");
  EXPECT_EQ(m.at("compression"), "bz2");
  EXPECT_EQ(m.at("encryption"), "AES-256");
  EXPECT_EQ(m.at("encryption-kdf"), "bcrypt-10");
  EXPECT_EQ(m.at("encryption-salt"), crypto::to_hex(session_salt()));
  // The same password and salt always lead to the same digest, so deriving again here must
  // reproduce the entry.
  EXPECT_EQ(m.at("encryption-key-digest"), BCrypt::kdf(kPassword, session_salt()).digest);
  // Two digits stand for a byte: 64 digits are a 32-byte digest, and the 32 digits below a 16-byte
  // IV.
  EXPECT_TRUE(lower_hex(m.at("encryption-key-digest"), 64));
  EXPECT_TRUE(lower_hex(m.at("encryption-iv"), 32));
}

TEST_F(CodecsTest, EmptyFileIsTheFourteenByteStream) {
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    EncodedStream encoded = encode("", true, encrypt);
    const Bytes body = body_of(encoded);
    EXPECT_EQ(body.size(), 14u);
    // CFB-8 keeps the length, so the encrypted body has 14 bytes too, but its header must no
    // longer be readable. The comparison therefore expects true for the plain body and false for
    // the encrypted one.
    EXPECT_EQ(body.substr(0, 4) == "BZh9", !encrypt);
    EXPECT_EQ(join(decode_iter(chunks_of({body}), encoded.metadata)), "");
  }
}

TEST_F(CodecsTest, ObjectsOfOneProcessShareSaltAndKeyButNotIv) {
  // The counter belongs to the process and not to the test, so only its growth counts: 0 if an
  // earlier test has used this password, 1 if this test is the first.
  const auto before = BCrypt::derivations();
  EncodedStream a = encode("same content", false, true);
  EncodedStream b = encode("same content", false, true);
  EXPECT_LE(BCrypt::derivations() - before, 1u);  // at most the first use of the password
  EXPECT_EQ(a.metadata.at("encryption-salt"), b.metadata.at("encryption-salt"));
  EXPECT_EQ(a.metadata.at("encryption-key-digest"), b.metadata.at("encryption-key-digest"));
  EXPECT_NE(a.metadata.at("encryption-iv"), b.metadata.at("encryption-iv"));
  // With equal content and an equal key, only the IV makes the bodies differ; repeating it would
  // give equal ciphertext and show that the contents are equal.
  EXPECT_NE(body_of(a), body_of(b));
}

TEST_F(CodecsTest, InputIsReadAndClosedAndLargeBodiesGoToDisk) {
  // Noise keeps its size under bzip2, so the encoded body is still about 400000 bytes and large
  // enough to leave memory.
  auto input = std::make_shared<BytesStream>(noise(400000));
  EncodedStream encoded = encode_stream(input, {true, false, std::nullopt});
  // Here the body is a new stream and the input is used up, unlike the case without options, where
  // the input has to stay open.
  EXPECT_TRUE(input->closed());
  // The cast gives null for any other kind of stream, and the assertion then ends the test before
  // the pointer is used.
  auto* spooled = dynamic_cast<tempf::MemFile*>(encoded.stream.get());
  ASSERT_NE(spooled, nullptr);
  EXPECT_TRUE(spooled->on_disk());
  // Writing the body moved the position to its end; it must be rewound so that the caller reads
  // from the first byte.
  EXPECT_EQ(spooled->tell(), 0);
}

TEST_F(CodecsTest, EncryptingNeedsAUsablePasswordBeforeAnythingIsRead) {
  // One case has no password at all, the other one of 300 bytes, which is refused. Both must fail
  // before the first read, which leaves the caller an input that is still open and at position 0.
  for (const std::optional<std::string>& passwd :
       {std::optional<std::string>(), std::optional<std::string>(std::string(300, 'p'))}) {
    auto input = std::make_shared<BytesStream>("content");
    EXPECT_THROW(encode_stream(input, {true, true, passwd}), ValueError);
    EXPECT_FALSE(input->closed());
    EXPECT_EQ(input->tell(), 0);
  }
}

// Any other value is an error (BrokenMetadataFailsWithoutAskingForAPassword).
TEST_F(CodecsTest, CompressionBz2MeansBzip2AndAnEmptyOneNone) {
  const Bytes compressed = join(bz2_iter(chunks_of({"payload"})));
  EXPECT_EQ(join(decode_iter(chunks_of({compressed}),
                             {{"stream-format", "bnvk-v2"}, {"compression", "bz2"}})),
            "payload");
  // No join is needed for the error: the compression is checked when decode_iter is called, before
  // a chunk is pulled.
  EXPECT_THROW(
      decode_iter(chunks_of({compressed}), {{"stream-format", "bnvk-v2"}, {"compression", "gzip"}}),
      StoredObjectError);
  EXPECT_EQ(
      join(decode_iter(chunks_of({"raw"}), {{"stream-format", "bnvk-v2"}, {"compression", ""}})),
      "raw");
}

TEST_F(CodecsTest, OtherFormatsGoToTheReplaceableFallback) {
  std::vector<Metadata> seen;
  // The fallback holds for the whole process, and this one refers to a local variable. It has to
  // be replaced again before the test returns, or a later decoding would write into a vector that
  // is gone.
  DecodeFn previous = set_decode_iter_fallback([&](Chunks chunks, const Metadata& metadata) {
    seen.push_back(metadata);
    return chunks;
  });
  // Metadata without a stream-format counts as another format, even when it has an entry that the
  // current format uses too. The results are dropped because the fallback runs within the call.
  decode_iter(chunks_of({"a"}), {{"compression", "bz2"}});
  decode_iter(chunks_of({"b"}), {{"stream-format", "simple"}});
  set_decode_iter_fallback(previous);
  // This assertion can end the test, so it comes after the previous fallback is back in place.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Metadata{{"compression", "bz2"}}));
  EXPECT_EQ(seen[1], (Metadata{{"stream-format", "simple"}}));

  // By default the legacy decoder: a plain legacy body comes back unchanged.
  EXPECT_EQ(join(decode_iter(chunks_of({"plain", " legacy"}), {{"__path__", "a/b"}})),
            "plain legacy");
}

// An object encrypted elsewhere: its key is in no cache of this process.
struct ForeignObject {
  Bytes body;
  Metadata metadata;
};

// Builds the object by hand from the primitives instead of encode_stream, which would use the
// session salt and leave the key where this process finds it. The fresh random salt makes the key
// new in each call. There is no tag entry, so decoding relies on the key digest and on bzip2's own
// checks.
ForeignObject foreign_object(const std::string& password, const Bytes& content) {
  std::string salt(kBcryptSaltSize, '\0');
  platform::Env::get().random_bytes(salt.data(), salt.size());
  // The AES key is the SHA-256 of the bcrypt result. The decoder has to repeat exactly these
  // steps, with the cost that the encryption-kdf entry names, to arrive at the same digest.
  crypto::AesEncryptor encryptor(crypto::sha256(bcrypt(password, salt, BCrypt::kCost)));
  ForeignObject object;
  object.body = join(encryptor.encrypt_iter(bz2_iter(chunks_of({content}))));
  object.metadata = {{"stream-format", "bnvk-v2"},
                     {"compression", "bz2"},
                     {"encryption", "AES-256"},
                     {"encryption-kdf", "bcrypt-10"},
                     {"encryption-salt", crypto::to_hex(salt)},
                     {"encryption-key-digest", encryptor.digest()},
                     {"encryption-iv", crypto::to_hex(encryptor.iv())}};
  return object;
}

// A wrong password must never decrypt garbage into a file: the key is checked by its digest
// before any sequence exists.
TEST_F(CodecsTest, WrongPasswordRaisesBeforeAnyOutput) {
  const ForeignObject object = foreign_object("the right one", "secret content");
  store_->remember(std::string("a wrong one"));
  EXPECT_THROW(decode_iter(chunks_of({object.body}), object.metadata), WrongPassword);
  // The process doesn't know this key, so the store had to be asked, once.
  EXPECT_EQ(store_->asked.load(), 1);

  store_->remember(std::string("the right one"));
  EXPECT_EQ(join(decode_iter(chunks_of({object.body}), object.metadata)), "secret content");
  EXPECT_EQ(store_->asked.load(), 2);
  // The successful decoding left the key behind under its digest, so this one gets along without
  // the store and the count stays at 2.
  EXPECT_EQ(join(decode_iter(chunks_of({object.body}), object.metadata)), "secret content");
  EXPECT_EQ(store_->asked.load(), 2);  // found by its digest now
}

// Metadata comes from the store: each way it can be malformed is an error of that object saying
// which entry is wrong and how, raised before anyone is asked for a password. An unknown
// compression is one of them, never taken for bzip2.
TEST_F(CodecsTest, BrokenMetadataFailsWithoutAskingForAPassword) {
  // Compressed and encrypted, this object has the entries for both steps, so each case below can
  // spoil a single one and leave the rest valid.
  const Metadata good = encode("x", true, true).metadata;
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> value;  // nullopt: the entry is removed
    const char* error_class;
    std::string error;
  };
  // 32 characters are the right length for a 16-byte value, so only the digits are wrong.
  const std::string zs(32, 'z');
  // Each value is built to break one rule. 30 digits are 15 bytes and so fail on length alone,
  // while 31 zeros and a g have the right length and fail on the last digit. The 99 control bytes
  // are neither even in number nor hexadecimal, and the expected message shows that the odd count
  // is reported first.
  const Case cases[] = {
      {"other cipher", "encryption", "DES", "StoredObjectError", "unknown encryption 'DES'"},
      {"empty cipher", "encryption", "", "StoredObjectError", "unknown encryption ''"},
      {"other kdf", "encryption-kdf", "scrypt", "StoredObjectError",
       "unknown key derivation 'scrypt'"},
      {"no kdf", "encryption-kdf", std::nullopt, "StoredObjectError",
       "metadata entry 'encryption-kdf' is missing"},
      {"no salt", "encryption-salt", std::nullopt, "StoredObjectError",
       "metadata entry 'encryption-salt' is missing"},
      {"no digest", "encryption-key-digest", std::nullopt, "StoredObjectError",
       "metadata entry 'encryption-key-digest' is missing"},
      {"no iv", "encryption-iv", std::nullopt, "StoredObjectError",
       "metadata entry 'encryption-iv' is missing"},
      {"salt not hex", "encryption-salt", zs, "StoredObjectError",
       "metadata entry 'encryption-salt' is not hexadecimal: '" + zs + "'"},
      {"odd iv", "encryption-iv", "abc", "StoredObjectError",
       "metadata entry 'encryption-iv' has an odd number of hexadecimal digits: 'abc'"},
      {"iv not hex", "encryption-iv", std::string(31, '0') + "g", "StoredObjectError",
       "metadata entry 'encryption-iv' is not hexadecimal: '" + std::string(31, '0') + "g'"},
      {"short salt", "encryption-salt", std::string(30, '0'), "StoredObjectError",
       "metadata entry 'encryption-salt' holds 15 bytes, not 16"},
      {"short iv", "encryption-iv", std::string(16, '0'), "StoredObjectError",
       "metadata entry 'encryption-iv' holds 8 bytes, not 16"},
      {"a long value is cut", "encryption-iv", std::string(99, '\x01'), "StoredObjectError",
       "metadata entry 'encryption-iv' has an odd number of hexadecimal digits: '" +
           [] {
             std::string shown;
             // A control byte is shown as the four characters of its escape. The message shows 64
             // of the 99 bytes and marks the cut with dots after the closing quote.
             for (int i = 0; i < 64; ++i) shown += "\\x01";
             return shown;
           }() +
           "'..."},
      {"unknown compression", "compression", "lzma", "StoredObjectError",
       "unknown compression 'lzma'"},
      {"compression in another case", "compression", "BZ2", "StoredObjectError",
       "unknown compression 'BZ2'"},
      {"tag not hex", "content-hmac-sha256", std::string(64, 'x'), "StoredObjectError",
       "metadata entry 'content-hmac-sha256' is not hexadecimal: '" + std::string(64, 'x') +
           "'"},
      {"short tag", "content-hmac-sha256", std::string(62, '0'), "StoredObjectError",
       "metadata entry 'content-hmac-sha256' holds 31 bytes, not 32"},
      {"a plain tag on an encrypted object", "content-sha256", std::string(64, '0'),
       "StoredObjectError",
       "metadata entry 'content-sha256' doesn't belong to an encrypted object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata metadata = good;
    if (c.value) {
      // Also adds an entry that isn't there yet, as the plain tag case needs: the encrypted object
      // has only the keyed one.
      metadata[c.key] = *c.value;
    } else {
      metadata.erase(c.key);
    }
    try {
      // The body is no valid object, which doesn't matter: the call must throw before it looks at
      // a chunk.
      decode_iter(chunks_of({"body"}), metadata);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // The handler takes the base class, so the type is compared by name to make sure that it is
      // the expected error.
      EXPECT_EQ(e.type_name(), c.error_class);
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_EQ(store_->asked.load(), 0);
}

// One byte changed anywhere in a stored body, or a tag changed, is found at the end of the
// decoding, whatever the options; the same body and metadata untouched decode, and so does an
// object written without a tag.
TEST_F(CodecsTest, TheTagCatchesEveryChangedByteAndATagLessObjectStillDecodes) {
  const Bytes data = text(40000) + noise(3000);
  for (bool compress : {false, true}) {
    for (bool encrypt : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "compress=" << compress << " encrypt=" << encrypt);
      auto input = std::make_shared<BytesStream>(data);
      EncodedStream encoded = encode_stream(
          input, {compress, encrypt, encrypt ? std::optional<std::string>(kPassword) : std::nullopt});
      const Bytes body = body_of(encoded);
      const std::string entry = encrypt ? "content-hmac-sha256" : "content-sha256";
      ASSERT_TRUE(encoded.metadata.contains(entry));
      EXPECT_EQ(join(decode_iter(chunks_of({body}), encoded.metadata)), data);

      Metadata untagged = encoded.metadata;
      // Without the entry there is nothing to compare at the end, and the body must decode all the
      // same.
      untagged.erase(entry);
      EXPECT_EQ(join(decode_iter(chunks_of({body}), untagged)), data);

      // Without compression nothing else notices a changed byte; with it, bzip2's checks may
      // notice first (an IOError). Either way nothing passes as the file's bytes.
      for (size_t at : {size_t{0}, body.size() / 2, body.size() - 1}) {
        SCOPED_TRACE(at);
        Bytes changed = body;
        // Flipping one bit always gives a different byte and keeps the length, so the change can't
        // be noticed by size.
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        try {
          join(decode_iter(chunks_of({changed}), encoded.metadata));
          ADD_FAILURE() << "a changed byte went through";
        } catch (const StoredObjectError& e) {
          EXPECT_EQ(e.problem(),
                    "its content doesn't match its integrity tag (" + entry +
                        "): the stored object is damaged or was altered");
        } catch (const IOError&) {
          EXPECT_TRUE(compress);
        }
      }
      Metadata other_tag = encoded.metadata;
      // 64 times the digit a is a well-formed 32-byte tag, so it passes the checks of the
      // metadata's form and fails only when compared with the content.
      other_tag[entry] = std::string(64, 'a');
      EXPECT_THROW(join(decode_iter(chunks_of({body}), other_tag)), StoredObjectError);
    }
  }
  EXPECT_EQ(store_->asked.load(), 0);
}

// The keyed tag depends on the key: another password gives another tag for the same bytes, so a
// tag can't be computed without the password.
TEST_F(CodecsTest, TheKeyedTagNeedsTheKey) {
  const Metadata ours = encode("same bytes", false, true).metadata;
  // The keyed tag must not equal the plain hash of the content, which could be computed without a
  // password.
  EXPECT_NE(ours.at("content-hmac-sha256"), crypto::to_hex(crypto::sha256("same bytes")));
  CodecOptions other{false, true, std::string("another password")};
  const Metadata theirs =
      encode_stream(std::make_shared<BytesStream>("same bytes"), other).metadata;
  EXPECT_NE(ours.at("content-hmac-sha256"), theirs.at("content-hmac-sha256"));
}

// A file that changes after its tag was taken, before or while its parts are read, fails the encoding at
// its end instead of giving an object whose tag doesn't match; so does a body sent as it is.
TEST_F(CodecsTest, AFileChangingWhileItIsEncodedFailsTheEncoding) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto input = std::make_shared<BytesStream>(text(100000));
    // The tag is in the metadata as soon as this returns, but the chunks are read from the input
    // only when they are pulled. The write below falls in between.
    EncodedChunks encoded = encode_chunks(input, {compress, false, std::nullopt});
    ASSERT_TRUE(encoded.metadata.contains("content-sha256"));
    // The write stays within the 100000 bytes, so the length is unchanged and only the content
    // tells that the file is another one.
    input->seek(90000);
    input->write("changed behind the reader's back");
    // The encoding reads this same stream, so the position that the write moved has to go back to
    // the start.
    input->seek(0);
    try {
      join(encoded.chunks);
      ADD_FAILURE() << "no error";
    } catch (const IOError& e) {
      EXPECT_EQ(e.message(), "The file changed while it was being read for the upload");
    }
  }
  // Now the body without options: the returned stream reads the input again and must notice one
  // replaced byte, although the length is the same.
  auto input = std::make_shared<BytesStream>("sent as it is");
  EncodedStream sent = encode_stream(input, {});
  input->seek(5);
  input->write("X");
  sent.stream->seek(0);
  EXPECT_THROW(sent.stream->read(), IOError);
}

TEST_F(CodecsTest, TruncatedEncryptedBodyRaisesWhileConsumed) {
  EncodedStream encoded = encode(text(50000), true, true);
  const Bytes body = body_of(encoded);
  // The metadata is intact, so this call succeeds. CFB-8 decrypts byte for byte, so the last 10
  // bytes of the bzip2 stream are missing, which cuts into its end marker and checksum.
  Chunks decoded = decode_iter(chunks_of({body.substr(0, body.size() - 10)}), encoded.metadata);
  EXPECT_THROW(join(decoded), IOError);
}

}  // namespace
}  // namespace vesk::aws::s3fs
