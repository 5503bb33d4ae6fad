/*
 * Exercises a blocking FIFO queue and its timeout type, first on one thread and then across
 * several. A jumping clock replaces the monotonic one in the timed cases, so a 0.5 s wait runs out
 * without real time passing. The later tests use real threads and waits without a limit, so a lost
 * wake-up there shows as a hang and not as a failed expectation. Task accounting runs beside the
 * items: a successful put adds an unfinished task, task_done() takes one off, and wait_tasks() or
 * join() waits for zero.
 */
#include "vesk/threads/queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_support.h"

namespace vesk::threads {
namespace {

using testing_support::JumpingClock;

TEST(TimeoutTest, NeverNoneAndSeconds) {
  EXPECT_TRUE(Timeout().is_never());
  EXPECT_TRUE(Timeout::never().is_never());
  EXPECT_EQ(Timeout::none().seconds(), 0.0);
  EXPECT_EQ(Timeout(std::nullopt).seconds(), 0.0);
  EXPECT_EQ(Timeout(0).seconds(), 0.0);
  EXPECT_EQ(Timeout(2.5).seconds(), 2.5);
}

TEST(TimeoutTest, NegativeOrNotANumberIsRefused) {
  // NaN compares false with everything, so a plain `timeout < 0` check would let it through.
  for (double bad : {-1.0, -0.001, std::nan("")}) {
    SCOPED_TRACE(bad);
    try {
      Timeout t(bad);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "'timeout' must be a positive number");
    }
  }
  // The queue is empty and unbounded, so get(-1) must report the bad timeout ahead of Empty, and
  // put(1, -1) must fail although there is room.
  Queue<int> q;
  EXPECT_THROW(q.get(-1), ValueError);
  EXPECT_THROW(q.put(1, -1), ValueError);
}

TEST(QueueTest, GetWithoutWaitingOnAnEmptyQueueRaisesEmptyAtOnce) {
  Queue<int> q;
  JumpingClock clock;
  // Three spellings of a zero wait. A default-constructed Timeout is the opposite, a wait without
  // end, so nullopt must not be mistaken for it.
  for (Timeout t : {Timeout(0), Timeout::none(), Timeout(std::nullopt)}) {
    EXPECT_THROW(q.get(t), Empty);
  }
  EXPECT_EQ(clock.readings(), 0) << "no time may be spent waiting";
  EXPECT_EQ(q.get(0, 42), 42);
  EXPECT_EQ(q.try_get(0), std::nullopt);
}

TEST(QueueTest, TimedGetGivesTheDefaultOrEmptyAfterTheDeadline) {
  Queue<std::string> q;
  JumpingClock clock;
  // If the first reading is 1000, the deadline is 1000.5 and the next reading, 2000, is already
  // past it.
  EXPECT_THROW(q.get(0.5), Empty);
  EXPECT_EQ(q.get(0.5, "none"), "none");
  // Shows that a timed wait does read this clock, which gives the zero counts in the other tests
  // their meaning.
  EXPECT_GT(clock.readings(), 0);
}

TEST(QueueTest, ItemsComeOutFirstInFirstOut) {
  Queue<std::unique_ptr<int>> q;
  // A unique_ptr can't be copied, so this also proves that items are moved in and out.
  for (int i = 0; i < 3; ++i) q.put(std::make_unique<int>(i));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_FALSE(q.is_full()) << "maxsize 0 is unbounded";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*q.get(), i);
  EXPECT_TRUE(q.empty());
}

TEST(QueueTest, PutOnAFullQueueWithoutWaitingReturnsFalseAtOnce) {
  Queue<int> q(2);
  EXPECT_TRUE(q.put(1, 0));
  EXPECT_TRUE(q.put(2, Timeout::none()));
  EXPECT_TRUE(q.is_full());
  // Installed once the queue is full, so the count covers the refused puts alone.
  JumpingClock clock;
  EXPECT_FALSE(q.put(3, 0));
  EXPECT_FALSE(q.put(3, Timeout::none()));
  EXPECT_EQ(clock.readings(), 0);
  EXPECT_FALSE(q.put(3, 1.0));
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.unfinished_tasks(), 2u) << "refused items are not tasks";
}

TEST(QueueTest, PutManyStopsAtTheFirstItemWithoutSpaceAndKeepsThoseBefore) {
  struct Case {
    size_t maxsize;
    std::vector<int> items;
    // The number of items put, or nullopt if one found no space. With maxsize 2, items 1 and 2 go
    // in and 3 is refused: nullopt, with 2 queued.
    std::optional<size_t> answer;
    size_t queued;
  } cases[] = {
      {0, {1, 2, 3}, 3, 3},
      {3, {1, 2, 3}, 3, 3},
      {2, {1, 2, 3}, std::nullopt, 2},
      {2, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxsize);
    Queue<int> q(c.maxsize);
    EXPECT_EQ(q.put_many(c.items, 0), c.answer);
    EXPECT_EQ(q.size(), c.queued);
    if (c.queued > 0) {
      EXPECT_EQ(q.get(0), 1);
    }
  }
}

TEST(QueueTest, BlockedPutAndGetAreWokenByTheOtherSide) {
  Queue<int> q(1);
  q.put(1);
  std::thread producer([&] { EXPECT_TRUE(q.put(2)); });  // waits for space
  // Both interleavings pass: if the producer is late, this get() simply runs first and put(2)
  // finds room.
  EXPECT_EQ(q.get(), 1);
  EXPECT_EQ(q.get(), 2);
  producer.join();

  std::thread consumer([&] { EXPECT_EQ(q.get(), 7); });  // waits for an item
  q.put(7);
  consumer.join();
}

TEST(QueueTest, TaskDoneCountsDownAndRefusesOneTooMany) {
  Queue<int> q;
  q.put_many(std::vector<int>{1, 2});
  q.get();
  q.get();
  // The queue is empty by now, but taking an item doesn't finish its task: two are still open.
  EXPECT_FALSE(q.wait_tasks(0));
  q.task_done();
  q.task_done();
  EXPECT_TRUE(q.wait_tasks(0));
  EXPECT_TRUE(q.join());
  try {
    q.task_done();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "task_done() called too many times");
  }
}

TEST(QueueTest, WaitTasksReturnsWhenAWorkerHasDoneEverything) {
  Queue<int> q;
  int sum = 0;  // written by the worker before its last task_done()
  q.put_many(std::vector<int>{1, 2, 3, 4});
  std::thread worker([&] {
    for (int i = 0; i < 4; ++i) {
      sum += q.get();
      q.task_done();
    }
  });
  q.wait_tasks();
  // `sum` is a plain int, read before the worker is joined. That is sound only because
  // wait_tasks() returns after the last task_done().
  EXPECT_EQ(sum, 10);
  worker.join();
}

TEST(QueueTest, ManyProducersAndConsumersLoseNothing) {
  constexpr int kPerProducer = 500;
  // Eight places for 1500 items make both sides block often. Puts and gets match in number, so no
  // consumer is left waiting.
  Queue<int> q(8);
  std::vector<std::thread> threads;
  std::atomic<long> total{0};
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) q.put(i);
    });
  }
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        total += q.get();
        q.task_done();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each producer puts 1 to 500, which sums to 125250; three of them give 375750.
  EXPECT_EQ(total.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.wait_tasks(0));
}

}  // namespace
}  // namespace vesk::threads
