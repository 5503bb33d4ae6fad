// "config.json" as written and read by the configuration: layout, encryption (checked with the
// openssl and python3 tools as oracles), members kept, and files that must stop start-up.
#include "appstate/config_file.h"

#include <gtest/gtest.h>

#include "appstate/config.h"
#include "appstate/values.h"
#include "config_fixture.h"
#include "vesk/errors.h"

namespace appstate {
namespace {

using appstate_tests::hex;
using appstate_tests::run_command;
using appstate_tests::slurp;
using appstate_tests::spit;
using nlohmann::json;

class ConfigFileTest : public appstate_tests::ConfigTestBase {
 protected:
  void SetUp() override {
    ConfigTestBase::SetUp();
    config_ = std::make_unique<Config>(fn(), ConfigKeyFile(key_path()));
    config_->push_base_state();
  }

  // Defaults with every secret member set, the way a configured installation looks.
  static json configured() {
    json data = default_config();
    data["s3_cred"] = {{"id", "AKIDEXAMPLE"}, {"secret", "wJalr/K7MDENG+bPxRfi"}};
    data["bucket"] = "photos-\xc3\xa9t\xc3\xa9";  // UTF-8: written as \u escapes
    data["password"] = "app pass";
    data["encryption_key"] = "enc \"key\"";
    data["legacy_key"] = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
    data["__immutable__"] = false;
    return data;
  }

  // The openssl tool's decryption of one member (unpadded Base64) with the key file and the IV.
  std::string openssl_decrypt(const std::string& b64, const std::string& iv_hex) {
    std::string padded = b64 + std::string((4 - b64.size() % 4) % 4, '=');
    return run_command("printf '%s' '" + padded +
                       "' | base64 -d | openssl enc -d -aes-256-cfb8 -K " + hex(slurp(key_path())) +
                       " -iv " + iv_hex);
  }
  std::string openssl_encrypt(const std::string& plain, const std::string& iv_hex) {
    std::string in = dir_ / "plain.txt";
    spit(in, plain);
    return run_command("openssl enc -e -aes-256-cfb8 -K " + hex(slurp(key_path())) + " -iv " +
                       iv_hex + " -in '" + in + "' | base64 -w0 | tr -d =");
  }

