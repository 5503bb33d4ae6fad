// job list, job add, job remove.
#include <algorithm>
#include <ostream>

#include "appstate/values.h"
#include "cli/commands.h"
#include "fsmap/default_target.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/log/log.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

using nlohmann::json;
using vesk::format;

const vesk::log::Logger& main_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The target path as the rules keep it: "/" and segments, no "/" at the end.
std::string target_path(const std::string& text) {
  if (text.empty() || text[0] != '/') {
    throw vesk::ValueError(format("A target path starts with \"/\": %r", text));
  }
  std::string path;
  for (size_t pos = 1; pos <= text.size();) {
    size_t slash = std::min(text.find('/', pos), text.size());
    std::string segment = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment == "." || segment == "..") {
      throw vesk::ValueError(format("Invalid target path: %r", text));
    }
    if (!segment.empty()) path += "/" + segment;
  }
  return path.empty() ? "/" : path;
}

// The settings are UTF-8 text: a folder whose name is not (legal on the disk) can't be kept there.
void require_utf8(const std::string& path) {
  if (vesk::is_valid_utf8(path)) return;
  throw vesk::ValueError(
      format("The folder's name is not valid UTF-8, so it can't be kept in the "
             "settings: %s",
             vesk::escape_invalid_utf8(path)));
}

fsmap::JobRecord new_job(const JobAdd& add) {
  if (add.name.empty()) throw vesk::ValueError("A job needs a name");
  std::string source = local_path(add.source, true);
  require_utf8(source);
  std::optional<platform::FileInfo> info = platform::Env::get().stat(source);
  if (!info || !info->is_dir) throw vesk::ValueError(format("Not a folder: %s", source));
  fsmap::JobRecord job;
  job.name = add.name;
  job.propagate_deletes = add.propagate_deletes;
  fsmap::RuleRecord rule = fsmap::new_rule(source);
  if (add.target) rule.target_path = target_path(*add.target);
  rule.exclude_masks = add.exclude_masks;
  job.include_folders.push_back(std::move(rule));
  for (const std::string& folder : add.exclude_folders) {
    job.exclude_folders.push_back(local_path(folder, true));
    require_utf8(job.exclude_folders.back());
  }
  return job;
}

}  // namespace

void job_list(appstate::Config& config, Console& console) {
  const fsmap::BackupJobs& jobs = config.settings()->backup_jobs;
  std::vector<const fsmap::JobRecord*> sorted;
  for (const auto& [id, job] : jobs) sorted.push_back(&job);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  // Names and paths may hold any character a folder name can: shown escaped, one line each.
  using vesk::escape_control;
  for (const fsmap::JobRecord* job : sorted) {
    console.out << escape_control(job->name)
                << (job->propagate_deletes ? " (propagates deletions)" : "") << "\n";
    for (const fsmap::RuleRecord& rule : job->include_folders) {
      console.out << "  " << escape_control(rule.source_path) << " -> "
                  << escape_control(rule.target_path);
      if (!rule.exclude_masks.empty())
        console.out << " (leaving out " << escape_control(joined(rule.exclude_masks)) << ")";
      console.out << "\n";
    }
    for (const std::string& folder : job->exclude_folders) {
      console.out << "  excluded: " << escape_control(folder) << "\n";
    }
  }
  console.out.flush();
}

void job_add(const JobAdd& add, appstate::Config& config, Console& console) {
  fsmap::JobRecord job = new_job(add);
  require_app_password(config, console);
  config.edit([&](json& data) {
    // Job mode finds jobs by name ignoring case: a second job of that name could never run.
    if (fsmap::find_job(appstate::backup_jobs(data), job.name)) {
      throw vesk::ValueError(format("A job named %r exists already", job.name));
    }
    if (!data[appstate::kBackupJobs].is_object()) data[appstate::kBackupJobs] = json::object();
    data[appstate::kBackupJobs][fsmap::new_job_id()] = job;
  });
  main_log().info("Added the backup job %r", job.name);
}

void job_remove(const JobRemove& remove, appstate::Config& config, Console& console) {
  require_app_password(config, console);
  std::string removed;
  config.edit([&](json& data) {
    const std::string wanted = vesk::fs::fold_case(remove.name);
    for (const auto& [id, job] : appstate::backup_jobs(data)) {
      if (vesk::fs::fold_case(job.name) != wanted) continue;
      data[appstate::kBackupJobs].erase(id);
      removed = job.name;
      return;
    }
    throw vesk::ValueError(format("Job named %r was not found", remove.name));
  });
  main_log().info("Removed the backup job %r", removed);
}

}  // namespace cli
