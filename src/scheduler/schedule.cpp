/*
 * Converts a Schedule to and from three notations: command words, systemd calendar text and
 * crontab fields. It also words one for people and finds its next run. The parsers share split and
 * parse_number and accept little beyond what the matching writers produce, so an expression in
 * another form comes back as nullopt, while parse_schedule throws with the reason. Weekdays travel
 * as a mask with Monday at bit 0, and the code that meets days counted from Sunday, in crontab
 * fields and std::tm, shifts them.
 */
#include "scheduler/schedule.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace scheduler {

namespace {

constexpr std::array<const char*, 7> kDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 7> kDayShort = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<const char*, 7> kCalendarDays = {"Mon", "Tue", "Wed", "Thu",
                                                      "Fri", "Sat", "Sun"};
constexpr unsigned kAllDays = 0x7f;

std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string clock_text(const Schedule& s) {
  return two_digits(s.hour) + ":" + two_digits(s.minute);
}

bool valid_every(int hours) {
  return std::find(std::begin(kEveryHoursChoices), std::end(kEveryHoursChoices), hours) !=
         std::end(kEveryHoursChoices);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no empty last part, so it is added here: "mon," becomes {"mon", ""} and
  // parse_days refuses it instead of ignoring the comma. Empty text gives no parts at all.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::optional<int> parse_number(const std::string& text, int low, int high) {
  // Two digits at most, so the value can't overflow; signs and blanks fail the digit test, while a
  // leading zero as in "09" passes.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// "HH:MM" (H:MM accepted) into the schedule's hour and minute.
bool parse_clock(const std::string& text, Schedule& s) {
  std::vector<std::string> parts = split(text, ':');
  // The minutes need both digits while the hour may have one: "9:05" passes, "9:5" doesn't.
  if (parts.size() != 2 || parts[1].size() != 2) return false;
  auto hour = parse_number(parts[0], 0, 23);
  auto minute = parse_number(parts[1], 0, 59);
  if (!hour || !minute) return false;
  s.hour = *hour;
  s.minute = *minute;
  return true;
}

// Day names (from `names`, compared ignoring case) separated by commas into a weekday mask.
std::optional<unsigned> parse_days(const std::string& text,
                                   const std::array<const char*, 7>& names) {
  unsigned days = 0;
  for (const std::string& part : split(text, ',')) {
    std::string lower = part;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool found = false;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string name = names[i];
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower == name) {
        days |= 1u << i;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  // A repeated day sets the same bit, so "mon,mon" equals "mon"; a zero mask, left by empty text,
  // counts as invalid.
  return days ? std::optional<unsigned>(days) : std::nullopt;
}

// Walks the mask, so the days come out from Monday on, whatever order they were typed in:
// "thu,mon" is written back as "mon,thu".
std::string join_days(unsigned days, const std::array<const char*, 7>& names, const char* sep) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!(days & (1u << i))) continue;
    if (!text.empty()) text += sep;
    text += names[i];
  }
  return text;
}

}  // namespace

// The three factories zero the fields their kind doesn't use. The defaulted == compares every
// field, so an hourly schedule that kept the default hour 17 would not equal the one parsed from
// the same text.
Schedule Schedule::daily(int hour, int minute) {
  return Schedule{ScheduleKind::kDaily, hour, minute, 0, 0};
}

Schedule Schedule::weekly(unsigned weekdays, int hour, int minute) {
  return Schedule{ScheduleKind::kWeekly, hour, minute, weekdays & kAllDays, 0};
}

Schedule Schedule::every(int hours) {
  return Schedule{ScheduleKind::kEveryHours, 0, 0, 0, hours};
}

std::string schedule_text(const Schedule& s) {
  switch (s.kind) {
    case ScheduleKind::kDaily:
      return "Every day at " + clock_text(s);
    case ScheduleKind::kWeekly: {
      std::vector<std::string> names;
      for (size_t i = 0; i < kDayNames.size(); ++i) {
        if (s.weekdays & (1u << i)) names.push_back(kDayNames[i]);
      }
      std::string list;
      for (size_t i = 0; i < names.size(); ++i) {
        // The last name gets " and ", those between a comma: "Monday, Wednesday and Friday"; two
        // names are joined by " and " alone.
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
      }
      return "Every " + list + " at " + clock_text(s);
    }
    case ScheduleKind::kEveryHours:
      return s.every_hours == 1 ? "Every hour"
                                : "Every " + std::to_string(s.every_hours) + " hours";
  }
  return {};
}

