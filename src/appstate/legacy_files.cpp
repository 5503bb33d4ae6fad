/*
 * Takes over the settings and backup jobs found in two XML files. Each import returns nothing when
 * its file is absent; otherwise it reads the file, has the importer callback convert it, applies
 * the result through Config, and only then deletes the file. A vesk error on that path becomes a
 * note with `imported` false, and the file stays. One settings import replaces the whole
 * configuration, the other only a fixed set of members, and the jobs import merges.
 */
#include "appstate/legacy_files.h"

#include "appstate/files.h"
#include "appstate/values.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"
#include "vesk/passwords/passwords.h"

namespace appstate {

namespace {

// The members of an imported settings record that replace the current ones.
constexpr const char* kImportedMembers[] = {kS3Cred,   kRrs,     kBucket,
                                            kCompress, kEncrypt, kEncryptionKey};

std::string path_of(const Config& cfg, const char* name) {
  return cfg.folder() + "/" + name;
}

bool exists(const std::string& path) {
  return platform::Env::get().stat(path).has_value();
}

// `reason` lands in the middle of a sentence, so it should come without a closing full stop.
std::string settings_failure(const std::string& reason) {
  return vesk::format(
      "The settings of an earlier version (settings.xml) were not imported: %s. The file stays "
      "where it is; to import it, give the key it was saved with: brenvik config set legacy-key",
      reason);
}

constexpr const char* kNoKey = "nobody gave the key it was saved with";

// Removes a file whose content is saved; one that can't be removed is said in `text`.
ImportNote imported_from(const std::string& path, std::string text) {
  // The content has been taken over by now, so a failed removal only lengthens the text; the note
  // still says imported.
  try {
    platform::Env::get().unlink(path);
  } catch (const vesk::Error& e) {
    text += vesk::format("; the file could not be removed: %s", e.what());
  }
  return {true, text};
}

ImportNote settings_imported(const std::string& path) {
  return imported_from(path, "Imported the settings of an earlier version (settings.xml)");
}

}  // namespace

std::optional<ImportNote> import_legacy_settings(Config& cfg, const SettingsImporter& importer) {
  const std::string path = path_of(cfg, kLegacySettingsFile);
  if (!exists(path)) return std::nullopt;
  try {
    // Read and converted whole before anything is applied.
    nlohmann::json imported = importer(read_file(path), std::string(), true);
    // The new configuration is in memory before it is on disk. If the save fails, the inner
    // handler resets it to the defaults and rethrows, and the handlers below turn the error into a
    // note.
    cfg.replace(imported);
    try {
      cfg.save();
    } catch (...) {
      cfg.init_default_config();  // what the file lost, the program must not hold
      throw;
    }
  } catch (const vesk::WrongPassword&) {
    // Caught ahead of the general handler so that a missing key gets its own wording.
    return ImportNote{false, settings_failure(kNoKey)};
  } catch (const vesk::Error& e) {
    return ImportNote{false, settings_failure(e.what())};
  }
  return settings_imported(path);
}

std::optional<ImportNote> import_legacy_settings_over(Config& cfg,
                                                      const SettingsImporter& importer) {
  const std::string path = path_of(cfg, kLegacySettingsFile);
  // Read outside the try block: a legacy key that is neither a text nor null raises ValueError to
  // the caller instead of becoming a note.
  std::optional<std::string> legacy_key = nonempty_text(cfg.copy(), kLegacyKey);
  if (!legacy_key || !exists(path)) return std::nullopt;
  try {
    // Makes the current application password one of the known ones before the importer runs, since
    // the importer may not ask the user here.
    vesk::passwords::Passwords::get()->remember(cfg.settings()->password);
    nlohmann::json imported = importer(read_file(path), *legacy_key, false);
    cfg.edit([&](nlohmann::json& data) {
      data[kImmutable] = false;
      // at() throws a json exception when the imported record lacks a member, which is why this
      // function also catches that type.
      for (const char* member : kImportedMembers) data[member] = imported.at(member);
    });
  } catch (const vesk::WrongPassword&) {
    return ImportNote{false, settings_failure("neither the legacy key nor the application "
                                              "password is the key it was saved with")};
  } catch (const vesk::Error& e) {
    return ImportNote{false, settings_failure(e.what())};
  } catch (const nlohmann::json::exception& e) {
    return ImportNote{false, settings_failure(e.what())};
  }
  return settings_imported(path);
}

std::optional<ImportNote> import_legacy_jobs(Config& cfg, const JobsImporter& importer) {
  const std::string path = path_of(cfg, kLegacyJobsFile);
  if (!exists(path)) return std::nullopt;
  std::vector<std::string> left_out;
  size_t added = 0;
  try {
    const fsmap::BackupJobs imported = importer(read_file(path));
    cfg.edit([&](nlohmann::json& data) {
      data[kImmutable] = false;
      fsmap::BackupJobs jobs = backup_jobs(data);
      // Both results start afresh inside the callback, so they describe one run of it even if it
      // is run again.
      left_out.clear();
      added = 0;
      for (const auto& [id, job] : imported) {
        // The search covers the jobs added so far as well. If two imported jobs share a name, the
        // first is added and the second is left out.
        if (fsmap::find_job(jobs, job.name)) {
          left_out.push_back(job.name);
        } else {
          jobs[id] = job;
          ++added;
        }
      }
      data[kBackupJobs] = fsmap::jobs_to_json(jobs);
    });
  } catch (const vesk::Error& e) {
    return ImportNote{false, vesk::format("The backup jobs of an earlier version (backups.xml) "
                                          "were not imported: %s. The file stays where it is",
                                          e.what())};
  }
  // `added` can be 0, when each job's name was taken. That still counts as an import, and the file
  // is removed.
  std::string text =
      vesk::format("Imported %s of an earlier version (backups.xml)",
                   vesk::humanize::humanize_count(static_cast<std::int64_t>(added), "backup job"));
  for (const std::string& name : left_out) {
    text += vesk::format("; a job named %r exists already, the earlier one was left out", name);
  }
  // A file left behind is imported again at the next start: its jobs are then all left out.
  return imported_from(path, text);
}

}  // namespace appstate
