/*
 * Keeps one task's record in memory and passes it to the scheduler; the setters change only that
 * record, so the back end sees nothing before save().
 */
#include "scheduler/task.h"

namespace scheduler {

namespace {

// 2007-01-01 00:00:00 UTC: earlier times are a scheduler's "never".
constexpr std::int64_t kFirstValidTime = 1167609600;

std::optional<std::int64_t> valid_time(std::optional<std::int64_t> t) {
  // For example, 0 becomes nullopt, while 1167609600 itself is kept.
  if (t && *t < kFirstValidTime) return std::nullopt;
  return t;
}

}  // namespace

Task::Task(Scheduler& scheduler, std::string name) : scheduler_(scheduler) {
  if (std::optional<TaskRecord> stored = scheduler_.load(name)) {
    record_ = std::move(*stored);
    new_ = false;
  } else {
    record_.name = std::move(name);
  }
}

void Task::set_app(std::string app, std::vector<std::string> args, std::string wdir) {
  record_.app = std::move(app);
  if (!args.empty()) record_.args = std::move(args);
  if (!wdir.empty()) record_.wdir = std::move(wdir);
}

void Task::save() {
  scheduler_.store(record_);
  // Reached only when store() didn't throw, so a failed first save leaves the task new.
  new_ = false;
}

void Task::remove() {
  scheduler_.remove(record_.name);
  new_ = true;
}

TaskTimes Task::times() {
  if (new_) return {};
  TaskTimes times = scheduler_.times(record_);
  return {valid_time(times.last_run), valid_time(times.next_run)};
}

}  // namespace scheduler
