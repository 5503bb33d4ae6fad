#include "vesk/autoretry/autoretry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "vesk/autoretry/hooks.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::autoretry {
namespace {

using context::State;
using context::StateScope;

// The tests' policy scope: an IOError is worth another attempt, anything else is not.
template <typename Fn>
auto retry_io_errors(Fn fn) {
  try {
    return fn();
  } catch (const IOError&) {
    retry();
  }
}

// Records its actions as "<name> retry <attempt>" and "<name> cleanup".
class RecordingHook : public RetryHook {
 public:
  RecordingHook(std::string name, std::vector<std::string>& events)
      : name_(std::move(name)), events_(events) {}
  void on_retry(const Attempt& attempt) override {
    events_.push_back(format("%s retry %d", name_, attempt.number()));
  }
  void on_cleanup() override { events_.push_back(name_ + " cleanup"); }

 private:
  std::string name_;
  std::vector<std::string>& events_;
};

class AutoretryTest : public ::testing::Test {
 protected:
  AutoretryTest() : scope_(State::root()->child()), hook_("hook", events_) {}

  // Work that fails with IOError "fail <n>" on attempts before `succeed_on` and returns n then.
  auto failing_until(long succeed_on) {
    return [this, succeed_on](Attempt& attempt) {
      numbers_.push_back(attempt.number());
      return with_hooks({&hook_}, [&] {
        return retry_io_errors([&] {
          if (attempt.number() < succeed_on) throw IOError(format("fail %d", attempt.number()));
          return attempt.number();
        });
      });
    };
  }

