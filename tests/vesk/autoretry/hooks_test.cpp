#include "vesk/autoretry/hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::autoretry {
namespace {

using context::State;
using context::StateScope;

// Records the waits asked for instead of sleeping.
class RecordingSleep : public platform::EnvWrapper {
 public:
  RecordingSleep() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> sleeps_;
  platform::ScopedEnv scoped_;
};

class Named : public RetryHook {
 public:
  Named(std::string name, std::vector<std::string>& events)
      : name_(std::move(name)), events_(events) {}
  void on_retry(const Attempt&) override { events_.push_back(name_ + " retry"); }
  void on_cleanup() override { events_.push_back(name_ + " cleanup"); }

 private:
  std::string name_;
  std::vector<std::string>& events_;
};

class HooksTest : public ::testing::Test {
 protected:
  HooksTest() : scope_(State::root()->child()) {}
  StateScope scope_;
  std::vector<std::string> events_;
};

TEST_F(HooksTest, ActionsRunInnermostFirst) {
  Named outer("rewind", events_), inner("sleep", events_);
  int n = 0;
  int result = *autoretry(3).run([&] {
    return with_hooks({&outer, &inner}, [&] {
      if (++n < 2) retry();
      return n;
    });
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"sleep retry", "rewind retry", "sleep cleanup",
                                               "rewind cleanup"}));
}

TEST_F(HooksTest, OtherExitsDoNothingAndNothingIsSwallowed) {
  Named hook("h", events_);
  // An ordinary error passes the hook untouched.
  EXPECT_THROW(autoretry(3).run([&] { hook.scope([] { throw ValueError("no"); }); }), ValueError);
  // The retry signal outside any attempt (can_retry() false) passes too, without the action.
  EXPECT_THROW(hook.scope([] { throw RetrySignal{}; }), RetrySignal);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(hook.scope([] { return std::string("ok"); }), "ok");
  EXPECT_EQ(events_, (std::vector<std::string>{"h cleanup"}));
}

TEST_F(HooksTest, AFailingActionStopsTheHooksOutsideIt) {
  struct Broken : RetryHook {
    void on_retry(const Attempt&) override { throw IOError("rewind failed"); }
  } broken;
  Named outer("outer", events_);
  EXPECT_THROW(autoretry(3).run([&] { with_hooks({&outer, &broken}, [] { retry(); }); }), IOError);
  EXPECT_TRUE(events_.empty());
}

TEST_F(HooksTest, RetryManagerMakesHooksFromARoutine) {
  int setups = 0;
  auto weak_state = std::make_shared<std::weak_ptr<int>>();
  auto counting = retry_manager([&](std::string tag) {
    ++setups;  // the set-up part runs when the hook is made
    auto state = std::make_shared<int>(0);
    *weak_state = state;
    return [this, tag, state](const Attempt& attempt) {
      events_.push_back(format("%s %d after attempt %d", tag, ++*state, attempt.number()));
    };
  });
  GenRetryHook hook = counting("step");
  EXPECT_EQ(setups, 1);
  EXPECT_FALSE(hook.finished());
  int n = 0;
  autoretry(5).run([&] {
    hook.scope([&] {
      if (++n < 3) retry();
    });
  });
  EXPECT_EQ(events_,
            (std::vector<std::string>{"step 1 after attempt 1", "step 2 after attempt 2"}));
  EXPECT_TRUE(hook.finished()) << "cleanup ends the routine";
  EXPECT_TRUE(weak_state->expired()) << "and releases what it held";
  hook.on_retry(Attempt(1, 2, false));
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(HooksTest, DoublingWaitsBetweenAttempts) {
  RecordingSleep env;
  auto doubling_sleep = retry_manager([](double first) {
    return [wait = first](const Attempt&) mutable {
      platform::Env::get().sleep(wait);
      wait *= 2;
    };
  });
  GenRetryHook sleeper = doubling_sleep(0.5);
  EXPECT_THROW(autoretry(4).run([&] {
    with_hooks({&sleeper}, [] {
      try {
        throw IOError("timeout");
      } catch (const IOError&) {
        retry();
      }
    });
  }),
               IOError);
  EXPECT_EQ(env.sleeps(), (std::vector<double>{0.5, 1.0, 2.0})) << "no wait after the last attempt";
}

}  // namespace
}  // namespace vesk::autoretry
