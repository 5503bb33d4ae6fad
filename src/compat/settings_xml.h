// The settings file of an earlier version, "settings.xml", read into a settings record:
//
//   <Settings crypto_key_hash="<hex SHA-1 of the settings key>">
//     <s3><id value="<b64 Blowfish-ECB>"/><secret value="..."/></s3>
//     <storage><bucket value="..."/><compression value="..."/>...</storage>
//   </Settings>
//
// Every leaf element with a "value" attribute is one setting, named by the tags from the root
// down ("s3/id"). Settings under "s3/" and "storage/" are encrypted: Base64 of Blowfish in ECB mode
// keyed with the settings key's bytes, the plaintext padded with white space.
//
// The settings key is the user's application password of that version, or the "legacy key"
// that version used when no password was set. Its value is not built in: it is a setting of the
// importer that the user supplies (empty when unknown).
//
// Thread-safety: safe for concurrent use; asking for the key goes through the password store,
// which serialises its questions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace compat {

inline constexpr const char* kProtectedTitle = "Protected application";
inline constexpr const char* kProtectedText =
    "This application is protected. Enter the password to proceed:";

// The settings of the file, flattened ("s3/id" -> its value attribute, still encrypted), and the
// settings key's hash. ValueError for text that is not well-formed XML or has no
// crypto_key_hash.
struct LegacySettingsFile {
  std::string key_hash;  // 40 lower-case hex digits
  std::map<std::string, std::string> values;
};
LegacySettingsFile read_settings_xml(std::string_view xml);

// One encrypted value in clear text: Base64-decoded, Blowfish-ECB-decrypted under `key`, trailing
// white space removed. ValueError (naming `name`) when the value is not Base64, not whole
// blocks, or not UTF-8 text once decrypted (a key that only matched the hash by chance).
std::string decrypt_value(const std::string& name, const std::string& value,
                          const std::string& key);

// The settings record of the file: exactly "password" (none when the key is the legacy key),
// "s3_cred" {"id", "secret"}, "rrs", "bucket" (none when absent), "compress", "encrypt" and
// "encryption_key" (the file's when not empty, else the password).
//
// The key is found through the password store (vesk::passwords::Passwords::get()) by its SHA-1:
// the known passwords first, `legacy_key` among them when it is not empty (it is remembered on
// first use), then, with `ask`, the user is asked with kProtectedTitle and kProtectedText.
// WrongPassword when nobody gives the key; ValueError as read_settings_xml() and decrypt_value()
// raise it.
nlohmann::json import_settings_xml(std::string_view xml, const std::string& legacy_key,
                                   bool ask = true);

}  // namespace compat
