// Coroutines over futures: where they run, when they wait, how their errors travel.
#include "vesk/async/co.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/errors.h"

namespace vesk::async {
namespace {

using context::State;
using context::StateScope;

// A loop the test thread turns by hand; calls may be posted from any thread.
class TestLoop : public ELoop {
 public:
  // The delay is only recorded, not waited out: the call runs at the next turn, so a sleep of 2.5
  // s costs the tests no time.
  void call_later(double delay_seconds, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    delays.push_back(delay_seconds);
    pending_.push_back(std::move(fn));
    posted_.notify_all();
  }
  // Runs what is posted now; answers how many calls ran.
  int turn() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied under the lock, but the calls run after it is released. A call may
      // post another through call_later, which takes the same mutex and would deadlock otherwise.
      // What is posted meanwhile waits for the next turn.
      calls.swap(pending_);
    }
    for (auto& call : calls) call();
    return static_cast<int>(calls.size());
  }
  // Turns until `done` holds, for at most ten seconds.
  template <typename Pred>
  bool turn_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (turn() == 0) {
        // Nothing was posted, so the thread sleeps until a call arrives or the deadline passes.
        // The predicate also catches a call posted between the empty turn and this lock. The
        // deadline is checked only here, so a loop that always has calls to run is not cut short.
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !pending_.empty(); })) return false;
      }
    }
    return true;
  }
  std::vector<double> delays;  // read by the test thread while no worker posts

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> pending_;
};

// Each test gets its own loop and catches what reaches the uncaught-error hooks.
class CoTest : public ::testing::Test {
 protected:
  // The order of the members matters: scope_ comes first, so the new child state is already
  // current when the loop is activated.
  CoTest() : scope_(State::root()->child()), loop_(ELoop::activate<TestLoop>()) {
    // The handler locks because an error may be reported from a worker thread while the test
    // thread reads the list.
    previous_ = excepthook::set_handler([this](std::exception_ptr error) {
      std::lock_guard lock(mutex_);
      uncaught_.push_back(describe(error));
    });
  }
  // The handler holds a pointer to this fixture, so it must be replaced before the members it
  // writes to are destroyed.
  ~CoTest() override { excepthook::set_handler(previous_); }

