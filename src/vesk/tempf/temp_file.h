// Anonymous temporary files and the process's temporary directory.
//
// temp_file() creates a file that only this process can open and that disappears when it is
// closed: it is created exclusively (never an existing name, never through a symbolic link),
// with permissions 0600 and close-on-exec, and its name is removed right after creation.
//
// The temporary directory is searched once per process, under a lock, and then reused; threads
// that ask meanwhile wait for the search and use its result. All functions are thread-safe.
// Every OS call goes through platform::Env::get().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/iterstreams/file_stream.h"

namespace vesk::tempf {

// How many random names are tried before giving up.
inline constexpr int kMaxNameAttempts = 100;

// A file created for this process alone: `dir`/`prefix`<20 lower-case hex digits>`suffix`, open
// for reading and writing, created exclusively (never an existing name, never through a symbolic
// link) with `mode` (before the umask) and close-on-exec. A name that exists is skipped; after
// kMaxNameAttempts existing names: AssertionError "No usable temporary file name found". Other
// failures are raised as the Env raised them. The caller owns the file and its name.
struct CreatedFile {
  std::unique_ptr<platform::File> file;
  std::string path;
};
CreatedFile create_exclusive(const std::string& dir, std::string_view prefix,
                             std::string_view suffix = "", int mode = 0600);

// A new, already unlinked, read-write temporary file named `dir` + "tmp-" + 20 lower-case hex
// digits + `suffix`; `dir` empty means temp_dir(). A name that exists is skipped; after
// kMaxNameAttempts existing names: AssertionError "No usable temporary file name found". Any
// other failure (a missing folder, no permission, a full disk) is raised as the Env raised it.
std::unique_ptr<iterstreams::FileStream> temp_file(std::string_view suffix = "",
                                                   const std::string& dir = {});

// The temporary directory: the first of temp_dir_candidates() in which a test file can be
// created, written, closed and removed. Found on the first call and cached for the process.
// When none works: AssertionError "No usable temporary directory found in [...]".
std::string temp_dir();

// The folders temp_dir() tries, in order: the values of TMPDIR, TEMP and TMP that are set and
// not empty, made absolute, then the system's usual temporary folders.
std::vector<std::string> temp_dir_candidates();

// Forgets the cached temporary directory so that the next temp_dir() searches again.
// For tests, which change the environment through a substitute Env.
void reset_temp_dir_cache();

}  // namespace vesk::tempf
