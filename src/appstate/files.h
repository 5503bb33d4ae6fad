// Whole-file reads and crash-safe replacement for the small files of the settings folder.
//
// All OS access goes through platform::Env::get(). Safe for concurrent use on different paths;
// two writers of the same path each replace it whole, the last rename wins.
#pragma once

#include <string>
#include <string_view>

namespace appstate {

// The file's bytes; NotFoundError when it does not exist, IOError for other failures.
std::string read_file(const std::string& path);

// Replaces the file at `path` with `data` so that the name holds either the old content or the
// new one at every moment, also across a crash or a full disk: the data goes to a new temporary
// file in the same folder (created exclusively with `mode`), is flushed to the disk, and is then
// renamed over `path`; the folder is flushed last so the rename itself is durable. On failure the
// temporary file is removed, `path` is untouched and the error propagates.
void replace_file(const std::string& path, std::string_view data, int mode = 0600);

// Publishes `data` under `path` only if nothing is there yet: the same temporary file, then a
// hard link to `path`, which fails when the name exists. True when this call created `path`,
// false when something already stood there (it is never replaced).
bool create_file_exclusively(const std::string& path, std::string_view data, int mode = 0600);

// Flushes the folder holding `path`, so that a rename or link inside it survives a crash.
void sync_parent_folder(const std::string& path);

}  // namespace appstate