Schedule parse_schedule(const std::vector<std::string>& words) {
  Schedule s;
  if (words.size() == 2 && words[0] == "daily") {
    if (!parse_clock(words[1], s))
      throw vesk::ValueError(vesk::format("Invalid time %r (use HH:MM)", words[1]));
    return Schedule::daily(s.hour, s.minute);
  }
  if (words.size() == 3 && words[0] == "weekly") {
    auto days = parse_days(words[1], kDayShort);
    if (!days)
      throw vesk::ValueError(vesk::format("Invalid days %r (use names like mon,thu)", words[1]));
    if (!parse_clock(words[2], s))
      throw vesk::ValueError(vesk::format("Invalid time %r (use HH:MM)", words[2]));
    return Schedule::weekly(*days, s.hour, s.minute);
  }
  if (words.size() == 3 && words[0] == "every" && (words[2] == "hours" || words[2] == "hour")) {
    auto hours = parse_number(words[1], 1, 24);
    // The range alone lets 5 or 24 through; the list of choices then refuses them.
    if (!hours || !valid_every(*hours)) {
      throw vesk::ValueError(
          vesk::format("Invalid number of hours %r (use 1, 2, 3, 4, 6, 8 or 12)", words[1]));
    }
    return Schedule::every(*hours);
  }
  throw vesk::ValueError("Invalid schedule (use daily HH:MM, weekly DAYS HH:MM or every N hours)");
}

std::string schedule_words(const Schedule& s) {
  switch (s.kind) {
    case ScheduleKind::kDaily:
      return "daily " + clock_text(s);
    case ScheduleKind::kWeekly:
      return "weekly " + join_days(s.weekdays, kDayShort, ",") + " " + clock_text(s);
    case ScheduleKind::kEveryHours:
      // One hour is written "every 1 hours", which parse_schedule takes, as it accepts both "hour"
      // and "hours".
      return "every " + std::to_string(s.every_hours) + " hours";
  }
  return {};
}

std::string on_calendar(const Schedule& s) {
  switch (s.kind) {
    case ScheduleKind::kDaily:
      return "*-*-* " + clock_text(s) + ":00";
    case ScheduleKind::kWeekly:
      return join_days(s.weekdays, kCalendarDays, ",") + " *-*-* " + clock_text(s) + ":00";
    case ScheduleKind::kEveryHours:
      return "*-*-* 00/" + std::to_string(s.every_hours) + ":00:00";
  }
  return {};
}

std::optional<Schedule> parse_on_calendar(const std::string& text) {
  std::vector<std::string> words = split(text, ' ');
  std::optional<unsigned> days;
  if (words.size() == 3) {
    days = parse_days(words[0], kCalendarDays);
    if (!days) return std::nullopt;
    words.erase(words.begin());
  }
  if (words.size() != 2 || words[0] != "*-*-*") return std::nullopt;
  const std::string& clock = words[1];
  // The fixed parts "00/" and ":00:00" take 9 characters, so a longer text has room for the
  // number: "00/6:00:00" has 10, and substr(3, 1) gives "6". After a day list this form is
  // refused, since no ScheduleKind combines the two.
  if (!days && clock.rfind("00/", 0) == 0 && clock.size() > 9 &&
      clock.compare(clock.size() - 6, 6, ":00:00") == 0) {
    auto hours = parse_number(clock.substr(3, clock.size() - 9), 1, 24);
    if (!hours || !valid_every(*hours)) return std::nullopt;
    return Schedule::every(*hours);
  }
  // The length is tested first, as compare at position 5 would throw on a text shorter than that.
  if (clock.size() != 8 || clock.compare(5, 3, ":00") != 0) return std::nullopt;
  Schedule s;
  if (!parse_clock(clock.substr(0, 5), s)) return std::nullopt;
  return days ? Schedule::weekly(*days, s.hour, s.minute) : Schedule::daily(s.hour, s.minute);
}

