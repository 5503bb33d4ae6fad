#include "vesk/async/future.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "vesk/async/eloop.h"
#include "vesk/errors.h"

namespace vesk::async {
namespace {

using context::State;
using context::StateScope;

TEST(FutureTest, AnUnwaitedFailureIsRaisedWhereItIsSet) {
  Future<int> future;
  EXPECT_FALSE(future.done());
  EXPECT_NO_THROW(future.set(Result{1}));
  EXPECT_EQ((*future.res())(), 1);
  try {
    future.set(Failure{std::make_exception_ptr(ValueError("lost"))});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "lost");
  }
  EXPECT_NE(future.res()->exc_info(), nullptr) << "stored before on_done ran";
}

TEST(FutureTest, OnDoneReceivesTheOutcomeOnTheSettingThread) {
  Future<void> future;
  std::vector<bool> seen;
  future.set_on_done([&](const Outcome<void>& outcome) { seen.push_back(outcome.ok()); });
  future.set(Result<>{});
  future.set(Failure{std::make_exception_ptr(RuntimeError("x"))});  // a waiter: not raised
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  future.set_on_done(nullptr);
  EXPECT_NO_THROW(future.set(Failure{std::make_exception_ptr(RuntimeError("y"))}));
}

TEST(FutureTest, OnDoneMayUseTheFuture) {
  Future<std::string> future;
  std::string read_back;
  future.set_on_done([&](const Outcome<std::string>&) { read_back = (*future.res())(); });
  future.set(Result<std::string>{"done"});
  EXPECT_EQ(read_back, "done");
}

TEST(AsyncFlagTest, IsSetWithValuesClearedAndSetAgainWithoutOnDone) {
  AsyncFlag<> flag;
  EXPECT_FALSE(flag.done());
  flag.set(true);
  EXPECT_TRUE((*flag.res())());
  flag.clear();
  EXPECT_FALSE(flag.done());
  EXPECT_NO_THROW(flag.set(Failure{std::make_exception_ptr(ValueError("kept, not raised"))}));
  EXPECT_THROW((*flag.res())(), ValueError);
  flag.set(false);
  EXPECT_FALSE((*flag.res())());
}

// A loop that runs what was posted when the test says so.
class ManualLoop : public ELoop {
 public:
  void call_later(double delay_seconds, std::function<void()> fn) override {
    delays.push_back(delay_seconds);
    pending.push_back(std::move(fn));
  }
  void run_pending() {
    while (!pending.empty()) {
      auto fn = std::move(pending.front());
      pending.pop_front();
      fn();
    }
  }
  std::vector<double> delays;
  std::deque<std::function<void()>> pending;
};

TEST(ELoopTest, HasNoDefaultInstance) {
  StateScope scope(State::root()->child());
  try {
    ELoop::get();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "ELoop service doesn't have a default instance");
  }
}

TEST(ELoopTest, AnActivatedLoopReceivesCallsAndAFutureCanBeSetThroughIt) {
  StateScope scope(State::root()->child());
  auto loop = ELoop::activate<ManualLoop>();
  AsyncFlag<int> flag;
  ELoop::get()->call_later(0, [&] { flag.set(5); });
  ELoop::get()->call_later(1.5, [] {});
  EXPECT_FALSE(flag.done()) << "nothing runs before the loop turns";
  loop->run_pending();
  EXPECT_EQ((*flag.res())(), 5);
  EXPECT_EQ(loop->delays, (std::vector<double>{0, 1.5}));
}

}  // namespace
}  // namespace vesk::async
