// The key of the settings file: the 32-byte AES-256 key under which the secret members of
// "config.json" are encrypted. It is a setting of the installation, never a constant of the
// program: the file "config.key" in the settings folder, 32 random bytes, readable by the owner
// only, made the first time a settings file is written. Settings files can only be read with the
// key they were written with, so the file is never replaced once it exists.
//
// Safe for concurrent use: creation publishes a complete key with a hard link, so two processes
// starting at once end up with the same key, and no reader ever sees a half-written one.
#pragma once

#include <optional>
#include <string>

namespace appstate {

inline constexpr const char* kConfigKeyName = "config.key";

class ConfigKeyFile {
 public:
  explicit ConfigKeyFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The key, or nullopt when the file does not exist. ValueError "The settings key %s is damaged
  // (%d bytes instead of 32)" for a file of another size.
  std::optional<std::string> read() const;
  // The key; when the file does not exist, 32 bytes from platform::Env::random_bytes() become
  // the new key file first (mode 0600).
  std::string get_or_create() const;

 private:
  std::string path_;
};

}  // namespace appstate
