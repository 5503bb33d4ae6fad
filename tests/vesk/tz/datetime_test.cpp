/*
 * Checks date-times with microsecond resolution: building them from fields, reading the fields
 * back, arithmetic, timestamps and the current time. A value joins a wall-clock reading with an
 * optional zone; without a zone it is naive, and asking for its instant throws. The cases up to
 * the last use utc(), where wall clock and instant agree, and that one installs an environment
 * with a known clock and local zone.
 */
#include "vesk/tz/datetime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vesk/errors.h"
#include "support/fixed_zone_env.h"
#include "vesk/tz/zones.h"

namespace vesk::tz {
namespace {

using namespace std::chrono_literals;
using testing_support::FixedZoneEnv;
using testing_support::ScopedZoneEnv;
using testing_support::utc_seconds;

TEST(TzDateTime, FieldsOutOfRangeAreRefused) {
  // 2012 is a leap year and 2010 is not, so 29 February passes in one and fails in the other. The
  // other refused rows lie one step beyond a limit, such as hour 24 or microsecond 1000000.
  const struct {
    int year;
    unsigned month, day, hour, minute, second, micro;
    const char* error;  // nullptr: valid
  } cases[] = {
      {2012, 2, 29, 0, 0, 0, 0, nullptr},
      {9999, 12, 31, 23, 59, 59, 999999, nullptr},
      {2010, 2, 29, 0, 0, 0, 0, "day is out of range for month"},
      {2010, 4, 31, 0, 0, 0, 0, "day is out of range for month"},
      {2010, 1, 0, 0, 0, 0, 0, "day is out of range for month"},
      {2010, 13, 1, 0, 0, 0, 0, "month must be in 1..12"},
      {2010, 0, 1, 0, 0, 0, 0, "month must be in 1..12"},
      {0, 1, 1, 0, 0, 0, 0, "year 0 is out of range"},
      {10000, 1, 1, 0, 0, 0, 0, "year 10000 is out of range"},
      {2010, 1, 1, 24, 0, 0, 0, "hour must be in 0..23"},
      {2010, 1, 1, 0, 60, 0, 0, "minute must be in 0..59"},
      {2010, 1, 1, 0, 0, 60, 0, "second must be in 0..59"},
      {2010, 1, 1, 0, 0, 0, 1000000, "microsecond must be in 0..999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    try {
      const DateTime dt = utc().make(c.year, c.month, c.day, c.hour, c.minute, c.second, c.micro);
      // Reached only if make() didn't throw, so a row that expects an error fails here.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(dt.year(), c.year);
      EXPECT_EQ(dt.microsecond(), c.micro);
    } catch (const ValueError& e) {
      // Stops before the text would be compared with a null pointer.
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(TzDateTime, FieldsAndBrokenDownTime) {
  const DateTime dt = utc().make(2010, 7, 1, 12, 34, 56, 789);
  EXPECT_EQ(dt.year(), 2010);
  EXPECT_EQ(dt.month(), 7u);
  EXPECT_EQ(dt.day(), 1u);
  EXPECT_EQ(dt.hour(), 12u);
  EXPECT_EQ(dt.minute(), 34u);
  EXPECT_EQ(dt.second(), 56u);
  EXPECT_EQ(dt.microsecond(), 789u);

  const std::tm tm = dt.to_tm();
  // std::tm counts years from 1900 and months from 0, so 2010 becomes 110 and July 6.
  EXPECT_EQ(tm.tm_year, 110);
  EXPECT_EQ(tm.tm_mon, 6);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_wday, 4);    // a Thursday
  EXPECT_EQ(tm.tm_yday, 181);  // 31 + 28 + 31 + 30 + 31 + 30
  EXPECT_EQ(tm.tm_isdst, 0);
  // Passing only the wall clock drops the zone, and -1 is how std::tm says that daylight saving is
  // unknown.
  EXPECT_EQ(DateTime(dt.wall()).to_tm().tm_isdst, -1);

  EXPECT_EQ(dt.strftime("%Y-%m-%d %H:%M:%S %a"), "2010-07-01 12:34:56 Thu");
  // The C strftime() returns 0 both for an empty result and for a buffer that is too small, so an
  // empty format needs its own check.
  EXPECT_EQ(dt.strftime(""), "");
}

TEST(TzDateTime, ArithmeticMovesTheWallClock) {
  const DateTime dt = utc().make(2010, 12, 31, 23, 59, 59);
  // One second carries through every field up to the year.
  EXPECT_EQ(dt + 1s, utc().make(2011, 1, 1));
  // 2010 has 365 days, so this lands on the same date a year earlier.
  EXPECT_EQ(dt - std::chrono::days(365), utc().make(2009, 12, 31, 23, 59, 59));
  EXPECT_EQ((dt + 1s).zone(), &utc());
}

TEST(TzDateTime, InstantsAndTimestamps) {
  const DateTime dt = utc().make(2010, 7, 1, 10);
  EXPECT_EQ(dt.timestamp(), 1277978400.0);
  // Halves and quarters are exact in binary, so these fractions can be compared without a
  // tolerance.
  EXPECT_EQ(DateTime::from_timestamp(1277978400.5, utc()),
            utc().make(2010, 7, 1, 10, 0, 0, 500000));
  // Before the epoch the split must round down: -0.25 s is second -1 plus 750000 microseconds.
  // Cutting towards zero would give second 0 and a negative remainder.
  EXPECT_EQ(DateTime::from_timestamp(-0.25, utc()), utc().make(1969, 12, 31, 23, 59, 59, 750000));
  EXPECT_THROW(DateTime::from_timestamp(std::nan(""), utc()), ValueError);

  const DateTime naive(dt.wall());
  EXPECT_FALSE(naive.is_aware());
  EXPECT_THROW(naive.instant(), ValueError);
  EXPECT_THROW(naive.astimezone(utc()), ValueError);
  // Unlike instant(), these two don't throw for a naive value but answer with zero and an empty
  // name.
  EXPECT_EQ(naive.utcoffset(), 0s);
  EXPECT_EQ(naive.tzname(), "");
}

TEST(TzDateTime, NowComesFromTheEnvClock) {
  FixedZoneEnv env(utc_seconds(2010, 7, 1, 10) + 0.25);
  // Declared after `env`, so it is destroyed first and never outlives the environment it refers
  // to.
  ScopedZoneEnv scope(env);
  EXPECT_EQ(utc().now(), utc().make(2010, 7, 1, 10, 0, 0, 250000));
  // The same reading, 10:00 UTC, shows as 12:00 in the fixed zone, which is two hours ahead in
  // July.
  EXPECT_EQ(local_tz().now(), local_tz().make(2010, 7, 1, 12, 0, 0, 250000));
}

}  // namespace
}  // namespace vesk::tz
