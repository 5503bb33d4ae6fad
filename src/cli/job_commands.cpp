// job list, job add, job remove, job rename, job schedule, job set.
#include <algorithm>
#include <charconv>
#include <ostream>

#include "appstate/values.h"
#include "backup_logic/deletion_limit.h"
#include "cli/commands.h"
#include "fsmap/default_target.h"
#include "platform/env.h"
#include "scheduler/backends.h"
#include "scheduler/job_tasks.h"
#include "scheduler/run_records.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/humanize/humanize.h"
#include "vesk/log/log.h"
#include "vesk/tz/datetime.h"
#include "vesk/tz/zones.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

using nlohmann::json;
using vesk::format;

// Built on the first call and kept for the whole run, so the commands below share one logger.
const vesk::log::Logger& main_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // The separator goes in only once `text` holds something, so {"*.tmp", "*.bak"} gives "*.tmp,
  // *.bak" and an empty list gives "".
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The target path as the rules keep it: "/" and segments, no "/" at the end.
std::string target_path(const std::string& text) {
  // The empty check comes first because text[0] of an empty string is no character to compare.
  if (text.empty() || text[0] != '/') {
    throw vesk::ValueError(format("A target path starts with \"/\": %r", text));
  }
  std::string path;
  // Walks segment by segment from just after the first "/". A missing further "/" counts as one at
  // the end of the text, which ends the loop. "/docs//2024/" yields "docs", "", "2024" and "", and
  // the empty ones are dropped below, leaving "/docs/2024".
  for (size_t pos = 1; pos <= text.size();) {
    size_t slash = std::min(text.find('/', pos), text.size());
    std::string segment = text.substr(pos, slash - pos);
    pos = slash + 1;
    // Such segments are refused, not resolved: "/a/../b" is an error and does not become "/b".
    // Names that merely start with a dot, such as ".git", pass.
    if (segment == "." || segment == "..") {
      throw vesk::ValueError(format("Invalid target path: %r", text));
    }
    if (!segment.empty()) path += "/" + segment;
  }
  // "/" and "///" have no segments at all, so the root is put back here.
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

// Builds the record from the command's words without touching the settings. Everything that can be
// refused about the folders is refused here, before job_add asks for the password or starts an
// edit.
fsmap::JobRecord new_job(const JobAdd& add) {
  if (add.name.empty()) throw vesk::ValueError("A job needs a name");
  std::string source = local_path(add.source, true);
  require_utf8(source);
  std::optional<platform::FileInfo> info = platform::Env::get().stat(source);
  // A path that can't be looked up and a path that is a plain file get the same message.
  if (!info || !info->is_dir) throw vesk::ValueError(format("Not a folder: %s", source));
  fsmap::JobRecord job;
  job.name = add.name;
  job.propagate_deletes = add.propagate_deletes;
  fsmap::RuleRecord rule = fsmap::new_rule(source);
  // Without a target on the command line, the one chosen by fsmap::new_rule stays in the rule.
  if (add.target) rule.target_path = target_path(*add.target);
  rule.exclude_masks = add.exclude_masks;
  job.include_folders.push_back(std::move(rule));
  // Unlike the source, an excluded folder need not exist: only its path is converted and its
  // encoding checked.
  for (const std::string& folder : add.exclude_folders) {
    job.exclude_folders.push_back(local_path(folder, true));
    require_utf8(job.exclude_folders.back());
  }
  return job;
}

// Formats a Unix time in the machine's own zone; "%x %X" are the date and time forms of strftime.
std::string local_time(std::int64_t seconds) {
  return vesk::tz::DateTime::from_timestamp(static_cast<double>(seconds), vesk::tz::local_tz())
      .strftime("%x %X");
}

// "  schedule: ..." and "  last run: ..." of one job.
void print_schedule(scheduler::Scheduler& tasks, const std::string& folder, const std::string& id,
                    const fsmap::JobRecord& job, Console& console) {
  using vesk::escape_control;
  // The task is found through the job's name, not its id. This is why job_remove and job_rename
  // have to update the scheduler as well as the settings.
  scheduler::Task task(tasks, scheduler::task_for_job(job.name));
  if (task.is_new()) {
    console.out << "  schedule: none\n";
  } else {
    console.out << "  schedule: " << scheduler::schedule_text(task.schedule());
    if (auto next = task.times().next_run) console.out << " (next run " << local_time(*next) << ")";
    console.out << "\n";
  }
  // Run records are looked up by job id, so the last run is still found after a rename, which
  // keeps the id.
  if (std::optional<scheduler::RunRecord> run = scheduler::last_run(folder, id)) {
    console.out << "  last run: "
                << vesk::humanize::humanize_datetime(vesk::tz::DateTime::from_timestamp(
                       static_cast<double>(run->time), vesk::tz::local_tz()))
                << ", " << scheduler::outcome_name(run->outcome) << "\n";
  } else {
    console.out << "  last run: never\n";
  }
}

// A whole number from `text`, nullopt unless all of it is one.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  // from_chars skips no spaces and takes no "+", but it does read a minus sign, so callers check
  // for negative values themselves. "12x" stops before the "x" and fails the end check; empty text
  // and numbers too big for 64 bits come back as errors.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Applies the words of "deletion-limit" (command_line.h) to the job; ValueError for a number out
// of range.
void apply_deletion_limit(const std::vector<std::string>& words, fsmap::JobRecord& job) {
  // Rebuilt only for the error messages, so that they quote what was typed, such as "-5 files". An
  // empty list makes at(0) throw.
  const std::string text = words.size() == 2 ? words[0] + " " + words[1] : words.at(0);
  if (words.size() == 1 && words[0] == "off") return fsmap::lift_deletion_limit(job);
  if (words.size() == 1) {
    // The last character, the "%" of a share, is cut off unchecked: "25%" is read as 25, and "%"
    // alone leaves nothing to read and is refused.
    std::optional<std::int64_t> percent =
        whole_number(std::string_view(words[0]).substr(0, words[0].size() - 1));
    if (!percent || *percent < 0 || *percent > fsmap::kNoDeletionLimitPercent) {
      throw vesk::ValueError(
          format("Invalid deletion limit: %r (a share is a whole number from 0%% to 100%%)", text));
    }
    // The range check above also makes the narrowing to int lossless. Only the share changes; a
    // limit in files set earlier stays as it is.
    job.deletion_limit_percent = static_cast<int>(*percent);
    return;
  }
  // With two words the first is the number, so "500 files" sets 500. The second word is not looked
  // at here, and the share is left alone.
  std::optional<std::int64_t> files = whole_number(words[0]);
  if (!files || *files < 0) {
    throw vesk::ValueError(
        format("Invalid deletion limit: %r (a number of files is a whole number from 0 up)", text));
  }
  job.deletion_limit_files = *files;
}

// The job named `name` ignoring case, with its id; ValueError "Job named %r was not found".
std::pair<std::string, fsmap::JobRecord> named_job(const fsmap::BackupJobs& jobs,
                                                   const std::string& name) {
  const std::string wanted = vesk::fs::fold_case(name);
  for (const auto& [id, job] : jobs) {
    // Returns copies, so a caller may change the record or erase the entry without affecting the
    // result, but must write a changed record back itself.
    if (vesk::fs::fold_case(job.name) == wanted) return {id, job};
  }
  throw vesk::ValueError(format("Job named %r was not found", name));
}

}  // namespace

