/*
 * Checks conversion between UTC and the local zone, first with an injected zone of known rules and
 * then with the computer's own zone data. Table rows go through expect_local(), which converts a
 * UTC reading, compares the local fields, offset and name, and then goes back to the same instant.
 * The local zone works from a description that reload() reads again, so a change of TZ needs that
 * call. The last test runs reloads against readers on other threads.
 */
#include "vesk/tz/zones.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "support/fixed_zone_env.h"

namespace vesk::tz {
namespace {

using namespace std::chrono_literals;
using testing_support::FixedZoneEnv;
using testing_support::ScopedZoneEnv;
using testing_support::utc_seconds;

struct ZoneCase {
  int year;
  unsigned month, day, hour, minute;  // UTC
  unsigned local_day, local_hour, local_minute;
  // `offset` is the whole distance from UTC and `dst` the part of it due to daylight saving: CEST
  // is 7200 s, of which 3600 s are daylight saving.
  std::chrono::seconds offset, dst;
  const char* name;
};

void expect_local(const ZoneCase& c) {
  SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                    << ":" << c.minute << " UTC");
  const DateTime local =
      utc().make(c.year, c.month, c.day, c.hour, c.minute).astimezone(local_tz());
  EXPECT_EQ(local.zone(), &local_tz());
  EXPECT_EQ(local.day(), c.local_day);
  EXPECT_EQ(local.hour(), c.local_hour);
  EXPECT_EQ(local.minute(), c.local_minute);
  // Positive means ahead of UTC: 10:00 UTC plus 7200 s reads 12:00.
  EXPECT_EQ(local.utcoffset(), c.offset);
  EXPECT_EQ(local.dst(), c.dst);
  EXPECT_EQ(local.tzname(), c.name);
  // The wall-clock time names the instant it came from.
  EXPECT_EQ(local.instant(), utc().make(c.year, c.month, c.day, c.hour, c.minute).instant());
}

TEST(TzZones, UtcHasNoOffsetAndNoDaylightSaving) {
  const DateTime dt = utc().make(2010, 7, 1, 10);
  EXPECT_EQ(dt.utcoffset(), 0s);
  EXPECT_EQ(dt.dst(), 0s);
  EXPECT_EQ(dt.tzname(), "UTC");
  EXPECT_EQ(dt.astimezone(utc()), dt);
}

TEST(TzZones, LocalZoneFollowsTheSystemsDescription) {
  FixedZoneEnv env(0);
  ScopedZoneEnv scope(env);
  const ZoneCase cases[] = {
      {2010, 7, 1, 10, 0, 1, 12, 0, 7200s, 3600s, "CEST"},
      {2010, 1, 15, 10, 0, 15, 11, 0, 3600s, 0s, "CET"},
      {2010, 1, 15, 23, 30, 16, 0, 30, 3600s, 0s, "CET"},  // the date moves too
  };
  for (const ZoneCase& c : cases) expect_local(c);
  // The opposite direction: 12:00 on the local wall clock less 7200 s is 10:00 UTC.
  EXPECT_EQ(local_tz().make(2010, 7, 1, 12).instant(), utc().make(2010, 7, 1, 10).instant());
}

TEST(TzZones, DaylightTestAsksAboutWallFieldsPlusStandardOffsetWest) {
  FixedZoneEnv env(0);
  ScopedZoneEnv scope(env);
  // The result is dropped; the call is made for the question it puts to the environment, which
  // records it.
  local_tz().make(2010, 7, 1, 12).utcoffset();
  // Whether daylight saving applies isn't known yet, so only the standard 3600 s come off: 12:00
  // is asked about as 11:00 UTC, although the true instant is 10:00.
  EXPECT_EQ(env.last_dst_probe.load(), static_cast<std::time_t>(utc_seconds(2010, 7, 1, 11)));
}

TEST(TzZones, WithoutDaylightSavingTheSystemIsNeverAsked) {
  FixedZoneEnv env(0, /*has_dst=*/false);
  ScopedZoneEnv scope(env);
  // The same July instant as in the table above, now one hour ahead instead of two.
  expect_local({2010, 7, 1, 10, 0, 1, 11, 0, 3600s, 0s, "CET"});
  EXPECT_EQ(env.dst_questions.load(), 0);
}

// Sets the TZ variable for the scope; the local zone reads its description again on both ends.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // Copied into a string at once, because setenv() may invalidate the pointer from getenv(). The
    // variable belongs to the whole process, so no other thread may be reading it meanwhile.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Has to follow tzset(), which makes the C library take in the new TZ.
    local_tz().reload();
  }
  ~ScopedTz() {
    // If TZ wasn't set before, it is removed again.
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    local_tz().reload();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(TzZones, ComputerZoneWithDaylightSaving) {
  ScopedTz tz("Europe/Berlin");
  // Without data for the zone the C library falls back to UTC, so the winter name isn't CET and
  // the expectations below couldn't hold.
  if (utc().make(2010, 1, 15).astimezone(local_tz()).tzname() != "CET") {
    GTEST_SKIP() << "no zone data for Europe/Berlin";
  }
  const ZoneCase cases[] = {
      {2010, 7, 1, 10, 0, 1, 12, 0, 7200s, 3600s, "CEST"},
      {2010, 1, 15, 10, 0, 15, 11, 0, 3600s, 0s, "CET"},
      // Spring forward at 01:00 UTC: 02:00 CET is followed by 03:00 CEST.
      {2010, 3, 28, 0, 30, 28, 1, 30, 3600s, 0s, "CET"},
      {2010, 3, 28, 1, 30, 28, 3, 30, 7200s, 3600s, "CEST"},
      // Fall back at 01:00 UTC: 02:00 to 03:00 is read twice, first in CEST, then in CET.
      {2010, 10, 31, 1, 30, 31, 2, 30, 3600s, 0s, "CET"},
  };
  for (const ZoneCase& c : cases) expect_local(c);
  // A wall-clock reading alone cannot tell which of the two it is; it names the later instant.
  const DateTime first = utc().make(2010, 10, 31, 0, 30).astimezone(local_tz());
  EXPECT_EQ(first.hour(), 2u);
  EXPECT_EQ(first.minute(), 30u);
  // 00:30 UTC goes in and 01:30 UTC comes out, as both read 02:30 locally. The round trip in
  // expect_local() would fail here, so this reading is checked by hand.
  EXPECT_EQ(first.instant(), utc().make(2010, 10, 31, 1, 30).instant());
}

TEST(TzZones, ConcurrentReadersAndReloads) {
  FixedZoneEnv env(0);
  ScopedZoneEnv scope(env);
  // One counter per reader, so no two threads write the same element; they are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&wrong, t] {
      for (int i = 0; i < 300; ++i) {
        // The zone's rules never change, so 7200 s is right at every moment, and any other value
        // would mean a reader saw a description half replaced.
        if (local_tz().make(2010, 7, 1, 12).utcoffset() != 7200s) ++wrong[t];
      }
    });
  }
  for (int i = 0; i < 100; ++i) local_tz().reload();
  for (auto& reader : readers) reader.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vesk::tz
