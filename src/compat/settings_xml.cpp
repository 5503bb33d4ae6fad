/*
 * Reads settings.xml into a flat map of names and values, finds the password whose SHA-1 matches
 * the file's hash, decrypts the protected values with it and builds the JSON settings record. The
 * steps depend on each other: the hash must be read before the key can be searched for, and the
 * key found before anything is decrypted. The password store is the only state that outlives a
 * call.
 */
#include "compat/settings_xml.h"

#include <algorithm>
#include <cctype>

#include "vesk/aws/s3fs/ecb.h"
#include "vesk/codecs/b64.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/etree/parser.h"
#include "vesk/format.h"
#include "vesk/passwords/passwords.h"
#include "vesk/utf8.h"

namespace compat {

namespace {

// An element with children is treated as a group, and a "value" attribute of its own is ignored.
// Leaves without the attribute are left out, and when two leaves have the same path the later one
// wins.
void flatten(const vesk::etree::Element& element, const std::string& prefix,
             std::map<std::string, std::string>& values) {
  for (const vesk::etree::Element& child : element.children()) {
    const std::string name = prefix.empty() ? child.tag() : prefix + "/" + child.tag();
    if (!child.empty()) {
      flatten(child, name, values);
    } else if (std::optional<std::string> value = child.get("value")) {
      values[name] = *value;
    }
  }
}

// Expects the flattened name. The slash is part of the test, so a leaf named "s3" directly under
// the root counts as plain text.
bool encrypted(const std::string& name) {
  return name.starts_with("s3/") || name.starts_with("storage/");
}

}  // namespace

LegacySettingsFile read_settings_xml(std::string_view xml) {
  std::shared_ptr<vesk::etree::Element> root;
  try {
    root = vesk::etree::parse(xml);
  } catch (const vesk::ValueError& e) {
    throw vesk::ValueError(vesk::format("settings.xml is not well-formed XML: %s", e.what()));
  }
  LegacySettingsFile file;
  std::optional<std::string> hash = root->get("crypto_key_hash");
  if (!hash) throw vesk::ValueError("settings.xml has no crypto_key_hash");
  file.key_hash = *hash;
  // The hash is later compared as a string with to_hex() output, so its case must match. The
  // lambda takes unsigned char because std::tolower is undefined for negative values.
  std::transform(file.key_hash.begin(), file.key_hash.end(), file.key_hash.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The empty prefix keeps the root's tag out of the names: "s3/id", not "Settings/s3/id".
  flatten(*root, "", file.values);
  return file;
}

std::string decrypt_value(const std::string& name, const std::string& value,
                          const std::string& key) {
  std::string ciphertext;
  try {
    ciphertext = vesk::codecs::b64_decode(value);
  } catch (const vesk::ValueError&) {
    throw vesk::ValueError(vesk::format("settings.xml: the value of %r is not Base64", name));
  }
  vesk::aws::s3fs::EcbDecryptor decryptor(vesk::aws::s3fs::EcbCipher::kBlowfish, key);
  // Blowfish blocks are 8 bytes: 16 bytes pass, 12 throw, and an empty value passes.
  if (ciphertext.size() % decryptor.block_size() != 0) {
    throw vesk::ValueError(
        vesk::format("settings.xml: the value of %r is not a whole number of blocks", name));
  }
  // Padding can't be told from content, so white space that ended the original value is stripped
  // with it.
  std::string text = decryptor.decrypt(ciphertext);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!vesk::is_valid_utf8(text)) {
    throw vesk::ValueError(
        vesk::format("settings.xml: the value of %r does not decrypt to text", name));
  }
  return text;
}

nlohmann::json import_settings_xml(std::string_view xml, const std::string& legacy_key, bool ask) {
  const LegacySettingsFile file = read_settings_xml(xml);
  std::shared_ptr<vesk::passwords::Passwords> passwords = vesk::passwords::Passwords::get();
  // Must come before the search, which can only try passwords the store knows.
  if (!legacy_key.empty()) passwords->remember(legacy_key);
  auto matches = [&](const std::string& candidate) {
    return vesk::crypto::to_hex(vesk::crypto::sha1(candidate)) == file.key_hash;
  };
  // The base store's search never asks.
  const std::string key = ask ? passwords->find_by_check(matches, kProtectedTitle, kProtectedText)
                              : passwords->vesk::passwords::Passwords::find_by_check(matches);
  // The key of a password is the password's own bytes; Blowfish needs at least one.
  if (key.empty()) throw vesk::ValueError("settings.xml is keyed with an empty password");

  std::map<std::string, std::string> values;
  for (const auto& [name, value] : file.values) {
    // One value that fails to decrypt ends the whole import.
    values[name] = encrypted(name) ? decrypt_value(name, value, key) : value;
  }
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  // An absent setting compares unequal to "True" and so reads as false; the match is
  // case-sensitive.
  auto is_true = [&](const char* name) { return text(name) == "True"; };
  auto or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };

  // The key is not empty here, so an empty legacy_key can't equal it and the password is kept.
  const std::optional<std::string> password =
      key == legacy_key ? std::nullopt : std::optional<std::string>(key);
  std::optional<std::string> encryption_key = text("storage/encryption_key");
  // When the legacy key was used and the file names no encryption key, both are none and the
  // record gets null.
  if (!encryption_key || encryption_key->empty()) encryption_key = password;
  return {
      {"password", or_null(password)},
      {"s3_cred", {{"id", text("s3/id").value_or("")}, {"secret", text("s3/secret").value_or("")}}},
      {"rrs", is_true("storage/reduced_redundancy")},
      {"bucket", or_null(text("storage/bucket"))},
      {"compress", is_true("storage/compression")},
      {"encrypt", is_true("storage/encryption")},
      {"encryption_key", or_null(encryption_key)},
  };
}

}  // namespace compat
