/*
 * Exercises counters that remember the value of their last read, so that a read yields both the
 * new value and the old one and leaves the counter clean. A sum follows its members: a changed
 * member makes the sum dirty, and reading the sum collects what changed since. The tests keep to
 * the order change, dirty, read, clean, and also cover members that join late, outlive the sum or
 * are written from another thread.
 */
#include "vesk/dirty/dirty.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vesk/dirty/progress.h"

namespace vesk::dirty {
namespace {

using Change = std::pair<std::int64_t, std::int64_t>;

TEST(DirtyValueTest, ReadReportsEachChangeOnceAndCleans) {
  DirtyValue<double> value(1.5);
  // The pair is the present value and the value at the previous read. A starting value counts as
  // already read, so a fresh object reports 1.5 twice; the two sets below then merge into one
  // change from 1.5 to 3.5.
  EXPECT_EQ(value.read_change(), (std::pair<double, double>{1.5, 1.5}));
  value.set(2.5);
  value.set(3.5);
  EXPECT_TRUE(value.dirty());
  EXPECT_EQ(value.read_change(), (std::pair<double, double>{3.5, 1.5}));
  EXPECT_FALSE(value.dirty());
  EXPECT_EQ(value.read_change(), (std::pair<double, double>{3.5, 3.5}));
  EXPECT_EQ(value.prev_val(), 3.5);
}

TEST(DirtyValueTest, CallbackRunsOnlyWhenACleanCounterChanges) {
  DirtyInt counter;
  std::vector<std::int64_t> seen;
  counter.set_callback([&](DirtyValue<std::int64_t>& c) { seen.push_back(c.val()); });
  counter.inc();
  counter.inc(4);
  counter.set(7);
  // Only the step from clean to dirty calls back: the first inc() reports 1, while 5 and 7 find
  // the counter dirty already. The read below cleans it, so inc(-2) reports 5.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(counter.read(), 7);
  counter.inc(-2);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 5}));
}

TEST(DirtyValueTest, ValPeeksWithoutTakingTheChange) {
  DirtyInt counter(10);
  counter.inc(5);
  EXPECT_EQ(counter.val(), 15);
  EXPECT_TRUE(counter.dirty());
  EXPECT_EQ(counter.read_diff(), 5);
  counter.set(12);
  EXPECT_EQ(counter.read_diff(), -3);
  EXPECT_EQ(counter.read_diff(), 0);
}

TEST(DirtySumTest, FollowsItsMembersThroughReads) {
  DirtySum sum;
  auto a = sum.add_item(std::make_shared<DirtyInt>(100));  // counted at once
  auto b = sum.add_item();
  EXPECT_EQ(sum.read_change(), (Change{100, 0}));

  a->inc(5);
  b->set(30);
  EXPECT_TRUE(sum.dirty());
  EXPECT_EQ(sum.read_change(), (Change{135, 100}));
  EXPECT_EQ(sum.read_change(), (Change{135, 135}));

  a->set(0);  // a retried download starts over
  EXPECT_EQ(sum.read(), 30);
}

TEST(DirtySumTest, MemberChangedBeforeJoiningCountsItsWholeValue) {
  auto member = std::make_shared<DirtyInt>(40);
  member->inc(2);  // dirty: 42 now, 40 at its last read
  DirtySum sum;
  sum.add_item(member);
  // The sum counts this member from zero; taking over only its unread change would give 2 instead
  // of 42.
  EXPECT_EQ(sum.read(), 42);
  member->inc(8);
  EXPECT_EQ(sum.read(), 50);
}

TEST(DirtySumTest, MemberDroppedByItsOwnerStillCounts) {
  DirtySum sum;
  {
    auto member = sum.add_item();
    member->inc(64);
  }
  EXPECT_EQ(sum.read(), 64);
}

TEST(DirtySumTest, MemberOutlivingItsSumChangesNothing) {
  auto member = std::make_shared<DirtyInt>();
  {
    DirtySum sum;
    sum.add_item(member);
  }
  member->inc(3);  // the sum's callback must not reach the destroyed sum
  EXPECT_EQ(member->read(), 3);
}

TEST(DirtySumTest, SumsOfSumsAddUp) {
  DirtySum outer;
  auto inner = std::make_shared<DirtySum>();
  outer.add_item(inner);
  auto leaf = inner->add_item();
  leaf->inc(9);
  // Reading the outer sum reads the changed inner sum, which folds in its leaf.
  EXPECT_EQ(outer.read(), 9);
}

TEST(DirtySumTest, ConcurrentWritesAndReadsLoseNothing) {
  DirtySum sum;
  std::vector<std::shared_ptr<DirtyInt>> members;
  for (int i = 0; i < 4; ++i) members.push_back(sum.add_item());
  constexpr int kIncrements = 5000;
  std::thread writer([&] {
    // Spreads the writes over the four members in turn. Each adds 3, so 15000 must be there in the
    // end, and as no write is negative the reader may demand a sum that does not fall.
    for (int i = 0; i < kIncrements; ++i) members[i % members.size()]->inc(3);
  });
  std::int64_t last = 0;
  for (int i = 0; i < 2000; ++i) {
    std::int64_t now = sum.read();
    ASSERT_GE(now, last);  // a reader never sees the sum go back
    last = now;
  }
  writer.join();
  EXPECT_EQ(sum.read(), 3 * kIncrements);
}

TEST(DirtyProgressTest, AsASinkItFeedsTheSumsWithoutDisturbingThem) {
  DirtySum done_sum, total_sum;
  DirtyProgress progress(1000);
  done_sum.add_item(progress.done_counter());
  total_sum.add_item(progress.total_counter());
  ProgressSink& sink = progress;

  sink.inc_done(300);
  // A store reading the value back (to reset it on a retry) must not take the sum's change.
  EXPECT_EQ(sink.done(), 300);
  sink.set_done(sink.done() + 200);
  sink.set_total(1200);
  EXPECT_EQ(done_sum.read(), 500);
  EXPECT_EQ(total_sum.read(), 1200);

  // Brings the done count from 500 up to the total of 1200, which the sum sees as a further
  // change.
  progress.complete();
  EXPECT_EQ(done_sum.read(), 1200);
}

}  // namespace
}  // namespace vesk::dirty
