/*
 * Answers the offset, daylight part and name of the computer's zone by taking one cached rules
 * snapshot and asking platform::Env whether the wall time is in daylight saving. The snapshot is
 * built under the mutex on first use and replaced whole, so a reader keeps a consistent one while
 * reload() clears the cache.
 */
#include "vesk/tz/zones.h"

#include "platform/env.h"

namespace vesk::tz {

using std::chrono::seconds;

std::shared_ptr<const LocalZone::Rules> LocalZone::rules() const {
  std::lock_guard lock(mutex_);
  if (!rules_) {
    const platform::ZoneInfo info = platform::Env::get().zone_info();
    auto rules = std::make_shared<Rules>();
    rules->std_offset = seconds(-info.std_offset_west);
    rules->dst_offset = info.has_dst ? seconds(-info.dst_offset_west) : rules->std_offset;
    rules->std_offset_west = info.std_offset_west;
    rules->has_dst = info.has_dst;
    rules->std_name = info.std_name;
    rules->dst_name = info.dst_name;
    rules_ = std::move(rules);
  }
  return rules_;
}

void LocalZone::reload() {
  std::lock_guard lock(mutex_);
  rules_.reset();
}

bool LocalZone::is_dst(const Rules& rules, WallTime wall) {
  if (!rules.has_dst) return false;
  const auto as_utc = std::chrono::floor<seconds>(wall).time_since_epoch();
  // Uses the standard offset even in summer. At UTC+1 the offset west is -3600, so wall time 12:00
  // probes the instant 11:00 UTC.
  const std::time_t probe = static_cast<std::time_t>(as_utc.count() + rules.std_offset_west);
  return platform::Env::get().is_dst(probe);
}

seconds LocalZone::utcoffset(WallTime wall) const {
  const auto r = rules();
  return is_dst(*r, wall) ? r->dst_offset : r->std_offset;
}

seconds LocalZone::dst(WallTime wall) const {
  const auto r = rules();
  return is_dst(*r, wall) ? r->dst_offset - r->std_offset : seconds(0);
}

std::string LocalZone::tzname(WallTime wall) const {
  const auto r = rules();
  return is_dst(*r, wall) ? r->dst_name : r->std_name;
}

const UtcZone& utc() {
  static const UtcZone zone;
  return zone;
}

LocalZone& local_tz() {
  static LocalZone zone;
  return zone;
}

}  // namespace vesk::tz