void job_list(appstate::Config& config, Console& console) {
  const fsmap::BackupJobs& jobs = config.settings()->backup_jobs;
  std::vector<std::pair<const std::string*, const fsmap::JobRecord*>> sorted;
  for (const auto& [id, job] : jobs) sorted.emplace_back(&id, &job);
  // Compares names byte by byte, so "Zoo" comes before "apple" although lookups ignore case.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second->name < b.second->name; });
  std::unique_ptr<scheduler::Scheduler> tasks;
  // The scheduler is opened only when there is a job to print; the dereference in the loop below
  // relies on that same condition.
  if (!sorted.empty()) tasks = scheduler::system_scheduler();
  const std::string folder = config.folder();
  // Names and paths may hold any character a folder name can: shown escaped, one line each.
  using vesk::escape_control;
  for (const auto& [id, job] : sorted) {
    console.out << escape_control(job->name)
                << (job->propagate_deletes ? " (propagates deletions)" : "") << "\n";
    for (const fsmap::RuleRecord& rule : job->include_folders) {
      console.out << "  " << escape_control(rule.source_path) << " -> "
                  << escape_control(rule.target_path);
      if (!rule.exclude_masks.empty())
        console.out << " (leaving out " << escape_control(joined(rule.exclude_masks)) << ")";
      console.out << "\n";
    }
    for (const std::string& excluded : job->exclude_folders) {
      console.out << "  excluded: " << escape_control(excluded) << "\n";
    }
    // The limit is shown only for jobs that propagate deletions, even if the record of another job
    // holds one.
    if (job->propagate_deletes) {
      console.out << "  deletion limit: " << backup_logic::deletion_limit_text(*job) << "\n";
    }
    print_schedule(*tasks, folder, *id, *job, console);
  }
  console.out.flush();
}

