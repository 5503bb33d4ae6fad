/*
 * Tests the locking primitives across real threads: a reentrant lock, a plain lock, a flag and an
 * event with a queue of waiters. Helper threads probe or block on an object while the main thread
 * changes it, and joining them makes their results readable. Where order matters, the main thread
 * first spins until the other has reached a known point. Tests of timed waits put a JumpingClock
 * in place before waiting.
 */
#include "vesk/threads/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "vesk/errors.h"
#include "support/thread_support.h"

namespace vesk::threads {
namespace {

using testing_support::JumpingClock;

// Whether another thread could take `lock` without waiting right now.
template <typename Lock>
bool free_for_others(Lock& lock) {
  // The attempt has to come from another thread, since a reentrant lock would let its owner in
  // again. A plain bool is enough because join() orders the write before the read, and a
  // successful probe releases at once, leaving the lock as it was.
  bool got = false;
  std::thread other([&] {
    got = lock.acquire(0.0);
    if (got) lock.release();
  });
  other.join();
  return got;
}

// Spins until `pred` holds; used to let a thread reach a blocking call before the test goes on.
template <typename Pred>
void until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST(RLockTest, AcquiredTwiceNeedsTwoReleasesBeforeAnotherThreadGetsIt) {
  RLock lock;
  ASSERT_TRUE(lock.acquire());
  ASSERT_TRUE(lock.acquire(0.0));
  EXPECT_EQ(lock.depth(), 2u);
  EXPECT_FALSE(free_for_others(lock));
  lock.release();
  EXPECT_TRUE(lock.is_owned());
  EXPECT_FALSE(free_for_others(lock));
  lock.release();
  EXPECT_EQ(lock.depth(), 0u);
  EXPECT_TRUE(free_for_others(lock));
}

TEST(RLockTest, BlockedAcquireProceedsOnlyAfterTheLastRelease) {
  RLock lock;
  lock.acquire();
  lock.acquire();
  std::atomic<bool> waiting{false}, got{false};
  std::thread other([&] {
    // Set just before the blocking call, so the main thread may go on before this one really
    // blocks. The check of got still holds, because one level of the lock remains taken until the
    // second release.
    waiting = true;
    lock.acquire();
    got = true;
    lock.release();
  });
  until([&] { return waiting.load(); });
  lock.release();
  EXPECT_FALSE(got.load()) << "one release of two must not hand the lock over";
  lock.release();
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(RLockTest, ReleaseByAThreadThatDoesNotOwnItIsRefused) {
  RLock lock;
  try {
    lock.release();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "cannot release un-acquired lock");
  }
  lock.acquire();
  // The lock is held, but by the main thread, so being locked is not enough: the releasing thread
  // must be the owner. The refusal leaves the main thread's hold intact for its own release below.
  std::thread other([&] { EXPECT_THROW(lock.release(), RuntimeError); });
  other.join();
  lock.release();
}

TEST(RLockTest, TimedAcquireGivesUpAtTheDeadline) {
  RLock lock;
  std::thread holder([&] { lock.acquire(); });
  holder.join();  // the lock stays owned by the ended thread
  JumpingClock clock;
  EXPECT_FALSE(lock.acquire(0.0));
  EXPECT_EQ(clock.readings(), 0) << "timeout 0 must not wait";
  EXPECT_FALSE(lock.acquire(5.0));
  // The zero timeout took no reading, so any counted here come from the timed wait.
  EXPECT_GT(clock.readings(), 0);
}

TEST(RLockTest, WorksWithTheStandardGuards) {
  RLock lock;
  {
    std::scoped_lock outer(lock);
    // defer_lock builds the guard without locking, so the second level is taken only by
    // try_lock_for. Both guards let go at the end of the block, which brings the depth from 2 to
    // 0.
    std::unique_lock inner(lock, std::defer_lock);
    EXPECT_TRUE(inner.try_lock_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(lock.depth(), 2u);
  }
  EXPECT_EQ(lock.depth(), 0u);
}

TEST(SimpleLockTest, IsNotReentrantAndMayBeReleasedByAnotherThread) {
  SimpleLock lock;
  ASSERT_TRUE(lock.acquire());
  // Refused even though the same thread holds it; the reentrant lock would have gone to depth 2.
  EXPECT_FALSE(lock.acquire(0.0));
  EXPECT_TRUE(lock.locked());
  std::thread other([&] { lock.release(); });
  other.join();
  EXPECT_FALSE(lock.locked());
  try {
    lock.release();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "release unlocked lock");
  }
}

TEST(SimpleLockTest, BlockedAcquireProceedsAfterRelease) {
  SimpleLock lock;
  lock.acquire();
  // This thread may reach the lock before or after the release; both orders must end with it
  // unlocked.
  std::thread other([&] { std::lock_guard guard(lock); });
  lock.release();
  other.join();
  EXPECT_FALSE(lock.locked());
}

TEST(FlagTest, SetClearAndWait) {
  Flag flag;
  EXPECT_FALSE(flag);
  EXPECT_FALSE(flag.wait(0.0));
  flag.set();
  EXPECT_TRUE(flag);
  EXPECT_TRUE(flag.wait());
  EXPECT_TRUE(flag.wait(0.0));
  flag.clear();
  EXPECT_FALSE(flag.is_set());
  JumpingClock clock;
  EXPECT_FALSE(flag.wait(3.0));
}

TEST(FlagTest, SettingWakesEveryWaiter) {
  Flag flag;
  std::atomic<int> woken{0};
  // wait() yields true when the flag is set, adding 1. A thread that arrives after set() returns
  // at once, because the flag stays set.
  std::thread a([&] { woken += flag.wait(); });
  std::thread b([&] { woken += flag.wait(); });
  flag.set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(LockedEventTest, NotifyWakesTheGivenNumberOfWaitersOldestFirst) {
  LockedEvent event;
  std::atomic<int> woken{0};
  auto waiter = [&] { woken += event.wait(); };
  std::thread first(waiter);
  // Starting the second thread only once the first is queued fixes which of them is oldest.
  until([&] { return event.waiting() == 1; });
  std::thread second(waiter);
  until([&] { return event.waiting() == 2; });

  event.notify(1);
  // Returns only if the oldest waiter was the one woken; the second is still queued, as the count
  // of 1 confirms.
  first.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(event.waiting(), 1u);

  event.notify(std::nullopt);  // all current waiters
  second.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(LockedEventTest, ANotificationWithoutWaitersIsDiscarded) {
  LockedEvent event;
  // Notifications are not saved up: the wait below still times out, and on giving up it leaves no
  // entry in the queue.
  event.notify(3);
  JumpingClock clock;
  EXPECT_FALSE(event.wait(1.0));
  EXPECT_EQ(event.waiting(), 0u);
}

TEST(LockedEventTest, WaitReleasesAndRetakesItsLock) {
  SimpleLock lock;
  LockedEvent event(&lock);
  bool ready = false;  // guarded by `lock`
  std::thread consumer([&] {
    std::lock_guard guard(lock);
    while (!ready) event.wait();
    // wait() has taken the lock again before returning, so ready is read under it each time round
    // the loop.
    EXPECT_TRUE(lock.locked());
  });
  // Once the consumer is counted as waiting, the notification below cannot come too early and be
  // discarded.
  until([&] { return event.waiting() == 1; });
  {
    std::lock_guard guard(lock);  // possible only because the waiter released it
    ready = true;
    // Sent while the lock is held; the consumer can return from its wait only after this block
    // releases it.
    event.notify();
  }
  consumer.join();
  EXPECT_FALSE(lock.locked());
}

}  // namespace
}  // namespace vesk::threads
