/*
 * Pins down the exact text that the humanize functions return for counts, byte sizes, durations
 * and dates, mostly by running tables of inputs against expected strings. Spacing and rounding are
 * part of the contract, so even a trailing space in an expected string matters. The date tests
 * share a fixture that installs a fixed clock and zone, which makes "today" a known day. Locale
 * tests change the process-wide C locale through a scope object, and those that need the German
 * locale skip when the system lacks it.
 */
#include "vesk/humanize/humanize.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "vesk/errors.h"
#include "support/fixed_zone_env.h"
#include "vesk/tz/zones.h"

namespace vesk::humanize {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using testing_support::FixedZoneEnv;
using testing_support::ScopedZoneEnv;
using testing_support::utc_seconds;

// The singular is used for exactly 1, so 0 and -1 both take the plural. The if_zero text replaces
// the whole result, number included, and has no effect on other counts: 2 with "none" still gives
// "2 items".
TEST(Humanize, Counts) {
  const struct {
    std::int64_t count;
    Noun word;
    std::optional<std::string_view> if_zero;
    const char* expected;
  } cases[] = {
      {1, "item", std::nullopt, "1 item"},
      {0, "item", std::nullopt, "0 items"},
      {0, "item", "", ""},
      {0, "item", "none", "none"},
      {2, "item", "none", "2 items"},
      {-1, "item", std::nullopt, "-1 items"},
      {1, {"child", "children"}, std::nullopt, "1 child"},
      {3, {"child", "children"}, std::nullopt, "3 children"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(humanize_count(c.count, c.word, c.if_zero), c.expected);
  }
}

// Units change at powers of 1024. KB values are cut to whole numbers, so 1048575 (1023.999 KB)
// stays "1023 KB" instead of rounding up to the next unit. MB and GB carry two decimals: 1572864 /
// 1048576 gives "1.50 MB". GB is the last unit, so 5 << 40 reads "5120.00 GB".
TEST(Humanize, SizesUseTheLargestWholeUnit) {
  FixedZoneEnv env(0);
  ScopedZoneEnv scope(env);
  const struct {
    std::optional<std::int64_t> size;
    const char* expected;
  } cases[] = {
      {std::nullopt, ""},         {0, "0 bytes"},          {1, "1 byte"},
      {1023, "1023 bytes"},       {1024, "1 KB"},          {1048575, "1023 KB"},
      {1048576, "1.00 MB"},       {1572864, "1.50 MB"},    {1600000000, "1.49 GB"},
      {1072693248, "1023.00 MB"}, {1073741824, "1.00 GB"}, {5LL << 40, "5120.00 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(humanize_size(c.size), c.expected);
  }
  // The decimal point is looked up through the installed environment at call time, so changing it
  // after installation takes effect. KB values have no fraction and stay as they were.
  env.set_decimal_point(",");
  EXPECT_EQ(humanize_size(1048576), "1,00 MB");
  EXPECT_EQ(humanize_size(1073741824), "1,00 GB");
  EXPECT_EQ(humanize_size(1024), "1 KB");
}

// Switches the process locale for the scope and back.
class ScopedLocale {
 public:
  ScopedLocale(int category, const char* name) : category_(category) {
    // A null name queries the locale without changing it. The result is copied into a string at
    // once, because the next setlocale call may overwrite the buffer it points to.
    if (const char* old = std::setlocale(category, nullptr)) previous_ = old;
    // A failed setlocale leaves the locale unchanged, so the destructor's restore does no harm
    // when ok() is false.
    ok_ = std::setlocale(category, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(category_, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  int category_;
  std::string previous_ = "C";
  bool ok_;
};

TEST(Humanize, SizesInALocaleWithADecimalComma) {
  // No test environment is installed here, so the comma has to come from the process locale
  // itself.
  ScopedLocale locale(LC_ALL, "de_DE.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not available";
  EXPECT_EQ(humanize_size(1048576), "1,00 MB");
  EXPECT_EQ(humanize_size(1023), "1023 bytes");
}

struct DurationCase {
  double seconds;
  bool estimated;
  const char* expected;
};

// Exact mode prints hours, minutes and seconds and never rolls over into days: 90061 is 25 * 3600
// + 61. Estimated mode gets coarser as values grow. Below 5 minutes seconds drop to a multiple of
// 15 (200 is 3:20, shown as 3:15), from there up to an hour they vanish, and past an hour minutes
// drop to a multiple of 5 (4025 is 1:07:05, shown as 1 hour 5 minutes).
TEST(Humanize, DurationsInSeconds) {
  const DurationCase cases[] = {
      {3725, false, "1 hour 2 minutes 5 seconds"},
      {3600, false, "1 hour 0 minutes 0 seconds"},
      {90061, false, "25 hours 1 minute 1 second"},
      {61, false, "1 minute 1 second"},
      {5, false, "5 seconds"},
      {1, false, "1 second"},
      {0, false, "0 seconds"},
      {1.5, false, "1 seconds"},  // the plural follows the exact value, "%d" drops the fraction
      {200, true, "3 minutes 15 seconds"},
      {360, true, "6 minutes"},
      {300, true, "5 minutes"},
      {299, true, "4 minutes 45 seconds"},
      {59.2, true, "1 minute "},  // rounds up to 60 s; zero seconds read as nothing
      {0.4, true, "1 second"},
      {7200, true, "2 hours "},
      {7499, true, "2 hours "},
      {7500, true, "2 hours 5 minutes"},
      {4025, true, "1 hour 5 minutes"},
      {3725, true, "1 hour "},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << (c.estimated ? " estimated" : ""));
    EXPECT_EQ(humanize_timedelta(c.seconds, c.estimated), c.expected);
  }
  // Neither value can be turned into whole seconds, so both must be refused before any conversion
  // to an integer.
  EXPECT_THROW(humanize_timedelta(std::nan(""), false), ValueError);
  EXPECT_THROW(humanize_timedelta(INFINITY, true), ValueError);
}

// The chrono overload cuts the fraction before formatting, so 1999ms becomes 1 and takes the
// singular, unlike the double 1.5 above. In estimated mode 199s becomes 200, which then drops to
// 195, or 3:15.
TEST(Humanize, DurationValues) {
  const struct {
    std::chrono::microseconds duration;
    bool estimated;
    const char* expected;
  } cases[] = {
      {3725s, false, "1 hour 2 minutes 5 seconds"},
      {days(1) + 1h, false, "25 hours 0 minutes 0 seconds"},
      {199s, true, "3 minutes 15 seconds"},  // one second is added first
      {200s, true, "3 minutes 15 seconds"},
      {59500ms, true, "1 minute "},  // whole seconds, then one more
      {1999ms, false, "1 second"},
      {0s, true, "1 second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(humanize_timedelta(c.duration, c.estimated), c.expected);
  }
}

// Today is 2010-07-01 in the local zone (UTC+2 in summer); it is 23:30 on 2010-06-30 in UTC.
class HumanizeDates : public ::testing::Test {
 protected:
  FixedZoneEnv env_{utc_seconds(2010, 6, 30, 23, 30)};
  // Declared after env_ because it refers to it: members are built in this order and destroyed in
  // reverse, so the environment is uninstalled before it goes away.
  ScopedZoneEnv scope_{env_};
};

// Weeks start at weeks_threshold * 7 days and are then cut to whole weeks: with 4, 27 stays in
// days, 28 and 30 give 4 weeks, and 400 / 7 gives 57. Negative counts get no wording of their own.
TEST_F(HumanizeDates, DayCounts) {
  const struct {
    std::int64_t days;
    int weeks_threshold;
    const char* expected;
  } cases[] = {
      {0, 4, "today"},        {1, 4, "yesterday"},      {2, 4, "2 days ago"},
      {13, 4, "13 days ago"}, {27, 4, "27 days ago"},   {28, 4, "4 weeks ago"},
      {30, 4, "4 weeks ago"}, {400, 4, "57 weeks ago"}, {6, 1, "6 days ago"},
      {7, 1, "1 week ago"},   {-2, 4, "-2 days ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(humanize_dateoffset(c.days, c.weeks_threshold), c.expected);
  }
}

TEST_F(HumanizeDates, DatesDurationsAndDateTimesCountDaysToToday) {
  using std::chrono::July;
  using std::chrono::June;
  using std::chrono::year;
  EXPECT_EQ(humanize_dateoffset(year(2010) / July / 1), "today");
  EXPECT_EQ(humanize_dateoffset(year(2010) / June / 30), "yesterday");
  EXPECT_EQ(humanize_dateoffset(year(2010) / June / 18), "13 days ago");
  EXPECT_EQ(humanize_dateoffset(year(2010) / June / 1), "4 weeks ago");

  EXPECT_EQ(humanize_dateoffset(days(13)), "13 days ago");
  EXPECT_EQ(humanize_dateoffset(47h), "yesterday");
  EXPECT_EQ(humanize_dateoffset(-1h), "-1 days ago");  // whole days round down

  // The same wall-clock reading, once as a UTC time (01:30 local) and once without a zone.
  const tz::DateTime late_evening = tz::utc().make(2010, 6, 30, 23, 30);
  EXPECT_EQ(humanize_dateoffset(late_evening), "today");
  EXPECT_EQ(humanize_dateoffset(tz::DateTime(late_evening.wall())), "yesterday");
  // Calendar days are counted, not elapsed time: from 23:59 on 17 June to 01:30 on 1 July is
  // little more than 13 days, yet the dates are 14 apart.
  EXPECT_EQ(humanize_dateoffset(tz::local_tz().make(2010, 6, 17, 23, 59)), "14 days ago");
  // A threshold of 2 moves the switch to weeks down to 14 days, which this date just reaches.
  EXPECT_EQ(humanize_dateoffset(tz::local_tz().make(2010, 6, 17, 23, 59), 2), "2 weeks ago");
}

TEST_F(HumanizeDates, DateTimesShowLocalTimeAndOffset) {
  ScopedLocale locale(LC_TIME, "C");
  EXPECT_EQ(humanize_datetime(tz::utc().make(2010, 6, 30, 23, 30)), "07/01/10 01:30:00 (today)");
  // wall() drops the zone, so the reading is taken as local and 09:05 is not shifted, while the
  // UTC time above moves by two hours and into the next day.
  EXPECT_EQ(humanize_datetime(tz::DateTime(tz::utc().make(2010, 6, 18, 9, 5).wall())),
            "06/18/10 09:05:00 (13 days ago)");
}

TEST_F(HumanizeDates, DateTimesInTheLocalesFormat) {
  ScopedLocale locale(LC_TIME, "de_DE.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not available";
  // 10:00 UTC is 12:00 local on 30 June, so the date stays the same and counts as yesterday.
  EXPECT_EQ(humanize_datetime(tz::utc().make(2010, 6, 30, 10)), "30.06.2010 12:00:00 (yesterday)");
}

}  // namespace
}  // namespace vesk::humanize