  StateScope scope_;
  std::vector<std::string> events_;
  std::vector<long> numbers_;
  RecordingHook hook_;
};

TEST_F(AutoretryTest, AlwaysRetriedErrorRunsEveryAttemptAndRaisesTheLastOne) {
  try {
    autoretry(3).run(failing_until(100));
    FAIL();
  } catch (const IOError& e) {
    EXPECT_STREQ(e.what(), "fail 3");
  }
  EXPECT_EQ(numbers_, (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(events_, (std::vector<std::string>{"hook retry 1", "hook retry 2"}));
}

TEST_F(AutoretryTest, ASingleAttemptNeverRetries) {
  EXPECT_THROW(autoretry(1).run(failing_until(2)), IOError);
  EXPECT_EQ(numbers_, (std::vector<long>{1}));
  EXPECT_TRUE(events_.empty()) << "no retry action, and no cleanup after a failure";
}

TEST_F(AutoretryTest, SuccessOnTheSecondAttemptRetriesOnceAndCleansUpOnce) {
  Loop loop(5);
  std::optional<long> result = loop.run(failing_until(2));
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(loop.success());
  EXPECT_EQ(loop.attempt(), 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"hook retry 1", "hook cleanup"}));
}

TEST_F(AutoretryTest, AnErrorThePolicyDoesNotRetryLeavesAtOnce) {
  for (long fail_on : {1L, 2L, 4L}) {
    SCOPED_TRACE(fail_on);
    numbers_.clear();
    events_.clear();
    auto work = [&](Attempt& attempt) {
      numbers_.push_back(attempt.number());
      with_hooks({&hook_}, [&] {
        retry_io_errors([&] {
          if (attempt.number() == fail_on) throw ValueError("bad request");
          throw IOError("flaky");
        });
      });
    };
    EXPECT_THROW(autoretry(4).run(work), ValueError);
    EXPECT_EQ(numbers_.size(), static_cast<size_t>(fail_on));
    EXPECT_EQ(events_.size(), static_cast<size_t>(fail_on - 1)) << "retries before it only";
  }
}

TEST_F(AutoretryTest, AllowFailEndsAFailedLastAttemptQuietly) {
  Loop loop(3, /*allow_fail=*/true);
  EXPECT_EQ(loop.run(failing_until(100)), std::nullopt);
  EXPECT_FALSE(loop.success());
  EXPECT_EQ(numbers_, (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(events_.size(), 2u) << "no retry action after the last attempt";

  bool ran = false;
  EXPECT_FALSE(autoretry(2, true).run([&] {
    ran = true;
    retry();
  })) << "work without a value answers false";
  EXPECT_TRUE(ran);
  EXPECT_TRUE(autoretry(2, true).run([] {}));
  EXPECT_FALSE(autoretry(0).run([] {})) << "no attempt at all";
}

TEST_F(AutoretryTest, WithoutALimitItGoesOnUntilSuccess) {
  EXPECT_EQ(autoretry().run(failing_until(12)), 12);
  EXPECT_EQ(numbers_.size(), 12u);
}

TEST_F(AutoretryTest, RetryOutsideARetryableAttempt) {
  auto text_of = [](auto&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("nothing raised");
  };
  EXPECT_EQ(text_of([] { retry(); }),
            "retry() was called without an error and this was the last attempt");
  EXPECT_EQ(text_of([] { retry(std::make_exception_ptr(IOError("given"))); }), "given");
  EXPECT_EQ(text_of([] {
              try {
                throw IOError("handled");
              } catch (const IOError&) {
                retry();
              }
            }),
            "handled");
  // The last attempt behaves the same.
  std::string inside;
  autoretry(1).run([&] { inside = text_of([] { retry(); }); });
  EXPECT_EQ(inside, "retry() was called without an error and this was the last attempt");
}

TEST_F(AutoretryTest, TheRetrySignalPassesOrdinaryHandlers) {
  int attempts = 0;
  bool intercepted = false;
  autoretry(2).run([&] {
    ++attempts;
    try {
      if (attempts == 1) retry();
    } catch (const std::exception&) {
      intercepted = true;
    }
  });
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(intercepted);
}

TEST_F(AutoretryTest, EachAttemptRunsInAChildStateWithCurAttempt) {
  EXPECT_EQ(cur_attempt.get(), nullptr);
  EXPECT_FALSE(can_retry());
  State::Ptr caller = State::get();
  std::vector<bool> can;
  autoretry(3).run([&](Attempt& attempt) {
    EXPECT_EQ(cur_attempt.get().get(), &attempt);
    EXPECT_EQ(attempt.state(), State::get());
    EXPECT_EQ(State::get()->parent(), caller);
    can.push_back(can_retry());
    if (!attempt.last()) retry();
  });
  EXPECT_EQ(can, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(State::get(), caller);
  EXPECT_EQ(cur_attempt.get(), nullptr);
}

TEST_F(AutoretryTest, AnInnerLoopsAttemptShadowsTheOuterOne) {
  std::vector<std::string> seen;
  autoretry(2).run([&](Attempt& outer) {
    autoretry(3, true).run([&](Attempt& inner) {
      seen.push_back(format("inner %d/%d", cur_attempt.get()->number(), inner.number()));
      retry();  // the inner loop's: never reaches the outer one
    });
    seen.push_back(format("outer %d", cur_attempt.get()->number()));
    EXPECT_EQ(cur_attempt.get().get(), &outer);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"inner 1/1", "inner 2/2", "inner 3/3", "outer 1"}));
}

TEST_F(AutoretryTest, LoopsCanBeDrivenStepByStep) {
  Loop loop(2);
  AttemptPtr first = loop.next();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(loop.catch_errors());
  EXPECT_FALSE(first->run([] { retry(); }));
  AttemptPtr second = loop.next();
  EXPECT_TRUE(second->last());
  EXPECT_TRUE(loop.last_attempt());
  EXPECT_FALSE(loop.catch_errors());
  EXPECT_TRUE(second->run([] {}));
  EXPECT_EQ(second->state(), nullptr) << "dropped when the attempt ended";
  EXPECT_EQ(loop.next(), nullptr) << "over after a success";
  EXPECT_THROW(second->run([] {}), RuntimeError);
}

}  // namespace
}  // namespace vesk::autoretry
