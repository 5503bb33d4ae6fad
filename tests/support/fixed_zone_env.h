// An Env whose clock stands still and whose local zone is a fixed, simple one: one hour east of
// UTC in winter, two in summer, where "summer" is April to September (UTC) — close enough to a
// central European zone to check the daylight-saving rules without the computer's zone data.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/env.h"
#include "vesk/tz/zones.h"

namespace testing_support {

class FixedZoneEnv : public platform::EnvWrapper {
 public:
  explicit FixedZoneEnv(double now, bool has_dst = true)
      : EnvWrapper(platform::posix_env()), now_(now), has_dst_(has_dst) {}

  double now() override { return now_; }
  platform::ZoneInfo zone_info() override {
    return {-3600, has_dst_ ? -7200 : -3600, has_dst_, "CET", has_dst_ ? "CEST" : ""};
  }
  bool is_dst(std::time_t instant) override {
    ++dst_questions;
    last_dst_probe = instant;
    using namespace std::chrono;
    const year_month_day date(floor<days>(sys_seconds(seconds(instant))));
    return date.month() >= April && date.month() <= September;
  }
  std::string decimal_point() override { return decimal_point_; }

  void set_now(double now) { now_ = now; }
  void set_decimal_point(std::string point) { decimal_point_ = std::move(point); }

  std::atomic<int> dst_questions{0};
  std::atomic<std::time_t> last_dst_probe{0};

 private:
  double now_;
  bool has_dst_;
  std::string decimal_point_ = ".";
};

// Installs `env` for the scope and makes the local zone read its description from it, also
// again after the scope.
class ScopedZoneEnv {
 public:
  explicit ScopedZoneEnv(platform::Env& env) : scoped_(env) { vesk::tz::local_tz().reload(); }
  ~ScopedZoneEnv() { vesk::tz::local_tz().reload(); }
  ScopedZoneEnv(const ScopedZoneEnv&) = delete;
  ScopedZoneEnv& operator=(const ScopedZoneEnv&) = delete;

 private:
  platform::ScopedEnv scoped_;
};

// Seconds since the epoch of a UTC date and time.
inline double utc_seconds(int year, unsigned month, unsigned day, unsigned hour = 0,
                          unsigned minute = 0) {
  using namespace std::chrono;
  const sys_seconds t =
      sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute);
  return static_cast<double>(t.time_since_epoch().count());
}

}  // namespace testing_support
