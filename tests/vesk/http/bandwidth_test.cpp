#include "vesk/http/bandwidth.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/env.h"

namespace vesk::http {
namespace {

// A clock that only moves when someone sleeps: the time a sequence of takes ends at is exactly
// what the limiter made them wait.
class SimulatedClock : public platform::EnvWrapper {
 public:
  SimulatedClock() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  double monotonic() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    slept_ += seconds;
    now_ += seconds;
  }
  double slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  std::mutex mutex_;
  double now_ = 1000;
  double slept_ = 0;
  platform::ScopedEnv scoped_;
};

TEST(RateLimiterTest, HoldsTheRateAfterTheBurst) {
  struct Case {
    const char* name;
    std::int64_t rate;
    std::size_t piece;
    int pieces;
    double expected_sleep;  // seconds in all
  };
  const Case cases[] = {
      // 1 MB at 100 kB/s: 10 s, less the quarter second of unused budget at the start.
      {"steady upload", 100000, 10000, 100, 10 - kBurst},
      {"pieces larger than the burst", 100000, 50000, 4, 2 - kBurst},
      {"no limit", 0, 65536, 50, 0},
      {"within the burst", 1000000, 1000, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock;
    RateLimiter limiter;
    for (int i = 0; i < c.pieces; ++i) limiter.take(c.piece, c.rate);
    EXPECT_NEAR(clock.slept(), c.expected_sleep, 1e-6);
  }
}

TEST(RateLimiterTest, ThreadsShareOneBudget) {
  SimulatedClock clock;
  RateLimiter limiter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&limiter] {
      for (int i = 0; i < 25; ++i) limiter.take(10000, 100000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 1 MB at 100 kB/s together: the clock ends about 10 s on, not 2.5 s (a budget per thread).
  EXPECT_GE(clock.monotonic() - 1000, 10 - kBurst - 1e-6);
}

TEST(RateLimiterTest, IdleTimeIsNotSavedUpBeyondTheBurst) {
  SimulatedClock clock;
  RateLimiter limiter;
  limiter.take(10000, 100000);
  clock.sleep(60);  // a minute without transfers
  const double before = clock.slept();
  for (int i = 0; i < 10; ++i) limiter.take(10000, 100000);
  EXPECT_NEAR(clock.slept() - before, 1 - kBurst, 1e-6);
}

TEST(BandwidthSettingTest, NoLimitByDefault) {
  EXPECT_EQ(bandwidth_limit_setting().get(), 0);
}

}  // namespace
}  // namespace vesk::http
