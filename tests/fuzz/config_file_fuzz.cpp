// libFuzzer target: the settings file "config.json" as a damaged disk or a careless hand edit
// could leave it, read as loading does: the members decoded and decrypted with the settings key
// (decode_config_file), then read into typed settings, the backup jobs among them
// (Settings::parse, fsmap::jobs_from_json). What reads is also written again and read back,
// which must give the same members: saving must never change or lose a setting.
//
// Input layout: the whole input is the file's text; the settings key is kKey. Any error of the
// program's hierarchy is a fine outcome; a crash, a sanitizer report, a hang or another
// exception is a finding.
//
// Build: see CMakeLists.txt (BRENVIK_FUZZ), then cmake --build build/fuzz --target
//        config_file_fuzz
// Run:   build/fuzz/config_file_fuzz -max_total_time=300 -max_len=4096 -timeout=5
//          -rss_limit_mb=2048 -dict=tests/fuzz/config_file.dict /tmp/corpus
//          tests/fuzz/corpus/config_file
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "appstate/config_file.h"
#include "appstate/values.h"
#include "fsmap/rules.h"
#include "vesk/errors.h"

namespace {

// 32 bytes, as config.key holds them.
constexpr std::string_view kKey = "0123456789abcdef0123456789ABCDEF";
constexpr vesk::app::VersionTuple kVersion{1, 1, 0, 0, 0, 3448};

void read_settings(const nlohmann::json& data) {
  try {
    const appstate::Settings settings = appstate::Settings::parse(data);
    // The jobs as read are written as they were read.
    if (fsmap::jobs_from_json(fsmap::jobs_to_json(settings.backup_jobs)) != settings.backup_jobs) {
      __builtin_trap();
    }
  } catch (const vesk::ValueError&) {
    // A member of the wrong type: refused by name.
  }
}

// Saving and loading again keeps every member ("app_version" becomes this version's).
void check_round_trip(nlohmann::json data) {
  if (data.contains("__immutable__")) return;  // never written: saving refuses such data
  const std::string text = appstate::encode_config_file(data, kKey, kVersion);
  data["app_version"] = kVersion;
  if (appstate::decode_config_file(text, kKey) != data) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json members;
  try {
    members = appstate::decode_config_file(text, kKey);
  } catch (const vesk::ValueError&) {
    return 0;  // an unreadable file: refused with the reason
  }
  read_settings(members);
  check_round_trip(std::move(members));
  return 0;
}
