// The event loop of runs without a window system.
#include "boot/plain_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"

namespace boot {
namespace {

// A watchdog: ends a loop that a broken test would leave running forever.
class Watchdog {
 public:
  // The thread keeps a reference to the loop, so the watchdog must be declared after the loop it
  // guards, and is then destroyed first.
  explicit Watchdog(PlainLoop& loop, double seconds = 20)
      : thread_([&loop, seconds, this] {
          auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
          // Polling every 10 ms instead of sleeping for the whole limit lets the destructor's join
          // return soon after a test has finished.
          while (!stop_.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (!stop_.load()) {
            fired_.store(true);
            loop.exit_main_loop();
          }
        }) {}
  ~Watchdog() {
    // Set before the join: otherwise the join would last until the limit, and the thread would
    // then report a timeout.
    stop_.store(true);
    thread_.join();
  }
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  // Declared last because members are initialised in this order and the new thread reads stop_ at
  // once.
  std::thread thread_;
};

TEST(PlainLoopTest, RunsCallsByDueTimeThenPostingOrderUntilAskedToEnd) {
  PlainLoop loop;
  Watchdog watchdog(loop);
  std::vector<int> order;
  // Posted before the 0.3 timer but due after it, so posting order alone would give a different
  // result.
  loop.call_later(0.6, [&] { order.push_back(4); });
  loop.call_later(0.3, [&] { order.push_back(3); });
  loop.call_later(0, [&] { order.push_back(1); });
  loop.call_later(0, [&] {
    order.push_back(2);
    loop.call_later(0, [&] { order.push_back(5); });  // due at once: before the timers
  });
  // The end is a timer too, due after the 0.6 one, so that every other call has run by then.
  loop.call_later(0.7, [&] { loop.exit_main_loop(); });
  loop.run();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 3, 4}));
}

TEST(PlainLoopTest, TimersWaitTheirDelay) {
  PlainLoop loop;
  Watchdog watchdog(loop);
  platform::Env& env = platform::Env::get();
  // Read before the call is posted, so the measured span covers the whole delay.
  double start = env.monotonic();
  double ran_at = 0;
  loop.call_later(0.15, [&] {
    ran_at = env.monotonic();
    loop.exit_main_loop();
  });
  loop.run();
  EXPECT_GE(ran_at - start, 0.15);
}

TEST(PlainLoopTest, CallsPostedFromOtherThreadsWakeTheLoop) {
  PlainLoop loop;
  Watchdog watchdog(loop);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        loop.call_later(0, [&] {
          // 4 threads post 25 calls each; the hundredth call to run ends the loop, when no other
          // is left to drop.
          if (++ran == 100) loop.exit_main_loop();
        });
      }
    });
  }
  loop.run();
  for (auto& t : posters) t.join();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ran.load(), 100);
}

TEST(PlainLoopTest, AnEscapingErrorGoesToTheUncaughtHandlerAndTheLoopGoesOn) {
  std::vector<std::string> handled;
  auto previous = vesk::excepthook::set_handler(
      [&](std::exception_ptr error) { handled.push_back(vesk::describe_error(error).text); });
  PlainLoop loop;
  Watchdog watchdog(loop);
  bool after = false;
  loop.call_later(0, [] { throw vesk::ValueError("boom"); });
  loop.call_later(0, [&] {
    after = true;
    loop.exit_main_loop();
  });
  loop.run();
  // The handler refers to the local `handled`, so the previous one goes back before the test
  // returns.
  vesk::excepthook::set_handler(previous);
  EXPECT_EQ(handled, (std::vector<std::string>{"boom"}));
  EXPECT_TRUE(after);
}

TEST(PlainLoopTest, EndingDropsWhatIsPendingAndAnEndedLoopReturnsAtOnce) {
  PlainLoop loop;
  bool ran = false;
  loop.call_later(0, [&] { loop.exit_main_loop(); });
  // Due as early as the call that ends the loop but posted after it: being due isn't enough to run
  // once the end was asked for.
  loop.call_later(0, [&] { ran = true; });
  loop.run();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop.exiting());
  loop.call_later(0, [&] { ran = true; });
  loop.run();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace boot
