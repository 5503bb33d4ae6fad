/*
 * Converts between calendar fields, wall-clock readings and UTC instants. A DateTime pairs a wall
 * reading with an optional zone pointer, and the fields, offsets and formatted text are computed
 * from that pair on request. Conversions between zones go through instant(), which subtracts the
 * zone's offset, and then TimeZone::from_utc(), which adds the target's. A naive value, one with a
 * null zone, can be read and formatted but not converted.
 */
#include "vesk/tz/datetime.h"

#include <cmath>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::tz {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

// Rounding down to the day, not toward zero, keeps the result within 0 to 24 hours before 1970
// too: one microsecond before the epoch reads 23:59:59.999999 on the previous day.
std::chrono::hh_mm_ss<Micros> time_of_day(WallTime wall) {
  return std::chrono::hh_mm_ss<Micros>(wall - floor<days>(wall));
}

void check_range(unsigned value, unsigned max, const char* name) {
  if (value > max) throw ValueError(format("%s must be in 0..%d", name, max));
}

}  // namespace

DateTime DateTime::from_fields(int year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned second, unsigned microsecond,
                               const TimeZone* zone) {
  if (year < 1 || year > 9999) throw ValueError(format("year %d is out of range", year));
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(day)};
  if (day < 1 || !ymd.ok()) throw ValueError("day is out of range for month");
  check_range(hour, 23, "hour");
  check_range(minute, 59, "minute");
  // The limit of 59 also refuses a leap second written as 60.
  check_range(second, 59, "second");
  check_range(microsecond, 999999, "microsecond");
  const WallTime wall = std::chrono::local_days(ymd) + std::chrono::hours(hour) +
                        std::chrono::minutes(minute) + seconds(second) + Micros(microsecond);
  return DateTime(wall, zone);
}

DateTime DateTime::from_instant(Instant instant, const TimeZone& zone) {
  // Only the zone's address is kept, so the zone must outlive the result.
  return DateTime(zone.from_utc(instant), &zone);
}

DateTime DateTime::from_timestamp(double seconds, const TimeZone& zone) {
  // NaN and infinities are refused first because llround() has no defined result for them.
  if (!std::isfinite(seconds)) throw ValueError("timestamp out of range");
  // Rounds to the nearest microsecond instead of truncating, so a binary fraction just below a
  // whole microsecond is not pushed down by one; 1.5 becomes 1500000.
  return from_instant(Instant(Micros(std::llround(seconds * 1e6))), zone);
}

std::chrono::year_month_day DateTime::date() const {
  return std::chrono::year_month_day(floor<days>(wall_));
}
int DateTime::year() const {
  return static_cast<int>(date().year());
}
unsigned DateTime::month() const {
  return static_cast<unsigned>(date().month());
}
unsigned DateTime::day() const {
  return static_cast<unsigned>(date().day());
}
unsigned DateTime::hour() const {
  return time_of_day(wall_).hours().count();
}
unsigned DateTime::minute() const {
  return time_of_day(wall_).minutes().count();
}
unsigned DateTime::second() const {
  return time_of_day(wall_).seconds().count();
}
unsigned DateTime::microsecond() const {
  return time_of_day(wall_).subseconds().count();
}

// A naive value reports a zero offset here, yet instant() refuses to treat it as UTC.
seconds DateTime::utcoffset() const {
  return zone_ ? zone_->utcoffset(wall_) : seconds(0);
}
seconds DateTime::dst() const {
  return zone_ ? zone_->dst(wall_) : seconds(0);
}
std::string DateTime::tzname() const {
  return zone_ ? zone_->tzname(wall_) : std::string();
}

Instant DateTime::instant() const {
  if (!zone_) throw ValueError("a naive date-time names no instant");
  // A reading of 14:00 in a zone two hours ahead of UTC gives the instant 12:00 UTC.
  return Instant((wall_ - zone_->utcoffset(wall_)).time_since_epoch());
}

double DateTime::timestamp() const {
  return std::chrono::duration<double>(instant().time_since_epoch()).count();
}

DateTime DateTime::astimezone(const TimeZone& zone) const {
  return from_instant(instant(), zone);
}

std::tm DateTime::to_tm() const {
  const auto day_start = floor<days>(wall_);
  const std::chrono::year_month_day ymd(day_start);
  const auto tod = time_of_day(wall_);
  std::tm tm{};
  // struct tm counts years from 1900, and months and days of the year from 0: 1 March 2024 gives
  // tm_year 124, tm_mon 2 and tm_yday 60, since 31 + 29 days precede it.
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(tod.hours().count());
  tm.tm_min = static_cast<int>(tod.minutes().count());
  tm.tm_sec = static_cast<int>(tod.seconds().count());
  tm.tm_wday = static_cast<int>(std::chrono::weekday(day_start).c_encoding());
  const auto new_year = std::chrono::local_days(ymd.year() / std::chrono::January / 1);
  tm.tm_yday = static_cast<int>((day_start - new_year).count());
  // Minus one tells the C library that daylight saving is unknown, as it is without a zone.
  tm.tm_isdst = zone_ ? (dst() != seconds(0) ? 1 : 0) : -1;
  return tm;
}

std::string DateTime::strftime(std::string_view format) const {
  const std::tm tm = to_tm();
  const std::string fmt(format);
  // An empty result is ambiguous (too small, or a format that yields nothing), so grow a few times.
  for (size_t size = 64 + fmt.size() * 4; size <= 65536; size *= 4) {
    std::string out(size, '\0');
    const size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

// The offset without daylight saving is found first, then dst() is asked about the standard-time
// reading. For 12:00 UTC in a zone one hour ahead with one hour of summer time, `standard` is 1 h,
// the standard reading 13:00 and the result 14:00. This relies on utcoffset() and dst() changing
// together, so that their difference stays the same around a switch.
WallTime TimeZone::from_utc(Instant instant) const {
  const WallTime utc_reading(instant.time_since_epoch());
  const seconds standard = utcoffset(utc_reading) - dst(utc_reading);
  const WallTime standard_reading = utc_reading + standard;
  return standard_reading + dst(standard_reading);
}

DateTime TimeZone::make(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second, unsigned microsecond) const {
  return DateTime::from_fields(year, month, day, hour, minute, second, microsecond, this);
}

DateTime TimeZone::now() const {
  return DateTime::from_timestamp(platform::Env::get().now(), *this);
}

}  // namespace vesk::tz
