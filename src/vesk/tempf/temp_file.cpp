#include "vesk/tempf/temp_file.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/lexical_path.h"

namespace vesk::tempf {

namespace {

constexpr size_t kFileNameRandomBytes = 10;  // 20 hex digits
constexpr size_t kCheckNameRandomBytes = 8;  // 16 hex digits

std::string random_hex(size_t nbytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string raw(nbytes, '\0');
  platform::Env::get().random_bytes(raw.data(), raw.size());
  std::string hex;
  hex.reserve(nbytes * 2);
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Creates `dir`/`prefix`<random hex>`suffix` exclusively, trying new names while they exist.
CreatedFile create_unique(const std::string& dir, std::string_view prefix, size_t random_bytes,
                          std::string_view suffix, int mode) {
  auto& env = platform::Env::get();
  platform::OpenOptions options;
  options.read = true;
  options.write = true;
  options.create = true;
  options.exclusive = true;
  options.no_follow = true;
  options.close_on_exec = true;
  options.mode = mode;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path =
        join_path(dir, std::string(prefix) + random_hex(random_bytes) + std::string(suffix));
    try {
      return {env.open(path, options), std::move(path)};
    } catch (const IOError& e) {
      if (e.code() != EEXIST) throw;
    }
  }
  throw AssertionError("No usable temporary file name found");
}

// Throws when no file can be created, written and removed in `dir`.
void check_dir(const std::string& dir) {
  auto created = create_unique(dir, "tmp-check-", kCheckNameRandomBytes, "", 0600);
  try {
    created.file->write("x");
    created.file->close();
  } catch (...) {
    try {
      platform::Env::get().unlink(created.path);
    } catch (const Error&) {
      // the write's failure is the one worth reporting
    }
    throw;
  }
  platform::Env::get().unlink(created.path);
}

std::string make_absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return normalize_absolute_path(path);
  return normalize_absolute_path(platform::Env::get().current_dir() + "/" + path);
}

std::string list_repr(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += repr_text(items[i]);
  }
  return out + "]";
}

std::string find_temp_dir() {
  const auto candidates = temp_dir_candidates();
  for (const auto& dir : candidates) {
    try {
      check_dir(dir);
      return dir;
    } catch (const Error&) {
      // not usable; try the next one
    }
  }
  throw AssertionError(format("No usable temporary directory found in %s", list_repr(candidates)));
}

struct TempDirCache {
  std::mutex mutex;
  std::optional<std::string> dir;
};

TempDirCache& cache() {
  static TempDirCache instance;
  return instance;
}

}  // namespace

std::vector<std::string> temp_dir_candidates() {
  std::vector<std::string> candidates;
  auto& env = platform::Env::get();
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    auto value = env.getenv(name);
    if (value && !value->empty()) candidates.push_back(make_absolute(*value));
  }
#ifndef _WIN32
  for (const char* dir : {"/tmp", "/var/tmp", "/usr/tmp"}) candidates.emplace_back(dir);
#endif
  return candidates;
}

std::string temp_dir() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.dir) c.dir = find_temp_dir();
  return *c.dir;
}

void reset_temp_dir_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.dir.reset();
}

CreatedFile create_exclusive(const std::string& dir, std::string_view prefix,
                             std::string_view suffix, int mode) {
  return create_unique(dir, prefix, kFileNameRandomBytes, suffix, mode);
}

std::unique_ptr<iterstreams::FileStream> temp_file(std::string_view suffix,
                                                   const std::string& dir) {
  auto created =
      create_unique(dir.empty() ? temp_dir() : dir, "tmp-", kFileNameRandomBytes, suffix, 0600);
  // POSIX keeps an unlinked file alive until its last descriptor closes, so removing the name
  // now makes the file private to this process and guarantees it disappears, even on a crash.
  // If the unlink fails, `created.file` closes the descriptor on the way out.
  platform::Env::get().unlink(created.path);
  return std::make_unique<iterstreams::FileStream>(std::move(created.file), true, true,
                                                   std::move(created.path));
}

}  // namespace vesk::tempf
