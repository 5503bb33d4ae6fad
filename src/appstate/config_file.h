// The settings file "config.json": its text form and its encryption.
//
// One JSON object on one line (json_text.h). The secret members ("s3_cred", "encryption_key",
// "bucket", "password", "legacy_key") are stored encrypted: the member's own JSON text, encrypted with
// AES-256-CFB8 under the config key and the file's IV (the cipher restarting from the IV for
// every member, so each ciphertext is exactly as long as its text), written in the "b64" form
// (Base64 without padding). The member "__config_encryption__" describes that:
//
//   {"__config_encryption__": {"cipher": "AES-256", "encrypted_keys": ["s3_cred", ...],
//    "iv": "<32 lower-case hex digits>"}, "app_version": [1, 1, 0, 0, 0, 3448],
//    "bucket": "<b64>", "compress": true, ...}
//
// Every other member is written as it is, members this version doesn't know included. Pure
// functions, safe for concurrent use.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/app.h"

namespace appstate {

inline constexpr const char* kConfigEncryptionKey = "__config_encryption__";

// The members stored encrypted, in the order the file lists them.
const std::vector<std::string>& encrypted_keys();

// The file's text for `data` (which must not hold "__immutable__"): "app_version" set to
// `version`, the members of encrypted_keys() that `data` holds encrypted under `key` with a
// fresh random IV, and their names listed in "__config_encryption__". ValueError when a text of
// `data` is not UTF-8.
std::string encode_config_file(nlohmann::json data, std::string_view key,
                               const vesk::app::VersionTuple& version);

// The members of a file's text, the encrypted ones decrypted with `key`, without
// "__config_encryption__". ValueError with the reason when the text is not a JSON object, lacks
// "__config_encryption__" or a member it lists, has an IV that is not 16 bytes in hex, or holds an
// encrypted member that does not decrypt to JSON text (a wrong key or a damaged file). Only the
// reason: the caller names the file.
nlohmann::json decode_config_file(std::string_view text, std::string_view key);

}  // namespace appstate
