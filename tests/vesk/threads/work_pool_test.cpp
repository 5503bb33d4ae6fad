#include "vesk/threads/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "vesk/errors.h"

namespace vesk::threads {
namespace {

using namespace std::chrono_literals;

TEST(WorkPoolTest, ResultsAndErrorsReachTheirFutures) {
  for (size_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    WorkPool pool(threads);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 50; ++i) {
      results.push_back(pool.submit([i] {
        if (i % 7 == 3) throw ValueError("job " + std::to_string(i));
        return i * i;
      }));
    }
    for (int i = 0; i < 50; ++i) {
      if (i % 7 == 3) {
        EXPECT_THROW(results[i].get(), ValueError);
      } else {
        EXPECT_EQ(results[i].get(), i * i);
      }
    }
  }
}

// A job that blocks its only worker until the test opens the gate.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(WorkPoolTest, SubmitWaitsWhileTheQueueIsFull) {
  WorkPool pool(1, 1);
  Gate gate;
  std::promise<void> running;
  auto blocker = pool.submit([&running, opened = gate.opened] {
    running.set_value();
    opened.wait();
  });
  running.get_future().wait();  // the worker holds the blocker; the queue is empty
  auto queued = pool.submit([] { return 1; });
  std::atomic<bool> submitted{false};
  std::thread producer([&] {
    auto third = pool.submit([] { return 2; });
    submitted = true;
    EXPECT_EQ(third.get(), 2);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(submitted.load());  // the one waiting place is taken
  gate.open.set_value();
  producer.join();
  EXPECT_TRUE(submitted.load());
  EXPECT_EQ(queued.get(), 1);
  blocker.get();
}

TEST(WorkPoolTest, ShutdownRunsWhatWasQueuedAndLaterJobsInline) {
  std::vector<std::future<std::thread::id>> queued;
  auto pool = std::make_unique<WorkPool>(2, 100);
  for (int i = 0; i < 20; ++i) {
    queued.push_back(pool->submit([] {
      std::this_thread::sleep_for(1ms);
      return std::this_thread::get_id();
    }));
  }
  pool->shutdown();
  for (auto& f : queued) {
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
  }
  auto late = pool->submit([] { return std::this_thread::get_id(); });
  EXPECT_EQ(late.get(), std::this_thread::get_id());
  pool.reset();  // a second shutdown in the destructor is harmless
}

// Slots bound the data of all users together: two per worker, given back by destruction, moves
// keep one slot one slot.
TEST(WorkPoolTest, SlotsAreBoundedAndGivenBack) {
  WorkPool pool(2);
  std::vector<WorkPool::Slot> held;
  while (std::optional<WorkPool::Slot> slot = pool.try_slot()) held.push_back(std::move(*slot));
  EXPECT_EQ(held.size(), 4u);
  EXPECT_EQ(pool.slots_held(), 4u);

  WorkPool::Slot moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(pool.slots_held(), 4u) << "a moved-from slot gives nothing back";
  moved = std::move(held.back());  // the slot it held goes back
  held.pop_back();
  EXPECT_EQ(pool.slots_held(), 3u);
  ASSERT_TRUE(pool.try_slot().has_value()) << "room again, and the temporary gives it back";
  EXPECT_EQ(pool.slots_held(), 3u);
  held.clear();
  EXPECT_EQ(pool.slots_held(), 1u);
}

// Turns bound heavy work across the workers and other threads: size() + 1 at once, however many
// ask; the others wait and get theirs as turns are given back.
TEST(WorkPoolTest, TurnsAreBoundedAcrossThreadsAndGivenBack) {
  WorkPool pool(2);
  std::atomic<int> running{0}, most{0};
  auto heavy = [&] {
    const WorkPool::Turn turn = pool.take_turn();
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --running;
  };
  std::vector<std::future<void>> on_pool;
  std::vector<std::thread> others;
  for (int i = 0; i < 40; ++i) on_pool.push_back(pool.submit(heavy));
  for (int t = 0; t < 6; ++t) {
    others.emplace_back([&] {
      for (int i = 0; i < 20; ++i) heavy();
    });
  }
  for (std::thread& thread : others) thread.join();
  for (std::future<void>& job : on_pool) job.get();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(pool.turns_held(), 0u);
}

TEST(WorkPoolTest, TheSharedPoolHasAWorkerPerProcessor) {
  EXPECT_EQ(WorkPool::shared().size(), platform::cpu_count());
  EXPECT_EQ(&WorkPool::shared(), &WorkPool::shared());
  EXPECT_EQ(WorkPool::shared().submit([] { return 42; }).get(), 42);
}

}  // namespace
}  // namespace vesk::threads
