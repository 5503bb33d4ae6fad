/*
 * Checks a schedule in its written forms and the calculation of its next run. One table gives each
 * sample schedule as text for the user, as command-line words, as a systemd calendar expression
 * and as cron fields, and the test goes from the schedule to these forms and, except for the
 * user's text, back again. Other tests list the input each parser must refuse. The next-run test
 * replaces the local time with UTC so that its results are the same on any machine.
 */
#include "scheduler/schedule.h"

#include <gtest/gtest.h>

#include "support/fixed_zone_env.h"
#include "vesk/errors.h"

namespace scheduler {
namespace {

using testing_support::utc_seconds;

// One bit for each day, from Monday as 1 to Sunday as 64, so kMon | kThu is 9. This is not cron's
// numbering, where Sunday is 0.
constexpr unsigned kMon = 1, kTue = 2, kThu = 8, kSat = 32, kSun = 64;

// Local time is UTC: the calendar arithmetic is checked without the machine's zone.
class UtcEnv : public platform::EnvWrapper {
 public:
  UtcEnv() : EnvWrapper(platform::posix_env()) {}
  // gmtime_r fills in the caller's own struct, so no static buffer is shared.
  std::tm local_time(std::time_t instant) override {
    std::tm tm{};
    gmtime_r(&instant, &tm);
    return tm;
  }
};

// One schedule and the forms that must all describe it. The words, calendar and cron columns are
// also parsed back, so they must be exactly what the writers produce.
struct ScheduleCase {
  Schedule schedule;
  const char* text;
  const char* words;
  const char* calendar;
  const char* cron;
};

// Sunday comes last in a list of days, even where cron writes it as 0: "2,6,0". An interval of one
// hour is "*" in cron but still "00/1" for systemd.
const ScheduleCase kCases[] = {
    {Schedule{}, "Every day at 17:00", "daily 17:00", "*-*-* 17:00:00", "0 17 * * *"},
    {Schedule::daily(7, 5), "Every day at 07:05", "daily 07:05", "*-*-* 07:05:00", "5 7 * * *"},
    {Schedule::weekly(kMon | kThu, 9, 30), "Every Monday and Thursday at 09:30",
     "weekly mon,thu 09:30", "Mon,Thu *-*-* 09:30:00", "30 9 * * 1,4"},
    {Schedule::weekly(kTue | kSat | kSun, 0, 0), "Every Tuesday, Saturday and Sunday at 00:00",
     "weekly tue,sat,sun 00:00", "Tue,Sat,Sun *-*-* 00:00:00", "0 0 * * 2,6,0"},
    {Schedule::weekly(kSun, 23, 59), "Every Sunday at 23:59", "weekly sun 23:59",
     "Sun *-*-* 23:59:00", "59 23 * * 0"},
    {Schedule::every(6), "Every 6 hours", "every 6 hours", "*-*-* 00/6:00:00", "0 */6 * * *"},
    {Schedule::every(1), "Every hour", "every 1 hours", "*-*-* 00/1:00:00", "0 * * * *"},
};

TEST(ScheduleTest, FormsOfEachScheduleAndBack) {
  for (const ScheduleCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(schedule_text(c.schedule), c.text);
    EXPECT_EQ(schedule_words(c.schedule), c.words);
    EXPECT_EQ(on_calendar(c.schedule), c.calendar);
    EXPECT_EQ(cron_fields(c.schedule), c.cron);
    EXPECT_EQ(parse_on_calendar(c.calendar), c.schedule);
    EXPECT_EQ(parse_cron_fields(c.cron), c.schedule);
    // The command line's words split at blanks.
    std::vector<std::string> words;
    std::string word;
    // The end of the string is treated like a blank so that the last word is added too: "daily
    // 17:00" gives "daily" and "17:00".
    for (const char* p = c.words;; ++p) {
      if (*p == ' ' || *p == 0) {
        words.push_back(word);
        word.clear();
        if (*p == 0) break;
      } else {
        word += *p;
      }
    }
    EXPECT_EQ(parse_schedule(words), c.schedule);
  }
}

TEST(ScheduleTest, CommandLineFormsThatAreRefused) {
  // Hours end at 23 and minutes need two digits. An interval must divide the day evenly and be
  // shorter than it, otherwise the runs would not be evenly spaced across midnight.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"daily"},
      {"daily", "24:00"},
      {"daily", "12:60"},
      {"daily", "12"},
      {"daily", "12:5"},
      {"daily", "-1:00"},
      {"weekly", "mon", "25:00"},
      {"weekly", "monday", "10:00"},  // three-letter names only
      {"weekly", "mon,,thu", "10:00"},
      {"weekly", "", "10:00"},
      {"every", "5", "hours"},  // not a divisor of 24
      {"every", "0", "hours"},
      {"every", "24", "hours"},
      {"every", "6", "days"},
      {"hourly"},
      {"daily", "17:00", "extra"},
  };
  for (const auto& words : bad) {
    std::string joined;
    // The brackets make empty words and the bounds of each word visible in a failure message.
    for (const auto& w : words) joined += "[" + w + "]";
    SCOPED_TRACE(joined);
    EXPECT_THROW(parse_schedule(words), vesk::ValueError);
  }
  // The case of day names doesn't matter, and the hour may have one digit, although "12:5" is
  // refused above for its minutes.
  EXPECT_EQ(parse_schedule({"weekly", "MON,Thu", "9:30"}), Schedule::weekly(kMon | kThu, 9, 30));
}

TEST(ScheduleTest, ForeignExpressionsAreNotTakenForOurs) {
  // Some of these are valid for systemd, but a Schedule can't hold a range of days or a number of
  // seconds. They must give no value instead of a schedule that is nearly right.
  for (const char* text : {"", "daily", "*-*-* 17:00", "Mon..Fri *-*-* 09:00:00", "hourly",
                           "*-*-* 00/5:00:00", "*-*-* 17:00:30"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_on_calendar(text));
  }
  // A day of the month, a month, a step in minutes and a day given by name are all outside what a
  // Schedule can express.
  for (const char* text : {"", "@daily", "0 17 1 * *", "0 17 * 1 *", "*/5 * * * *", "0 */5 * * *",
                           "0 17 * * mon", "0 17 * * *  x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_cron_fields(text));
  }
  // cron's Sunday may be 7 as well as 0.
  EXPECT_EQ(parse_cron_fields("0 8 * * 7"), Schedule::weekly(kSun, 8, 0));
}

TEST(ScheduleTest, NextRun) {
  UtcEnv env;
  // From here on next_run sees UTC as local time. env is declared first because it has to outlive
  // this object.
  platform::ScopedEnv scoped(env);
  // 2026-12-16 is a Wednesday.
  const auto at = [](unsigned day, unsigned hour, unsigned minute) {
    return static_cast<std::int64_t>(utc_seconds(2026, 12, day, hour, minute));
  };
  // The result is strictly later than the given time. Tuesday the 15th at 09:31 is one minute past
  // a 09:30 run, so the next is on the 22nd. With a run every 6 hours the times are 0, 6, 12 and
  // 18, so 19:00 leads to midnight of the next day.
  struct Case {
    Schedule schedule;
    std::int64_t after;
    std::int64_t expected;
  } cases[] = {
      {Schedule{}, at(16, 12, 0), at(16, 17, 0)},
      {Schedule{}, at(16, 17, 0), at(17, 17, 0)},  // strictly after
      {Schedule{}, at(16, 16, 59) + 59, at(16, 17, 0)},
      {Schedule::weekly(kMon | kThu, 9, 30), at(16, 12, 0), at(17, 9, 30)},
      {Schedule::weekly(kMon, 9, 30), at(16, 12, 0), at(21, 9, 30)},
      {Schedule::weekly(kTue, 9, 30), at(15, 9, 31), at(22, 9, 30)},  // a full week on
      {Schedule::every(6), at(16, 12, 0), at(16, 18, 0)},
      {Schedule::every(6), at(16, 19, 0), at(17, 0, 0)},
      {Schedule::every(1), at(16, 12, 30), at(16, 13, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(schedule_text(c.schedule) + " after " + std::to_string(c.after));
    EXPECT_EQ(next_run(c.schedule, c.after), c.expected);
  }
}

}  // namespace
}  // namespace scheduler
