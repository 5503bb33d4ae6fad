/*
 * Keeps the bandwidth setting and one RateLimiter per direction in a single shared object. The
 * throttle functions reserve time for their bytes on that direction's timeline, then sleep until
 * it has passed.
 */
#include "vesk/http/bandwidth.h"

#include <algorithm>

#include "platform/env.h"
#include "vesk/immortal.h"

namespace vesk::http {

namespace {

struct Budgets {
  context::Setting<std::int64_t> setting{"bandwidth_limit", 0};
  RateLimiter upload;
  RateLimiter download;
};

Budgets& budgets() {
  return immortal<Budgets>();
}

}  // namespace

const context::Setting<std::int64_t>& bandwidth_limit_setting() {
  return budgets().setting;
}

void RateLimiter::take(std::size_t bytes, std::int64_t rate) {
  if (rate <= 0 || bytes == 0) return;
  platform::Env& env = platform::Env::get();
  double wait;
  {
    std::lock_guard lock(mutex_);
    const double now = env.monotonic();
    // At 1000 bytes per second, 500 bytes after a long idle give now - 0.25 + 0.5, a wait of 0.25
    // seconds.
    next_ = std::max(next_, now - kBurst) + static_cast<double>(bytes) / static_cast<double>(rate);
    wait = next_ - now;
  }
  // Sleeps without the lock, so other threads can reserve meanwhile.
  if (wait > 0) env.sleep(wait);
}

void throttle_upload(std::size_t bytes) {
  Budgets& all = budgets();
  all.upload.take(bytes, all.setting.get());
}

void throttle_download(std::size_t bytes) {
  Budgets& all = budgets();
  all.download.take(bytes, all.setting.get());
}

}  // namespace vesk::http