  std::unique_ptr<Config> config_;
};

TEST_F(ConfigFileTest, SavedFileIsOneLineThatPythonsJsonWritesTheSame) {
  config_->replace(configured());
  config_->save();
  std::string text = slurp(fn());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "only ASCII is written";
  // The oracle: Python's json module writes the same object with the same separators.
  std::string python = run_command(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
      "sort_keys=True))' '" +
      fn() + "'");
  EXPECT_EQ(text, python);

  json file = json::parse(text);
  EXPECT_EQ(file["app_version"], json({1, 1, 0, 0, 0, 3448}));
  EXPECT_FALSE(file.contains("__immutable__"));
  EXPECT_EQ(file["compress"], true);
  EXPECT_EQ(file["rrs"], false);
  EXPECT_EQ(file["backup_jobs"], json::object());
  const json& encryption = file["__config_encryption__"];
  EXPECT_EQ(encryption["cipher"], "AES-256");
  // The secret members present, in their order (the legacy key after the four of every file).
  EXPECT_EQ(encryption["encrypted_keys"],
            json({"s3_cred", "encryption_key", "bucket", "password", "legacy_key"}));
  std::string iv = encryption["iv"];
  EXPECT_EQ(iv.size(), 32u);
  EXPECT_EQ(iv.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(appstate_tests::file_mode(fn()), 0600u);
  EXPECT_EQ(appstate_tests::file_mode(key_path()), 0600u);
  EXPECT_EQ(slurp(key_path()).size(), 32u);
}

TEST_F(ConfigFileTest, EachEncryptedMemberDecryptsWithOpensslFromTheKeyFileAndTheIv) {
  json data = configured();
  config_->replace(data);
  config_->save();
  json file = file_json();
  std::string iv = file["__config_encryption__"]["iv"];
  for (const std::string& name : encrypted_keys()) {
    SCOPED_TRACE(name);
    std::string stored = file[name];
    EXPECT_EQ(stored.find('='), std::string::npos) << "written without padding";
    std::string plain = openssl_decrypt(stored, iv);
    EXPECT_EQ(json::parse(plain), data[name]);
    EXPECT_EQ(plain.find("\xc3"), std::string::npos) << "the plain text is ASCII too";
  }
}

TEST_F(ConfigFileTest, TwoSavesDrawTwoIvsAndSoDifferentCiphertexts) {
  config_->replace(configured());
  config_->save();
  json first = file_json();
  config_->save();
  json second = file_json();
  EXPECT_NE(first["__config_encryption__"]["iv"], second["__config_encryption__"]["iv"]);
  for (const std::string& name : encrypted_keys()) EXPECT_NE(first[name], second[name]) << name;
  EXPECT_EQ(first["compress"], second["compress"]);
}

TEST_F(ConfigFileTest, OnlyTheListedMembersAreDecryptedAndOtherMembersAreKept) {
  // A file written by hand: only "bucket" is encrypted (by the openssl tool), the other secret
  // members are plain JSON values, and "note" is a member this version doesn't know.
  spit(key_path(), std::string("0123456789abcdef0123456789abcdef"));
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  json file = {
      {"__config_encryption__",
       {{"cipher", "AES-256"}, {"iv", iv}, {"encrypted_keys", {"bucket"}}}},
      {"bucket", openssl_encrypt("\"photos\"", iv)},
      {"s3_cred", {{"id", "AKID"}, {"secret", "plain secret"}}},
      {"password", nullptr},
      {"encryption_key", "plain key"},
      {"note", {{"kept", {1, "two", nullptr}}}},
  };
  spit(fn(), file.dump());
  config_->load();
  EXPECT_EQ((*config_)["bucket"], "photos");
  EXPECT_EQ((*config_)["s3_cred"]["secret"], "plain secret");
  EXPECT_EQ((*config_)["encryption_key"], "plain key");
  EXPECT_EQ((*config_)["compress"], true) << "missing members take their defaults";
  EXPECT_EQ((*config_)["note"], file["note"]);

  config_->save();
  json saved = file_json();
  EXPECT_EQ(saved["note"], file["note"]);
  EXPECT_EQ(saved["__config_encryption__"]["encrypted_keys"].size(), 4u);
  config_->load();
  EXPECT_EQ((*config_)["note"], file["note"]);
  EXPECT_EQ((*config_)["s3_cred"]["secret"], "plain secret");
}

TEST_F(ConfigFileTest, ARoundTripGivesBackTheData) {
  json data = configured();
  data["backup_jobs"] = {{"id-1", {{"name", "Nightly"}, {"include_folders", json::array()}}}};
  data.erase("__immutable__");
  config_->replace(data);
  config_->save();
  config_->replace(default_config());
  config_->load();
  json loaded = config_->copy();
  EXPECT_EQ(loaded["__immutable__"], true) << "a password makes loaded data immutable";
  loaded.erase("__immutable__");
  loaded.erase("app_version");
  EXPECT_EQ(loaded, data);
}

// A settings file that can't be read stops start-up with a message naming the file and the
// reason, applies nothing, and is left exactly as it was.
TEST_F(ConfigFileTest, UnreadableFilesFailToLoadAndStayByteIdentical) {
  config_->replace(configured());
  config_->save();
  const std::string good = slurp(fn());
  const std::string good_key = slurp(key_path());
  json parsed = json::parse(good);
  auto with = [&](const std::function<void(json&)>& change) {
    json copy = parsed;
    change(copy);
    return copy.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    std::string key;  // "" keeps the good key; "-" removes the key file
    const char* reason;
  };
  const Case cases[] = {
      {"not JSON", "this is not json", "", "not valid JSON"},
      {"truncated", good.substr(0, good.size() / 2), "", "not valid JSON"},
      {"empty", "", "", "not valid JSON"},
      {"an array", "[1, 2]", "", "not a JSON object"},
      {"no encryption member", with([](json& j) { j.erase("__config_encryption__"); }), "",
       "__config_encryption__"},
      {"IV not hex", with([](json& j) { j["__config_encryption__"]["iv"] = "zz"; }), "",
       "IV is not hexadecimal"},
      {"IV too short", with([](json& j) { j["__config_encryption__"]["iv"] = "0011"; }), "",
       "IV is not 16 bytes"},
      {"listed member missing", with([](json& j) { j.erase("bucket"); }), "",
       "'bucket' is missing"},
      {"member not Base64", with([](json& j) { j["bucket"] = "***"; }), "", "does not decrypt"},
      {"wrong key", good, std::string(32, 'k'), "does not decrypt"},
      {"key file missing", good, "-", "key file"},
      {"key file damaged", good, good_key.substr(0, 31), "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(fn(), c.text);
    if (std::string(c.key) == "-") {
      std::remove(key_path().c_str());
    } else {
      spit(key_path(), c.key.empty() ? good_key : c.key);
    }
    config_->replace(default_config());
    try {
      config_->load();
      ADD_FAILURE() << "loaded";
    } catch (const vesk::ValueError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind("Can't read the settings file " + fn() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    EXPECT_EQ(slurp(fn()), c.text) << "the file is left as it was";
    EXPECT_EQ((*config_)["bucket"], nullptr) << "nothing was applied";
  }
}

// A file that reads and decrypts well but holds a setting that can't be used is said to be that,
// not "unreadable": the user is to fix one member, not to restore the whole file.
TEST_F(ConfigFileTest, AReadableFileWithAnInvalidSettingSaysWhichOne) {
  const struct {
    const char* name;
    json member;
    const char* reason;
  } cases[] = {
      {"wrong type", {{"rrs", "yes"}}, "Invalid setting 'rrs'"},
      {"unusable endpoint", {{"s3_endpoint", {{"scheme", "ftp"}}}}, "scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json data = default_config();
    data.update(c.member);
    spit(fn(), encode_config_file(data, std::string(32, 'k'), {1, 1, 0, 0, 0, 3448}));
    spit(key_path(), std::string(32, 'k'));
    config_->replace(default_config());
    try {
      config_->load();
      ADD_FAILURE() << "loaded";
    } catch (const vesk::ValueError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind("The settings file " + fn() + " holds an invalid setting: ", 0), 0u)
          << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST(ConfigFileFormatTest, EncryptedTextsAreAsLongAsTheirJsonText) {
  std::string key(32, 'x');
  json data = {{"bucket", "abc"}, {"password", nullptr}, {"other", 1}};
  json file = json::parse(encode_config_file(data, key, {1, 1, 0, 0, 0, 3448}));
  EXPECT_EQ(file["__config_encryption__"]["encrypted_keys"], json({"bucket", "password"}))
      << "only members present are listed";
  // Unpadded Base64 of 5 bytes ("\"abc\"") and of 4 bytes ("null").
  EXPECT_EQ(file["bucket"].get<std::string>().size(), 7u);
  EXPECT_EQ(file["password"].get<std::string>().size(), 6u);
  json decoded = decode_config_file(file.dump(), key);
  EXPECT_EQ(decoded["bucket"], "abc");
  EXPECT_EQ(decoded["password"], nullptr);
  EXPECT_FALSE(decoded.contains("__config_encryption__"));
}

}  // namespace
}  // namespace appstate
