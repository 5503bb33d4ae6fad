// When a scheduled task runs: every day at a time, on chosen weekdays at a time, or every N hours
// (on the hours that are multiples of N, counted from midnight). Both back ends register the same
// calendar, so the next run computed here is the one the system will keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scheduler {

enum class ScheduleKind { kDaily, kWeekly, kEveryHours };

struct Schedule {
  ScheduleKind kind = ScheduleKind::kDaily;
  int hour = 17;  // a new task runs daily at 17:00
  int minute = 0;
  unsigned weekdays = 0;  // kWeekly: bit 0 Monday ... bit 6 Sunday
  int every_hours = 0;    // kEveryHours: one of kEveryHoursChoices

  static Schedule daily(int hour, int minute);
  static Schedule weekly(unsigned weekdays, int hour, int minute);
  static Schedule every(int hours);

  bool operator==(const Schedule&) const = default;
};

// "Every N hours" takes the divisors of 24 below it, so that the runs keep the same distance
// across midnight ("*/5" in a calendar would run at 20:00 and again at 00:00).
inline constexpr int kEveryHoursChoices[] = {1, 2, 3, 4, 6, 8, 12};

// Our wording: "Every day at 17:00", "Every Monday and Thursday at 09:30", "Every 6 hours",
// "Every hour".
std::string schedule_text(const Schedule& schedule);

// The command line's form, the words after the job name: {"daily", "HH:MM"},
// {"weekly", "mon,thu", "HH:MM"}, {"every", "N", "hours"}. ValueError with the reason otherwise.
Schedule parse_schedule(const std::vector<std::string>& words);
// The inverse: "daily 17:00", "weekly mon,thu 09:30", "every 6 hours".
std::string schedule_words(const Schedule& schedule);

// systemd's calendar expression ("*-*-* 17:00:00", "Mon,Thu *-*-* 09:30:00", "*-*-* 00/6:00:00")
// and back; nullopt for an expression that is not one of ours.
std::string on_calendar(const Schedule& schedule);
std::optional<Schedule> parse_on_calendar(const std::string& text);

// The five time fields of a crontab line ("0 17 * * *", "30 9 * * 1,4", "0 */6 * * *") and back.
std::string cron_fields(const Schedule& schedule);
std::optional<Schedule> parse_cron_fields(const std::string& text);

// The first run strictly after `after` (seconds since the epoch), in the local time zone of
// platform::Env (a clock change is taken as the system takes it: a local time that doesn't exist
// that day is skipped).
std::int64_t next_run(const Schedule& schedule, std::int64_t after);

}  // namespace scheduler