  static std::string describe(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::vector<std::string> uncaught() {
    std::lock_guard lock(mutex_);
    return uncaught_;
  }

  StateScope scope_;
  std::shared_ptr<TestLoop> loop_;
  excepthook::Handler previous_;
  std::mutex mutex_;
  std::vector<std::string> uncaught_;
};

// The flag is copied into the coroutine's frame, but steps is a reference: the caller's vector
// must live until the routine has ended.
Co<int> add_when_set(std::shared_ptr<AsyncFlag<int>> flag, std::vector<std::string>& steps) {
  steps.push_back("before");
  const int value = co_await WAIT(flag);
  steps.push_back("after");
  co_return value + 1;
}

TEST_F(CoTest, RunsAtOnceUpToTheFirstOpenFutureAndGoesOnWhereItIsSet) {
  std::vector<std::string> steps;
  auto flag = std::make_shared<AsyncFlag<int>>();
  Co<int> co = add_when_set(flag, steps);
  EXPECT_EQ(steps, std::vector<std::string>{"before"});
  EXPECT_FALSE(co.done());
  flag->set(41);  // the routine goes on here, inside set()
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ((*co.outcome())(), 42);

  // A future set before the wait is not waited for.
  steps.clear();
  auto ready = std::make_shared<AsyncFlag<int>>();
  ready->set(1);
  Co<int> at_once = add_when_set(ready, steps);
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ((*at_once.outcome())(), 2);
}

Co<> sleep_then_note(double delay, std::vector<std::string>& steps) {
  co_await WAIT(async_sleep(delay));
  steps.push_back("slept");
}

TEST_F(CoTest, AsyncSleepResumesAtALaterTurnOfTheLoop) {
  std::vector<std::string> steps;
  Co<> co = sleep_then_note(0, steps);
  EXPECT_TRUE(steps.empty()) << "not before the loop turns";
  EXPECT_EQ(loop_->turn(), 1);
  EXPECT_EQ(steps, std::vector<std::string>{"slept"});
  EXPECT_TRUE(co.done());
  Co<> later = sleep_then_note(2.5, steps);
  // A turn does not clear the recorded delays, so the 0 of the first sleep is still there.
  EXPECT_EQ(loop_->delays, (std::vector<double>{0, 2.5}));
  loop_->turn();
  EXPECT_TRUE(later.done());
}

Co<std::string> off_the_gui_thread(std::thread::id gui, bool fail,
                                   std::vector<std::string>& steps) {
  try {
    // An error thrown on the worker comes out of this co_await. When fail is set, the next push is
    // therefore skipped and the catch block adds its own step instead.
    std::thread::id worker = co_await WAIT(defer_to_thread([fail] {
      if (fail) throw ValueError("no such bucket");
      return std::this_thread::get_id();
    }));
    steps.push_back(worker != gui ? "worked elsewhere" : "worked on the GUI thread");
  } catch (const ValueError& e) {
    steps.push_back(std::string("caught: ") + e.what());
  }
  steps.push_back(std::this_thread::get_id() == gui ? "back on the GUI thread" : "elsewhere");
  co_return "done";
}

TEST_F(CoTest, DeferToThreadWorksOnAWorkerAndGoesOnOnTheGuiThread) {
  struct Case {
    bool fail;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false, {"worked elsewhere", "back on the GUI thread"}},
      {true, {"caught: no such bucket", "back on the GUI thread"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps;
    Co<std::string> co = off_the_gui_thread(std::this_thread::get_id(), c.fail, steps);
    // Holds even if the worker has already finished, because the routine goes on only in a turn of
    // the loop and this thread has not turned it yet.
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(loop_->turn_until([&] { return co.done(); }));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ((*co.outcome())(), "done");
  }
  EXPECT_TRUE(uncaught().empty());
}

Co<int> fails_after(std::shared_ptr<AsyncFlag<int>> flag) {
  co_await WAIT(flag);
  throw NotFoundError("gone");
}

// The inner routine is taken by value, so this frame owns it during the wait. It has already run
// up to its open flag when this body starts.
Co<std::string> waits_for(Co<int> inner) {
  try {
    co_await inner;
  } catch (const NotFoundError& e) {
    co_return std::string("caught: ") + e.what();
  }
  co_return "no error";
}

TEST_F(CoTest, ACoroutinesFailureGoesToWhoWaitsOrElseToTheHooks) {
  {
    auto flag = std::make_shared<AsyncFlag<int>>();
    Co<std::string> outer = waits_for(fails_after(flag));
    flag->set(1);
    EXPECT_EQ((*outer.outcome())(), "caught: gone");
  }
  EXPECT_TRUE(uncaught().empty()) << "the error was taken by the waiter";
  {
    auto flag = std::make_shared<AsyncFlag<int>>();
    (void)fails_after(flag);  // nobody keeps it, nobody waits
    // The routine lives on although its Co was dropped. It resumes here and throws, and with
    // nobody to take the error, the handler gets it.
    flag->set(1);
  }
  EXPECT_EQ(uncaught(), std::vector<std::string>{"gone"});
  {
    auto flag = std::make_shared<AsyncFlag<int>>();
    Co<int> kept = fails_after(flag);
    flag->set(1);
    EXPECT_THROW((*kept.outcome())(), NotFoundError);
  }
  // The one error is still that of the dropped routine above; the kept one added none.
  EXPECT_EQ(uncaught().size(), 1u) << "an outcome read is an outcome taken";
}

namespace stateful {

StatefulCo<> note_states(std::shared_ptr<AsyncFlag<int>> first,
                         std::shared_ptr<AsyncFlag<int>> second, State::Ptr switch_to,
                         std::vector<State::Ptr>& seen) {
  seen.push_back(State::get());
  co_await WAIT(first);
  seen.push_back(State::get());
  switch_to->swap();  // this run leaves another state current
  co_await WAIT(second);
  seen.push_back(State::get());
}

// A stateful routine goes on in the state it was created in, then in the one its last run left
// current; whoever resumed it finds its own state current again afterwards.
TEST_F(CoTest, AStatefulRoutineResumesInItsOwnState) {
  State::Ptr creator = State::root()->child();
  State::Ptr later = State::root()->child();
  State::Ptr resumer = State::get();
  auto first = std::make_shared<AsyncFlag<int>>();
  auto second = std::make_shared<AsyncFlag<int>>();
  std::vector<State::Ptr> seen;
  // The optional lets the routine be created inside the scope below and still be alive after that
  // scope has ended.
  std::optional<StatefulCo<>> co;
  {
    StateScope scope(creator);
    co.emplace(note_states(first, second, later, seen));
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], creator);
  // The resumer's state is current during this call, yet the routine sees the creator's. It then
  // switches to `later`, which must not leak out: afterwards the resumer's state is current again.
  first->set(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], creator);
  EXPECT_EQ(State::get(), resumer);
  second->set(2);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], later);
  EXPECT_EQ(State::get(), resumer);
  EXPECT_TRUE(co->done());
}

Co<int> plain_routine(std::shared_ptr<AsyncFlag<int>> flag) {
  // co_await binds tighter than the multiplication, so a flag set to 21 gives 42.
  co_return co_await WAIT(flag) * 2;
}

StatefulCo<int> waits_for_a_routine(std::shared_ptr<AsyncFlag<int>> flag, State::Ptr& seen) {
  // Setting the flag first finishes the plain routine, whose end then resumes this one. The state
  // must be restored on that path too, not only when a flag is awaited directly.
  int value = co_await plain_routine(flag);
  seen = State::get();
  co_return value;
}

TEST_F(CoTest, AStatefulRoutineWaitingForAnotherRoutineAlsoResumesInItsState) {
  State::Ptr creator = State::root()->child();
  auto flag = std::make_shared<AsyncFlag<int>>();
  State::Ptr seen;
  std::optional<StatefulCo<int>> co;
  {
    StateScope scope(creator);
    co.emplace(waits_for_a_routine(flag, seen));
  }
  // The scope has ended, so the creator's state is no longer current here. Seeing it in the
  // routine proves that the resumption brought it back.
  flag->set(21);
  EXPECT_EQ(seen, creator);
  EXPECT_EQ((*co->outcome())(), 42);
}

}  // namespace stateful
}  // namespace
}  // namespace vesk::async
