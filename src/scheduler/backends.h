// The two schedulers of a Linux desktop, and the choice between them.
//
// SystemdScheduler: a task is a pair of user units in `unit_dir`, "brenvik-<name>.service" (the
// command, run once) and "brenvik-<name>.timer" (the calendar, Persistent=true so that a run
// missed while the computer was off happens at the next start), where <name> is the task name
// escaped for unit names. Both files start with a "# brenvik-task: " line holding the task name.
// systemctl --user reloads, enables and disables them; the run times come from
// "systemctl --user show".
//
// CrontabScheduler: a task is one line of the user's crontab,
//   <cron fields> cd '<wdir>' && exec '<app>' '<arg>'... # brenvik-task: <tag>
// (quoting: quoting.h). Only lines ending with a tag are ever changed; every other line is written
// back byte for byte. cron keeps no run times: the next run is computed from the schedule, and
// the line carries no comment (cron has no place for one; load() answers an empty comment).
//
// Every OS call (files through platform::Env, commands through platform::run_command) goes
// through the platform seams.
#pragma once

#include <memory>
#include <string>

#include "scheduler/task.h"

namespace scheduler {

class SystemdScheduler : public Scheduler {
 public:
  explicit SystemdScheduler(std::string unit_dir);
  std::string kind() const override { return "systemd"; }
  std::optional<TaskRecord> load(const std::string& name) override;
  void store(const TaskRecord& task) override;
  void remove(const std::string& name) override;
  TaskTimes times(const TaskRecord& task) override;

  // "brenvik-<escaped name>" (without the suffix). Names too long for a unit name keep their
  // start and end with a hash of the whole name, so that they stay distinct.
  static std::string unit_stem(const std::string& task_name);
  // The file texts written for `task`.
  static std::string service_text(const TaskRecord& task);
  static std::string timer_text(const TaskRecord& task);

 private:
  std::string path(const std::string& name, const char* suffix) const;
  std::string unit_dir_;
};

class CrontabScheduler : public Scheduler {
 public:
  std::string kind() const override { return "crontab"; }
  std::optional<TaskRecord> load(const std::string& name) override;
  void store(const TaskRecord& task) override;
  void remove(const std::string& name) override;
  TaskTimes times(const TaskRecord& task) override;

  // The crontab line of `task` (without the line break).
  static std::string line_for(const TaskRecord& task);
  // The task of one crontab line, when the line is one of ours.
  static std::optional<TaskRecord> parse_line(const std::string& line);

 private:
  std::string read_crontab();
  void write_crontab(const std::string& text);
};

// The user's unit folder: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::string user_unit_dir();

// The scheduler to use. The environment variable BRENVIK_SCHEDULER set to "systemd" or "crontab"
// picks one; otherwise systemd when "systemctl --user show-environment" answers (exit status 0),
// else the crontab.
std::unique_ptr<Scheduler> system_scheduler();

}  // namespace scheduler
