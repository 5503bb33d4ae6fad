/*
 * Ties a backup job to one scheduler task. The link is the task name, which scheduling, lookup,
 * removal, rename and the schedule text each derive again from the job name. Several characters
 * become "_" on the way, so two jobs can share a task name. The registered command carries the
 * unchanged job name in its "--job=" argument, which is why a rename has to update name, comment
 * and argument together.
 */
#include "scheduler/job_tasks.h"

#include <algorithm>
#include <string_view>

#include "platform/desktop.h"
#include "platform/env.h"
#include "vesk/humanize/humanize.h"
#include "vesk/tz/datetime.h"
#include "vesk/tz/zones.h"

namespace scheduler {

namespace {

constexpr std::string_view kInvalidFsChars = "/\\?%*:|\"<>.";
constexpr std::string_view kJobOption = "--job=";

std::string job_argument(const std::string& job_name) {
  return std::string(kJobOption) + job_name;
}

std::string local_time_text(std::int64_t seconds) {
  return vesk::tz::DateTime::from_timestamp(static_cast<double>(seconds), vesk::tz::local_tz())
      .strftime("%x %X");
}

}  // namespace

std::string task_for_job(const std::string& job_name) {
  std::string name = job_name;
  // "docs/2024: all" gives "Backup docs_2024_ all". The replaced characters are all ASCII, so the
  // bytes of a multi-byte UTF-8 character are left alone.
  for (char& c : name) {
    if (kInvalidFsChars.find(c) != std::string_view::npos) c = '_';
  }
  return "Backup " + name;
}

std::string task_comment(const std::string& job_name) {
  return "Run Brenvik job '" + job_name + "'";
}

JobCommand job_command(const std::string& job_name, const std::vector<std::string>& process_args,
                       const std::string& app, const std::string& wdir) {
  JobCommand command{app, {}, wdir, {}};
  for (const std::string& arg : process_args) {
    if (arg != app) command.args.push_back(arg);
  }
  const std::string job_arg = job_argument(job_name);
  // The whole argument has to match: for the job "docs", an existing "--job=docs2" doesn't keep
  // "--job=docs" from being added.
  if (std::find(command.args.begin(), command.args.end(), job_arg) == command.args.end()) {
    command.args.push_back(job_arg);
  }
  return command;
}

JobCommand job_command(const std::string& job_name, const std::vector<std::string>& process_args) {
  platform::Env& env = platform::Env::get();
  JobCommand command =
      job_command(job_name, process_args, platform::executable_path(), env.current_dir());
  // The settings folder follows XDG_CONFIG_HOME (a relative one is ignored, as the program does).
  std::optional<std::string> config_home = env.getenv("XDG_CONFIG_HOME");
  if (config_home && !config_home->empty() && config_home->front() == '/') {
    command.env.push_back("XDG_CONFIG_HOME=" + *config_home);
  }
  return command;
}

std::optional<TaskRecord> job_task(Scheduler& scheduler, const std::string& job_name) {
  return scheduler.load(task_for_job(job_name));
}

void schedule_job(Scheduler& scheduler, const std::string& job_name, const JobCommand& command,
                  std::optional<Schedule> schedule) {
  Task task(scheduler, task_for_job(job_name));
  task.set_comment(task_comment(job_name));
  task.set_app(command.app, command.args, command.wdir);
  task.set_env(command.env);
  if (schedule) task.set_schedule(*schedule);
  task.save();
}

void unschedule_job(Scheduler& scheduler, const std::string& job_name) {
  scheduler.remove(task_for_job(job_name));
}

void rename_job_task(Scheduler& scheduler, const std::string& old_name,
                     const std::string& new_name) {
  std::optional<TaskRecord> old_task = job_task(scheduler, old_name);
  if (!old_task) return;
  // Working on a copy carries schedule, program, folder and environment over unchanged, and leaves
  // the old name at hand for the removal at the end.
  TaskRecord task = *old_task;
  task.name = task_for_job(new_name);
  task.comment = task_comment(new_name);
  // The job argument is replaced in place; other arguments ("--console") stay as registered.
  const std::string old_arg = job_argument(old_name);
  bool replaced = false;
  for (std::string& arg : task.args) {
    if (arg == old_arg) {
      arg = job_argument(new_name);
      replaced = true;
    }
  }
  // A stored command that lacks the old job argument, for instance after an edit by hand, still
  // has to name its job, so the argument is appended.
  if (!replaced) task.args.push_back(job_argument(new_name));
  // If this throws, the old task is still registered; if the removal below throws, both are. In
  // neither case is the job left without a task.
  scheduler.store(task);
  // Two job names can share a task name ("a/b" and "a:b"): then the store above replaced it.
  if (old_task->name != task.name) scheduler.remove(old_task->name);
}

std::string job_schedule_text(Scheduler& scheduler, const std::string& job_name,
                              const std::optional<RunRecord>& recorded) {
  Task task(scheduler, task_for_job(job_name));
  if (task.is_new()) return {};
  TaskTimes times = task.times();
  // The crontab scheduler fills in no last run, so for its tasks this record is the one source of
  // the "Last run" part.
  if (recorded) times.last_run = recorded->time;
  std::string text = "Current schedule:\n\t" + schedule_text(task.schedule());
  if (times.last_run) {
    text +=
        "\nLast run:\n\t" + vesk::humanize::humanize_datetime(vesk::tz::DateTime::from_timestamp(
                                static_cast<double>(*times.last_run), vesk::tz::local_tz()));
  }
  if (times.next_run) text += "\nNext run:\n\t" + local_time_text(*times.next_run);
  return text;
}

}  // namespace scheduler
