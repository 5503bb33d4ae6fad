// The scheduled-task wrapper: a task is a named, stored registration of a command and a schedule
// with the user's scheduler (a systemd user timer, or a line of the user's crontab; see
// backends.h). At most one task exists under a name.
//
// Not safe for concurrent use: call from one thread (the GUI thread, or the command line).
// Failures of the back end (a unit file that can't be written, systemctl or crontab refusing)
// raise vesk::IOError with what the system said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/schedule.h"

namespace scheduler {

// What a back end stores for a task.
struct TaskRecord {
  std::string name;
  std::string comment;
  std::string app;                // absolute path of the program
  std::vector<std::string> args;  // its arguments, without the program itself
  std::string wdir;               // working directory
  std::vector<std::string> env;   // "NAME=value" set for the run, in this order
  Schedule schedule;

  bool operator==(const TaskRecord&) const = default;
};

// Run times known to the back end, in seconds since the epoch.
struct TaskTimes {
  std::optional<std::int64_t> last_run;
  std::optional<std::int64_t> next_run;
};

// A scheduler of the system. Implementations: SystemdScheduler, CrontabScheduler.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // "systemd" or "crontab".
  virtual std::string kind() const = 0;
  // The stored task `name`, or nullopt when none is stored.
  virtual std::optional<TaskRecord> load(const std::string& name) = 0;
  // Stores `task` under its name (replacing one stored there) and activates it.
  virtual void store(const TaskRecord& task) = 0;
  // Deactivates and removes the task `name`; nothing happens when there is none.
  virtual void remove(const std::string& name) = 0;
  // What the system knows of the task's runs; fields it can't tell stay empty.
  virtual TaskTimes times(const TaskRecord& task) = 0;

  bool exists(const std::string& name) { return load(name).has_value(); }
};

// One task, opened by name: the stored one when there is one (`is_new` false), else a new one in
// memory with the default schedule (daily at 17:00) that is stored by save().
class Task {
 public:
  Task(Scheduler& scheduler, std::string name);

  const std::string& name() const { return record_.name; }
  bool is_new() const { return new_; }

  const std::string& comment() const { return record_.comment; }
  void set_comment(std::string text) { record_.comment = std::move(text); }

  // The program, its arguments and working directory; empty `args` or `wdir` leave the current
  // value.
  void set_app(std::string app, std::vector<std::string> args = {}, std::string wdir = {});
  // The environment variables of the run ("NAME=value"), replacing those set before.
  void set_env(std::vector<std::string> env) { record_.env = std::move(env); }
  const TaskRecord& record() const { return record_; }

  const Schedule& schedule() const { return record_.schedule; }
  void set_schedule(const Schedule& schedule) { record_.schedule = schedule; }

  // Stores the task; `is_new` becomes false.
  void save();
  // Removes the stored task; afterwards the object is new again (saving stores it afresh).
  void remove();

  // Times of the stored task; empty for a new one. A time before 2007 counts as none.
  TaskTimes times();

 private:
  Scheduler& scheduler_;
  TaskRecord record_;
  bool new_ = true;
};

}  // namespace scheduler
