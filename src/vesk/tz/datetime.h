// Dates and wall-clock times, with or without a time zone.
//
// A DateTime is a wall-clock reading (calendar date and time of day, to the microsecond) plus the
// zone it is read in. Without a zone it is "naive": a reading that names no instant. With a zone
// it names one instant: wall time minus the zone's offset at that wall time. Arithmetic moves the
// wall-clock reading, as a clock on the wall would.
//
// A TimeZone answers, for a wall-clock time, its offset from UTC, the daylight-saving part of that
// offset and its name. Zones live for the whole process (see zones.h); a DateTime keeps a plain
// pointer to its zone.
//
// DateTime is a value type; TimeZone implementations are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vesk::tz {

using Micros = std::chrono::microseconds;
using WallTime = std::chrono::local_time<Micros>;  // a reading of a wall clock
using Instant = std::chrono::sys_time<Micros>;     // a point in time (UTC)

class TimeZone;

class DateTime {
 public:
  DateTime() = default;  // 1970-01-01 00:00:00, naive
  explicit DateTime(WallTime wall, const TimeZone* zone = nullptr) : wall_(wall), zone_(zone) {}

  // From calendar fields; ValueError "month must be in 1..12", "day is out of range for month",
  // "hour must be in 0..23" and so on for fields out of range.
  static DateTime from_fields(int year, unsigned month, unsigned day, unsigned hour = 0,
                              unsigned minute = 0, unsigned second = 0, unsigned microsecond = 0,
                              const TimeZone* zone = nullptr);
  // The reading of `zone`'s clocks at `instant`.
  static DateTime from_instant(Instant instant, const TimeZone& zone);
  // The same for seconds since the Unix epoch, rounded to the microsecond.
  static DateTime from_timestamp(double seconds, const TimeZone& zone);

  WallTime wall() const { return wall_; }
  const TimeZone* zone() const { return zone_; }
  bool is_aware() const { return zone_ != nullptr; }

  std::chrono::year_month_day date() const;
  int year() const;
  unsigned month() const;
  unsigned day() const;
  unsigned hour() const;
  unsigned minute() const;
  unsigned second() const;
  unsigned microsecond() const;

  // The zone's view of this wall-clock time. Naive date-times have offset 0, no daylight part and
  // the name "".
  std::chrono::seconds utcoffset() const;
  std::chrono::seconds dst() const;
  std::string tzname() const;

  // The instant this date-time names; ValueError for a naive one.
  Instant instant() const;
  double timestamp() const;
  // The same instant read in `zone`; ValueError for a naive date-time.
  DateTime astimezone(const TimeZone& zone) const;

  DateTime operator+(Micros delta) const { return DateTime(wall_ + delta, zone_); }
  DateTime operator-(Micros delta) const { return DateTime(wall_ - delta, zone_); }

  // Broken-down fields for the C library; tm_isdst is -1 for naive date-times.
  std::tm to_tm() const;
  // std::strftime over to_tm() in the current locale ("%x %X" is the locale's date and time).
  std::string strftime(std::string_view format) const;

  // Same wall-clock reading in the same zone (not: same instant).
  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  WallTime wall_{};
  const TimeZone* zone_ = nullptr;
};

class TimeZone {
 public:
  virtual ~TimeZone() = default;

  // Offset from UTC (east positive), daylight-saving part and name at a wall-clock time.
  virtual std::chrono::seconds utcoffset(WallTime wall) const = 0;
  virtual std::chrono::seconds dst(WallTime wall) const = 0;
  virtual std::string tzname(WallTime wall) const = 0;

  // The wall-clock reading at `instant`: UTC plus the standard offset, plus the daylight part
  // when the wall time so found is in daylight saving.
  virtual WallTime from_utc(Instant instant) const;

  // A date-time in this zone; ValueError for fields out of range (see DateTime::from_fields).
  DateTime make(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                unsigned second = 0, unsigned microsecond = 0) const;
  // The current time in this zone, from the clock of platform::Env.
  DateTime now() const;
};

}  // namespace vesk::tz
