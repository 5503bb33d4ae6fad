// The two time zones in which the program expresses every time: UTC and the computer's zone.
//
// Both live for the whole process and are safe for concurrent use.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "vesk/tz/datetime.h"

namespace vesk::tz {

// Offset 0, no daylight saving, name "UTC".
class UtcZone final : public TimeZone {
 public:
  std::chrono::seconds utcoffset(WallTime) const override { return std::chrono::seconds(0); }
  std::chrono::seconds dst(WallTime) const override { return std::chrono::seconds(0); }
  std::string tzname(WallTime) const override { return "UTC"; }
  WallTime from_utc(Instant instant) const override { return WallTime(instant.time_since_epoch()); }
};

// The computer's zone, as platform::Env describes it.
//
// Standard offset = minus the system's standard offset west of UTC; daylight offset = minus its
// daylight offset west when the system reports daylight saving, else the standard offset. A
// wall-clock time is in daylight saving when the system says so of the instant "wall fields read
// as UTC, plus the standard offset west" (outside the system's range: standard time). Its offset
// is then the daylight offset, its daylight part the difference of the two offsets and its name
// the daylight name; otherwise the standard offset, zero and the standard name. Without daylight
// saving the system is never asked.
//
// The zone's description is read from Env at first use and kept; reload() reads it again (after
// the computer's zone changed, or in tests that install another Env or TZ value).
class LocalZone final : public TimeZone {
 public:
  std::chrono::seconds utcoffset(WallTime wall) const override;
  std::chrono::seconds dst(WallTime wall) const override;
  std::string tzname(WallTime wall) const override;

  void reload();

 private:
  struct Rules {
    std::chrono::seconds std_offset{0};
    std::chrono::seconds dst_offset{0};
    long std_offset_west = 0;
    bool has_dst = false;
    std::string std_name, dst_name;
  };
  std::shared_ptr<const Rules> rules() const;
  static bool is_dst(const Rules& rules, WallTime wall);

  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Rules> rules_;
};

const UtcZone& utc();
LocalZone& local_tz();

}  // namespace vesk::tz
