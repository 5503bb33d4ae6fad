/*
 * Looks up the permissions of the settings folder and the key file and words a warning for each
 * one open to the group or others.
 */
#include "appstate/exposure.h"

#include <optional>

#include "platform/env.h"
#include "vesk/format.h"

namespace appstate {

namespace {

// Octal: read (4) plus write (2) for group and others. Execute bits don't count, so 0711 passes,
// while 0755 matches with 044.
constexpr unsigned kOthersReadWrite = 066;

std::optional<std::string> exposure(const char* what, const std::string& path,
                                    const char* private_mode) {
  std::optional<platform::FileInfo> info = platform::Env::get().stat(path);
  // A path without file information counts as not exposed.
  if (!info || (info->mode & kOthersReadWrite) == 0) return std::nullopt;
  return vesk::format(
      "The %s %s can be read or changed by other users (permissions %04o); make it yours only: "
      "chmod %s %s",
      what, path, info->mode & 07777, private_mode, path);
}

}  // namespace

std::vector<std::string> settings_exposure(const std::string& folder, const std::string& key_file) {
  std::vector<std::string> warnings;
  if (auto warning = exposure("settings folder", folder, "700")) warnings.push_back(*warning);
  if (auto warning = exposure("settings key file", key_file, "600")) warnings.push_back(*warning);
  return warnings;
}

}  // namespace appstate
