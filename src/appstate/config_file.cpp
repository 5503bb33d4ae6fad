/*
 * Converts settings between a JSON object and the file's text, in which the secret members are
 * encrypted. Encoding swaps each secret for its ciphertext and records the IV and the member names
 * in a description member. Decoding takes that description out, builds a decryptor from its IV and
 * restores the members it names. The list travels with the file, so a later change to
 * encrypted_keys() doesn't stop older files from being read.
 */
#include "appstate/config_file.h"

#include "appstate/json_text.h"
#include "vesk/aws/s3fs/metadata.h"
#include "vesk/codecs/b64.h"
#include "vesk/crypto/aes.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace appstate {

namespace {

using nlohmann::json;

json parse_object(std::string_view text) {
  // With exceptions off, bad text gives a discarded value instead of a JSON library exception, so
  // callers need to catch only ValueError.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw vesk::ValueError("it is not valid JSON (damaged or truncated)");
  if (!parsed.is_object()) throw vesk::ValueError("it is not a JSON object");
  return parsed;
}

std::string read_iv(const json& encryption) {
  auto it = encryption.find("iv");
  if (it == encryption.end() || !it->is_string()) {
    throw vesk::ValueError("its encryption description has no IV");
  }
  std::string iv;
  try {
    iv = vesk::aws::s3fs::from_hex(it->get<std::string>());
  } catch (const vesk::ValueError&) {
    throw vesk::ValueError("its IV is not hexadecimal");
  }
  // 32 hex digits decode to the required 16 bytes; valid hex of another length is refused here,
  // before a decryptor is built.
  if (iv.size() != vesk::crypto::kAesIvSize) throw vesk::ValueError("its IV is not 16 bytes long");
  return iv;
}

std::vector<std::string> read_names(const json& encryption) {
  auto it = encryption.find("encrypted_keys");
  if (it == encryption.end() || !it->is_array()) {
    throw vesk::ValueError("its encryption description has no list of encrypted members");
  }
  std::vector<std::string> names;
  for (const json& name : *it) {
    if (!name.is_string()) throw vesk::ValueError("its list of encrypted members holds a non-text");
    names.push_back(name.get<std::string>());
  }
  return names;
}

json decrypt_member(const json& stored, const std::string& name,
                    const vesk::crypto::AesDecryptor& decryptor) {
  // Declared to return json only so that callers can write `return fail()`; it always throws.
  auto fail = [&]() -> json {
    throw vesk::ValueError(vesk::format(
        "the member %r does not decrypt with the settings key (a wrong key or a damaged file)",
        name));
  };
  if (!stored.is_string()) return fail();
  std::string plain;
  try {
    plain = decryptor.decrypt(vesk::codecs::b64_decode(stored.get<std::string>()));
  } catch (const vesk::ValueError&) {
    return fail();
  }
  // CFB8 carries no integrity check: a wrong key gives garbage of the same length, not an error.
  // Parsing the result as JSON is what exposes it.
  json value = json::parse(plain, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail();
  return value;
}

}  // namespace

const std::vector<std::string>& encrypted_keys() {
  static const std::vector<std::string> keys{"s3_cred", "encryption_key", "bucket", "password",
                                             "legacy_key"};
  return keys;
}

std::string encode_config_file(json data, std::string_view key,
                               const vesk::app::VersionTuple& version) {
  data["app_version"] = version;
  vesk::crypto::AesEncryptor encryptor{std::string(key)};
  json listed = json::array();
  for (const std::string& name : encrypted_keys()) {
    auto it = data.find(name);
    // A member that is absent must stay unlisted, because decoding refuses a listed name it can't
    // find. A null member is still encrypted: its text "null" is 4 bytes, which become 6 Base64
    // characters without padding.
    if (it == data.end()) continue;
    *it = vesk::codecs::b64_encode(encryptor.encrypt(dump_json_line(*it)));
    listed.push_back(name);
  }
  data[kConfigEncryptionKey] = json{{"cipher", std::string(encryptor.cipher())},
                                    {"iv", vesk::crypto::to_hex(encryptor.iv())},
                                    {"encrypted_keys", std::move(listed)}};
  return dump_json_line(data);
}

json decode_config_file(std::string_view text, std::string_view key) {
  json data = parse_object(text);
  auto encryption_it = data.find(kConfigEncryptionKey);
  if (encryption_it == data.end() || !encryption_it->is_object()) {
    throw vesk::ValueError(vesk::format("it has no %r member", kConfigEncryptionKey));
  }
  // Moved out before the erase, which invalidates the iterator; the IV and the names are still
  // needed below.
  json encryption = std::move(*encryption_it);
  data.erase(encryption_it);
  vesk::crypto::AesDecryptor decryptor{std::string(key), read_iv(encryption)};
  for (const std::string& name : read_names(encryption)) {
    auto it = data.find(name);
    if (it == data.end()) {
      throw vesk::ValueError(vesk::format("the encrypted member %r is missing", name));
    }
    *it = decrypt_member(*it, name, decryptor);
  }
  return data;
}

}  // namespace appstate