std::string cron_fields(const Schedule& s) {
  switch (s.kind) {
    case ScheduleKind::kDaily:
      return std::to_string(s.minute) + " " + std::to_string(s.hour) + " * * *";
    case ScheduleKind::kWeekly: {
      // cron counts the days from Sunday (0); Monday is 1.
      std::string days;
      for (int i = 0; i < 7; ++i) {
        if (!(s.weekdays & (1u << i))) continue;
        if (!days.empty()) days += ",";
        // Thursday, i = 3, becomes 4, and Sunday, i = 6, wraps to 0.
        days += std::to_string((i + 1) % 7);
      }
      return std::to_string(s.minute) + " " + std::to_string(s.hour) + " * * " + days;
    }
    case ScheduleKind::kEveryHours:
      return s.every_hours == 1 ? "0 * * * *" : "0 */" + std::to_string(s.every_hours) + " * * *";
  }
  return {};
}

std::optional<Schedule> parse_cron_fields(const std::string& text) {
  std::vector<std::string> f = split(text, ' ');
  if (f.size() != 5 || f[2] != "*" || f[3] != "*") return std::nullopt;
  if (f[0] == "0" && f[4] == "*" && (f[1] == "*" || f[1].rfind("*/", 0) == 0)) {
    auto hours = f[1] == "*" ? std::optional<int>(1) : parse_number(f[1].substr(2), 1, 24);
    if (!hours || !valid_every(*hours)) return std::nullopt;
    return Schedule::every(*hours);
  }
  auto minute = parse_number(f[0], 0, 59);
  auto hour = parse_number(f[1], 0, 23);
  if (!minute || !hour) return std::nullopt;
  if (f[4] == "*") return Schedule::daily(*hour, *minute);
  unsigned days = 0;
  for (const std::string& day : split(f[4], ',')) {
    auto number = parse_number(day, 0, 7);
    if (!number) return std::nullopt;
    // Back to Monday as bit 0: 1 gives 0 and 4 gives 3; both 0 and 7, which cron reads as Sunday,
    // give 6.
    days |= 1u << ((*number + 6) % 7);
  }
  return Schedule::weekly(days, *hour, *minute);
}

// The start is rounded down to a whole minute and moved one on, so 120 and 125 both begin at 180
// and the result is strictly later than `after`. Adding 60 before the second % keeps the remainder
// from going negative for times before 1970. ValueError when no minute in the window matches, as
// for a weekly schedule with no days.
std::int64_t next_run(const Schedule& s, std::int64_t after) {
  platform::Env& env = platform::Env::get();
  // Minute by minute through local time: at most eight days, and no arithmetic on local times
  // that a clock change could make wrong.
  std::int64_t t = after - (after % 60 + 60) % 60 + 60;
  const std::int64_t limit = t + 8 * 24 * 3600;
  for (; t < limit; t += 60) {
    const std::tm local = env.local_time(static_cast<std::time_t>(t));
    switch (s.kind) {
      case ScheduleKind::kDaily:
        if (local.tm_hour == s.hour && local.tm_min == s.minute) return t;
        break;
      case ScheduleKind::kWeekly:
        // tm_wday counts from Sunday as 0, so (0 + 6) % 7 = 6 tests Sunday's bit, and Monday's 1
        // tests bit 0.
        if (local.tm_hour == s.hour && local.tm_min == s.minute &&
            (s.weekdays & (1u << ((local.tm_wday + 6) % 7))))
          return t;
        break;
      case ScheduleKind::kEveryHours:
        // The test for a positive number stands before the %, as a remainder by 0 is undefined.
        // With 6 this matches 00:00, 06:00, 12:00 and 18:00 local time.
        if (local.tm_min == 0 && s.every_hours > 0 && local.tm_hour % s.every_hours == 0) return t;
        break;
    }
  }
  throw vesk::ValueError(vesk::format("Schedule without runs: %s", schedule_text(s)));
}

}  // namespace scheduler
