/*
 * Reads the settings key and creates it on first need. get_or_create() tries read(), otherwise
 * publishes a random candidate and reads the file again, so its answer comes from the file and not
 * from the candidate.
 */
#include "appstate/config_key.h"

#include <openssl/crypto.h>

#include "appstate/files.h"
#include "platform/env.h"
#include "vesk/crypto/aes.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace appstate {

std::optional<std::string> ConfigKeyFile::read() const {
  std::string key;
  try {
    key = read_file(path_);
  } catch (const vesk::NotFoundError&) {
    return std::nullopt;
  }
  if (key.size() != vesk::crypto::kAesKeySize) {
    size_t size = key.size();
    // Wiped before the throw, since content of the wrong size may still be part of a real key.
    OPENSSL_cleanse(key.data(), key.size());
    throw vesk::ValueError(vesk::format("The settings key %s is damaged (%d bytes instead of %d)",
                                        path_, size, vesk::crypto::kAesKeySize));
  }
  return key;
}

std::string ConfigKeyFile::get_or_create() const {
  if (std::optional<std::string> key = read()) return *key;
  std::string key(vesk::crypto::kAesKeySize, '\0');
  platform::Env::get().random_bytes(key.data(), key.size());
  // When another process published its key first, that one stands and is the one answered.
  create_file_exclusively(path_, key, 0600);
  OPENSSL_cleanse(key.data(), key.size());
  std::optional<std::string> stored = read();
  // Reached when the file was removed between its creation and this second read.
  if (!stored) throw vesk::IOError(vesk::format("The settings key %s vanished", path_));
  return *stored;
}

}  // namespace appstate
