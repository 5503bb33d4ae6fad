/*
 * Tests the import of the older settings XML, whose values are protected by a key. The oracle
 * writes each file under a chosen key, and the importer gets its text, a candidate key and,
 * through the scoped password store, a prompt with scripted answers. The results are compared as
 * whole JSON objects, and the recorded questions show whether and how often the user was asked.
 */
#include "compat/settings_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "legacy_state.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"
#include "vesk/passwords/passwords.h"

namespace {

namespace passwords = vesk::passwords;
using nlohmann::json;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A settings file as the earlier version wrote it (by the oracle), keyed with `key`.
std::string settings_file(const std::string& key, const json& values) {
  // The folder lives only as long as this call, so the file's text is returned and not its path.
  testing_support::TempDir dir;
  compat_tests::write_legacy_state(dir.path(), {{"settings", {{"key", key}, {"values", values}}}});
  return slurp(dir / "settings.xml");
}

// Booleans are stored as the words "True" and "False". "ui/language" has no counterpart in the
// imported settings, and the empty encryption key exercises the fallback to the password.
const json kValues = {
    {"s3/id", "AKIAEARLIER000000001"}, {"s3/secret", "earlier/secret+key \xc3\xa9"},
    {"storage/bucket", "old-bucket"},  {"storage/compression", "False"},
    {"storage/encryption", "True"},    {"storage/reduced_redundancy", "True"},
    {"storage/encryption_key", ""},    {"ui/language", "en"}};

// Answers questions from a list, and counts them.
class ListPrompt : public passwords::PasswordPrompt {
 public:
  explicit ListPrompt(std::vector<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}
  std::optional<std::string> prompt_password(const std::string& title,
                                             const std::string& message) override {
    // Recorded before the answer is looked up, so a question that ends up cancelled is counted
    // too.
    titles.push_back(title + " | " + message);
    // An exhausted list acts like a user who cancels, which also ends the asking after a wrong
    // key.
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  std::vector<std::string> titles;

 private:
  std::vector<std::optional<std::string>> answers_;
};

// Keyed with the application password of that version, which the user gives when asked: the
// seven members, the password kept (and the encryption key falling back to it).
TEST(SettingsXmlTest, AFileKeyedWithAPasswordImportsItsValues) {
  const std::string xml = settings_file("app p\xc3\xa4ss", kValues);
  // The first answer is wrong on purpose: the import has to ask again, which gives the two
  // questions counted below.
  auto prompt = std::make_shared<ListPrompt>(
      std::vector<std::optional<std::string>>{"wrong", "app p\xc3\xa4ss"});
  passwords::Passwords::Scoped<passwords::PromptingPasswords> store(prompt);
  const json imported = compat::import_settings_xml(xml, "");
  // The password that opened the file is returned as "password" and, as the stored encryption key
  // is empty, as "encryption_key" too. The words "True" and "False" have become JSON booleans.
  EXPECT_EQ(imported,
            (json{{"password", "app p\xc3\xa4ss"},
                  {"s3_cred",
                   {{"id", "AKIAEARLIER000000001"}, {"secret", "earlier/secret+key \xc3\xa9"}}},
                  {"rrs", true},
                  {"bucket", "old-bucket"},
                  {"compress", false},
                  {"encrypt", true},
                  {"encryption_key", "app p\xc3\xa4ss"}}));
  ASSERT_EQ(prompt->titles.size(), 2u);
  EXPECT_EQ(prompt->titles[0],
            "Protected application | This application is protected. Enter the password to "
            "proceed:");
}

// Keyed with the legacy key the user supplied: no question, no password, absent values as
// their defaults.
TEST(SettingsXmlTest, TheLegacyKeyOpensAFileWithoutAQuestion) {
  const std::string legacy_key = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  const std::string xml =
      settings_file(legacy_key, {{"s3/id", "AKIA1"}, {"storage/encryption_key", "objects"}});
  auto prompt = std::make_shared<ListPrompt>(std::vector<std::optional<std::string>>{});
  passwords::Passwords::Scoped<passwords::PromptingPasswords> store(prompt);
  // The key came from the caller and not from a question, so "password" is null. Of the absent
  // values, the secret becomes an empty string, the bucket null and the switches false, while the
  // stored encryption key "objects" is kept.
  EXPECT_EQ(compat::import_settings_xml(xml, legacy_key),
            (json{{"password", nullptr},
                  {"s3_cred", {{"id", "AKIA1"}, {"secret", ""}}},
                  {"rrs", false},
                  {"bucket", nullptr},
                  {"compress", false},
                  {"encrypt", false},
                  {"encryption_key", "objects"}}));
  EXPECT_TRUE(prompt->titles.empty());
}

// A key nobody gives (a cancelled question, or no asking), a damaged file or value: an error
// that says so.
TEST(SettingsXmlTest, FilesThatCantBeImportedAreRefused) {
  const std::string xml = settings_file("the key", kValues);
  {
    auto prompt = std::make_shared<ListPrompt>(std::vector<std::optional<std::string>>{});
    passwords::Passwords::Scoped<passwords::PromptingPasswords> store(prompt);
    // The given key doesn't fit, so the user is asked once; the empty list cancels and the import
    // gives up.
    EXPECT_THROW(compat::import_settings_xml(xml, "not the key"), vesk::WrongPassword);
    EXPECT_EQ(prompt->titles.size(), 1u);
    // The third argument set to false forbids asking, so the count of questions stays at 1.
    EXPECT_THROW(compat::import_settings_xml(xml, "", false), vesk::WrongPassword);
    EXPECT_EQ(prompt->titles.size(), 1u) << "not asked";
  }
  passwords::Passwords::Scoped<> store;
  // The same text imports with the right key, so the refusals below come from the damage and not
  // from the key.
  EXPECT_NO_THROW(compat::import_settings_xml(xml, "the key"));
  std::string broken_value = xml;
  // The 7 is the length of value=" and moves the position to the first character of the value
  // itself.
  const size_t value = broken_value.find("value=\"") + 7;
  // "!" is not in the Base64 alphabet. Swapping four characters for four keeps the XML
  // well-formed, so only the decoding of the value can fail.
  broken_value.replace(value, 4, "!!!!");
  const std::pair<std::string, std::string> cases[] = {
      {xml.substr(0, xml.size() - 20), "not well-formed"},
      {"<Settings><s3><id value='x'/></s3></Settings>", "no crypto_key_hash"},
      {broken_value, "is not Base64"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      compat::import_settings_xml(text, "the key");
      ADD_FAILURE() << "imported";
    } catch (const vesk::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
