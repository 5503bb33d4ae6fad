// The files an earlier version left in the settings folder, taken over once: "settings.xml"
// (its settings) and "backups.xml" (its backup jobs). Each file is deleted only after what was
// read from it is saved; a file that can't be imported stays where it is, and nothing of the
// current settings changes. The conversions themselves are the importer's (compat/).
//
// Call on the thread whose configured state `cfg` changes (start-up, a command).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "appstate/config.h"
#include "fsmap/rules.h"

namespace appstate {

inline constexpr const char* kLegacySettingsFile = "settings.xml";
inline constexpr const char* kLegacyJobsFile = "backups.xml";

// The settings record of a settings file's bytes, keyed with `legacy_key` or a known password;
// with `ask`, the user may be asked for the key.
using SettingsImporter =
    std::function<nlohmann::json(const std::string& xml, const std::string& legacy_key, bool ask)>;
using JobsImporter = std::function<fsmap::BackupJobs(const std::string& xml)>;

// What an import did, in a sentence for the log and the user.
struct ImportNote {
  bool imported = false;
  std::string text;
};

// A new installation (no settings file yet): the earlier settings become the configuration and
// are saved. Without a legacy key setting there is nothing to try but the known passwords and
// the user's answer. None when there is no "settings.xml".
std::optional<ImportNote> import_legacy_settings(Config& cfg, const SettingsImporter& importer);

// Settings exist already: "settings.xml" is imported over them only once the user has given
// the legacy key (setting kLegacyKey), keyed with it or with the application password, without
// asking. The earlier key pair, bucket, storage flags and encryption key replace the current
// ones; the application password stays as it is. None when there is no file or no legacy key.
std::optional<ImportNote> import_legacy_settings_over(Config& cfg,
                                                      const SettingsImporter& importer);

// "backups.xml": its jobs join the current ones; a job whose name a current job has already
// (ignoring case: job mode finds jobs that way) is left out and named in the note. None when
// there is no file.
std::optional<ImportNote> import_legacy_jobs(Config& cfg, const JobsImporter& importer);

}  // namespace appstate
