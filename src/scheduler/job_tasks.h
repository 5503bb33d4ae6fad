// A backup job's scheduled task: its name, the command it registers, and what the job window and
// the command line do with it (open, enable with the default schedule, set a schedule, disable,
// move on rename, remove on delete, and the schedule text).
//
// Each call goes to the scheduler at once (no caching); call from one thread. Failures of the
// scheduler raise vesk::IOError; a job name that no scheduled command can carry (a control
// character) raises vesk::ValueError before anything is changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler/run_records.h"
#include "scheduler/task.h"

namespace scheduler {

// "Backup %s" with the job name's characters / \ ? % * : | " < > . replaced by "_".
std::string task_for_job(const std::string& job_name);
// "Run Brenvik job '%s'".
std::string task_comment(const std::string& job_name);

// The registered command of a job: `app` (the running executable), the process's arguments
// `process_args` (without the program name) except those equal to `app`, then "--job=NAME"
// unless exactly that argument is already among them; `wdir` the working directory. The command
// line passes no process arguments (its own words are not options of a job run); a window passes
// those it was started with ("--console" among them). `env` holds the variables the run needs
// to find the same settings folder: "XDG_CONFIG_HOME=..." when this process has one of its own
// (neither cron nor the user's systemd pass the session's environment on).
struct JobCommand {
  std::string app;
  std::vector<std::string> args;
  std::string wdir;
  std::vector<std::string> env;
};
JobCommand job_command(const std::string& job_name, const std::vector<std::string>& process_args,
                       const std::string& app, const std::string& wdir);
// The same with the running executable (platform::executable_path()), the current folder and
// this process's XDG_CONFIG_HOME (when it is set to an absolute path).
JobCommand job_command(const std::string& job_name, const std::vector<std::string>& process_args);

// The job's stored task, or nullopt when it is not scheduled.
std::optional<TaskRecord> job_task(Scheduler& scheduler, const std::string& job_name);

// Registers the job's task with `command` and `schedule`, replacing one stored (its schedule
// too). With no schedule, a stored task keeps its schedule and a new one runs daily at 17:00.
void schedule_job(Scheduler& scheduler, const std::string& job_name, const JobCommand& command,
                  std::optional<Schedule> schedule = std::nullopt);
// Removes the job's task; nothing happens when there is none.
void unschedule_job(Scheduler& scheduler, const std::string& job_name);
// After a rename: the task of `old_name` becomes the task of `new_name` with the same schedule
// and the same arguments, its job argument naming the new name. Nothing when the job had no
// task. The new task is stored before the old one is removed.
void rename_job_task(Scheduler& scheduler, const std::string& old_name,
                     const std::string& new_name);

// The schedule text: empty without a task; otherwise "Current schedule:\n\t" and the schedule's
// text, then "\nLast run:\n\t" and the last run (humanize_datetime) when there is one, then
// "\nNext run:\n\t" and the next run in the locale's "%x %X" when there is one. The last run is
// `recorded`'s when given (job mode's record), else the scheduler's.
std::string job_schedule_text(Scheduler& scheduler, const std::string& job_name,
                              const std::optional<RunRecord>& recorded = std::nullopt);

}  // namespace scheduler
