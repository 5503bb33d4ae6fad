/*
 * Follows a Thread from creation through start, join and the exit sequence, and checks which
 * context state its body sees. create() only builds the object; start() sets it running, after
 * which daemon status and state can't be changed. Bodies are often held at a Flag so that the test
 * can look at a live thread before letting it go. What a body records is read after join(), which
 * orders the accesses without a lock. Errors leaving a body go to the uncaught-error hook or to
 * the "threads" log, and capture objects collect both.
 */
#include "vesk/threads/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vesk/context/setting.h"
#include "vesk/errors.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/ident.h"
#include "support/thread_support.h"

namespace vesk::threads {
namespace {

using context::State;
using context::StateScope;
using testing_support::LogCapture;
using testing_support::UncaughtCapture;

const context::Setting<int> kLevel("thread_test_level", 0);

// Every test runs in a fresh state: starting a thread freezes the starter's state.
class ThreadTest : public ::testing::Test {
 protected:
  // A frozen state refuses changes, so if tests shared one, kLevel.set() would throw in whichever
  // ran after a start().
  ThreadTest() : scope_(State::root()->child()) {}
  StateScope scope_;
};

TEST_F(ThreadTest, RunsInAFrozenCloneOfTheStartersState) {
  kLevel.set(3);
  Flag go;
  // No state here holds -1, so a body that never ran differs from one that read the default 0.
  int seen_at_start = -1, seen_later = -1;
  auto t = Thread::create([&] {
    seen_at_start = kLevel.get();
    // Holds the second reading back until the starter has made 9 its current value.
    go.wait();
    seen_later = kLevel.get();
  });
  t->start();
  EXPECT_TRUE(State::get()->frozen()) << "cloning freezes the starter's state";
  EXPECT_THROW(kLevel.set(4), InputConflict);
  {
    // A change the starter makes afterwards (in a new state) doesn't reach the thread.
    StateScope changed(State::get()->child({{&kLevel, context::make_value(9)}}));
    // Released and joined inside the scope, so the thread's second reading surely falls while the
    // starter sees 9.
    go.set();
    t->join();
  }
  EXPECT_EQ(seen_at_start, 3);
  EXPECT_EQ(seen_later, 3);
  ASSERT_NE(t->state(), nullptr);
  EXPECT_TRUE(t->state()->frozen());
  EXPECT_NE(t->state(), State::get());
  EXPECT_EQ(t->state()->parent(), State::get()->parent()) << "a clone is a sibling";
}

TEST_F(ThreadTest, AStateSetBeforeStartIsUsedAsItIs) {
  auto own = State::root()->child({{&kLevel, context::make_value(5)}});
  State::Ptr current;
  int seen = -1;
  auto t = Thread::create([&] {
    current = State::get();
    seen = kLevel.get();
  });
  // With a state given, start() has nothing to clone, and so the starter's own state stays open to
  // changes.
  t->set_state(own);
  t->start()->join();
  EXPECT_EQ(current, own);
  EXPECT_EQ(seen, 5);
  EXPECT_FALSE(State::get()->frozen()) << "nothing was cloned";
}

TEST_F(ThreadTest, LifecycleFlagsIdNameAndLookup) {
  Flag go;
  Thread::Ptr inside;
  std::string name_inside;
  auto t = Thread::create(
      [&] {
        inside = Thread::get();
        name_inside = current_thread_name();
        go.wait();
      },
      "walker");
  EXPECT_FALSE(t->is_alive());
  // A default-constructed id stands for no thread; a real one exists only from start() on.
  EXPECT_EQ(t->id(), std::thread::id());
  t->start();
  EXPECT_TRUE(t->started());
  EXPECT_TRUE(t->is_alive());
  EXPECT_FALSE(t->is_current());
  EXPECT_NE(t->id(), std::thread::id());
  EXPECT_EQ(Thread::find(t->id()), t);
  go.set();
  EXPECT_TRUE(t->join());
  EXPECT_TRUE(t->stopped());
  EXPECT_FALSE(t->is_alive());
  EXPECT_EQ(inside, t);
  EXPECT_EQ(name_inside, "walker");
  // The system may give an ended thread's id to a new one, so a lookup that kept old entries could
  // return the wrong thread.
  EXPECT_EQ(Thread::find(t->id()), nullptr);
  // Only the pattern is checked, as the number depends on how many threads were created before.
  EXPECT_THAT(Thread::create([] {})->name(), ::testing::MatchesRegex("Thread-[0-9]+"));
}

TEST_F(ThreadTest, JoinWithTimeoutReportsWhetherTheThreadEnded) {
  Flag go;
  auto t = Thread::create([&] { go.wait(); })->start();
  // A zero timeout polls. The body is still held at `go`, so the answer is false however the
  // threads are scheduled.
  EXPECT_FALSE(t->join(0.0));
  go.set();
  EXPECT_TRUE(t->join());
  EXPECT_TRUE(t->join(0.0)) << "joining an ended thread again is fine";
}

TEST_F(ThreadTest, MisuseRaisesRuntimeErrors) {
  // Runs one misuse and compares the exact text. If nothing is thrown, a failure is recorded and
  // the remaining cases still run.
  auto expect_text = [](auto&& fn, const char* text) {
    try {
      fn();
      ADD_FAILURE() << "expected: " << text;
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  auto t = Thread::create([] {});
  expect_text([&] { t->join(); }, "cannot join thread before it is started");
  t->start();
  // The empty body may have ended by now: the refusal rests on having been started, not on being
  // alive.
  expect_text([&] { t->start(); }, "thread already started");
  expect_text([&] { t->set_daemon(true); }, "thread already started");
  expect_text([&] { t->set_state(State::root()->child()); }, "thread already started");
  t->join();
  expect_text([&] { Thread::get()->start(); }, "thread already started");

  std::string inside;
  auto self_join = Thread::create([&] {
    try {
      // The error is raised on the thread that joins itself, so it has to be caught in the body;
      // outside it would go to the uncaught-error hook.
      Thread::get()->join();
    } catch (const RuntimeError& e) {
      inside = e.what();
    }
  });
  self_join->start()->join();
  EXPECT_EQ(inside, "cannot join current thread");
}

TEST_F(ThreadTest, StandInsForThreadsNotStartedHere) {
  Thread::Ptr main = Thread::get();
  EXPECT_EQ(Thread::get(), main);
  EXPECT_TRUE(main->is_main());
  EXPECT_FALSE(main->daemon());
  EXPECT_TRUE(main->is_alive());
  EXPECT_TRUE(main->is_current());
  EXPECT_EQ(main->name(), "MainThread");
  EXPECT_EQ(Thread::find(std::this_thread::get_id()), main);

  Thread::Ptr foreign;
  std::thread other([&] { foreign = Thread::get(); });
  other.join();
  EXPECT_FALSE(foreign->is_main());
  // As a daemon, a foreign thread isn't among those the exit sequence joins.
  EXPECT_TRUE(foreign->daemon());
  EXPECT_THAT(foreign->name(), ::testing::MatchesRegex("Dummy-[0-9]+"));
  EXPECT_TRUE(foreign->stopped()) << "a stand-in ends with its thread";
  EXPECT_TRUE(foreign->join(0.0));
}

TEST_F(ThreadTest, DaemonStatusIsInheritedFromTheCreatingThread) {
  // Starts as the opposite of the first expected answer, so a body that never ran would fail the
  // check; the second half then has to turn false into true.
  bool child_daemon = true;
  // The inner thread is never started, which shows that the status is settled at creation.
  auto parent = Thread::create([&] { child_daemon = Thread::create([] {})->daemon(); });
  parent->start()->join();
  EXPECT_FALSE(child_daemon);

  auto daemon_parent = Thread::create([&] {
    auto child = Thread::create([] {});
    child_daemon = child->daemon();
    child->start()->join();
  });
  daemon_parent->start_daemon()->join();
  EXPECT_TRUE(daemon_parent->daemon());
  EXPECT_TRUE(child_daemon);
}

TEST_F(ThreadTest, ErrorsAreHandledAsIgnoreErrorsSays) {
  struct Case {
    IgnoreErrors mode;
    // Errors expected at the hook; the two logging modes keep the error away from it.
    size_t uncaught;
    int level;  // -1: no record on "threads"
    const char* message;
  } cases[] = {
      {IgnoreErrors::kNo, 1, -1, nullptr},
      {IgnoreErrors::kLog, 0, log::ERROR, "Thread raised an exception"},
      {IgnoreErrors::kDebug, 0, log::DEBUG, "Thread raised an exception boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // New captures for each case, so the counts start from zero and the previous handler is back
    // after each round.
    UncaughtCapture uncaught;
    LogCapture records("threads");
    auto t = Thread::create([] { throw ValueError("boom"); });
    t->set_ignore_errors(c.mode);
    // The error is handled before the thread ends, so after join() both captures can be read
    // without waiting.
    t->start()->join();
    EXPECT_TRUE(t->stopped()) << "the thread ends normally";
    EXPECT_EQ(uncaught.errors().size(), c.uncaught);
    auto got = records.records();
    if (c.level < 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, c.level);
    EXPECT_EQ(got[0].message, c.message);
    // Compares two booleans: kLog attaches the exception, while kDebug attaches none and puts its
    // text, "boom", in the message.
    EXPECT_EQ(got[0].exc_info != nullptr, c.level == log::ERROR) << "the error is attached";
  }
}

TEST_F(ThreadTest, ErrorsOutsideTheHierarchyReachTheHooksToo) {
  UncaughtCapture uncaught;
  // C++ can throw a value of any type, and handlers for exception classes don't match an int.
  Thread::create([] { throw 42; })->start()->join();
  ASSERT_EQ(uncaught.errors().size(), 1u);
  EXPECT_THROW(std::rethrow_exception(uncaught.errors()[0]), int);
}

TEST_F(ThreadTest, ExitSequenceJoinsNonDaemonThreadsWhoseObjectIsGone) {
  Flag go;
  std::atomic<bool> finished{false};
  Thread::create([&] {
    go.wait();
    finished = true;
  })->start();  // the only reference is dropped here
  // join_non_daemon_threads() blocks the test's thread, so the flag must be set from another one.
  std::thread release([&] { go.set(); });
  EXPECT_TRUE(detail::join_non_daemon_threads());
  EXPECT_TRUE(finished.load()) << "waited for the thread's end";
  EXPECT_FALSE(detail::join_non_daemon_threads());
  release.join();
  run_exit_sequence();  // nothing left: returns at once
}

}  // namespace
}  // namespace vesk::threads