void job_add(const JobAdd& add, appstate::Config& config, Console& console) {
  fsmap::JobRecord job = new_job(add);
  require_app_password(config, console);
  // The name is checked inside the edit, on the same data that receives the new job.
  config.edit([&](json& data) {
    // Job mode finds jobs by name ignoring case: a second job of that name could never run.
    if (fsmap::find_job(appstate::backup_jobs(data), job.name)) {
      throw vesk::ValueError(format("A job named %r exists already", job.name));
    }
    // A missing entry reads as null here. Anything but an object is replaced by an empty one,
    // since indexing, say, an array by a job id would throw.
    if (!data[appstate::kBackupJobs].is_object()) data[appstate::kBackupJobs] = json::object();
    data[appstate::kBackupJobs][fsmap::new_job_id()] = job;
  });
  main_log().info("Added the backup job %r", job.name);
}

// Takes the job out of the settings first, then drops its scheduled task and its run records. If
// the password check or the lookup throws, neither of those is touched.
void job_remove(const JobRemove& remove, appstate::Config& config, Console& console) {
  require_app_password(config, console);
  // Filled inside the edit, because once the entry is erased neither the name nor the id can be
  // looked up any more.
  std::string removed, removed_id;
  config.edit([&](json& data) {
    std::tie(removed_id, std::ignore) = named_job(appstate::backup_jobs(data), remove.name);
    // Takes the stored spelling, not the typed one: "remove docs" may match a job named "Docs",
    // and the task is named after the latter.
    removed = appstate::backup_jobs(data).at(removed_id).name;
    data[appstate::kBackupJobs].erase(removed_id);
  });
  main_log().info("Removed the backup job %r", removed);
  scheduler::unschedule_job(*scheduler::system_scheduler(), removed);
  scheduler::forget_runs(config.folder(), removed_id);
}

// Changes the name under the same id, then moves the scheduled task to the new name. The task is
// moved last, so a refused rename leaves it where it was.
void job_rename(const JobRename& rename, appstate::Config& config, Console& console) {
  if (rename.new_name.empty()) throw vesk::ValueError("A job needs a name");
  require_app_password(config, console);
  std::string old_name;
  config.edit([&](json& data) {
    const fsmap::BackupJobs jobs = appstate::backup_jobs(data);
    auto [id, job] = named_job(jobs, rename.old_name);
    // Job mode finds jobs by name ignoring case: the new name must reach only this job.
    if (auto other = fsmap::find_job(jobs, rename.new_name, id)) {
      throw vesk::ValueError(format("A job named %r exists already", other->name));
    }
    // Kept before it is overwritten: the task can be found only under the old name.
    old_name = job.name;
    job.name = rename.new_name;
    data[appstate::kBackupJobs][id] = job;
  });
  main_log().info("Renamed the backup job %r to %r", old_name, rename.new_name);
  scheduler::rename_job_task(*scheduler::system_scheduler(), old_name, rename.new_name);
}

void job_schedule(const JobSchedule& schedule, appstate::Config& config, Console& console) {
  // Uses the stored spelling so that the task gets the name under which print_schedule later looks
  // for it.
  const std::string name = named_job(config.settings()->backup_jobs, schedule.name).second.name;
  std::unique_ptr<scheduler::Scheduler> tasks = scheduler::system_scheduler();
  // An empty schedule is the request to remove the task.
  if (schedule.schedule.empty()) {
    scheduler::unschedule_job(*tasks, name);
    main_log().info("Removed the schedule of the backup job %r", name);
    console.out << vesk::escape_control(name) << ": not scheduled\n";
    console.out.flush();
    return;
  }
  // Parsed before schedule_job is called, so an error thrown here leaves the present task as it
  // was.
  const scheduler::Schedule when = scheduler::parse_schedule(schedule.schedule);
  // The command line's own words are not options of a job run: only the job argument goes in.
  scheduler::schedule_job(*tasks, name, scheduler::job_command(name, {}), when);
  main_log().info("Scheduled the backup job %r: %s (%s)", name, scheduler::schedule_text(when),
                  tasks->kind());
  console.out << vesk::escape_control(name) << ": " << scheduler::schedule_text(when) << "\n";
  console.out.flush();
}

void job_set(const JobSet& set, appstate::Config& config, Console& console) {
  require_app_password(config, console);
  std::string name, limit;
  // named_job hands back a copy, so the new limit counts only once the record is stored again in
  // the last line. When apply_deletion_limit throws, that line is not reached.
  config.edit([&](json& data) {
    auto [id, job] = named_job(appstate::backup_jobs(data), set.name);
    apply_deletion_limit(set.value, job);
    name = job.name;
    limit = backup_logic::deletion_limit_text(job);
    data[appstate::kBackupJobs][id] = job;
  });
  main_log().info("Set the deletion limit of the backup job %r: %s", name, limit);
  console.out << vesk::escape_control(name) << ": deletion limit " << limit << "\n";
  console.out.flush();
}

}  // namespace cli
