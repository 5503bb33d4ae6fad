/*
 * Checks the time estimate, the display texts and the final state of a PlanProcess against a clock
 * that moves only when a test sets it. A process goes through enter, then changes to its counters,
 * then leave; upd_progress takes a snapshot at any point, even before enter. Because no real time
 * passes, elapsed and estimated times can be compared with exact figures.
 */
#include "planning/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/env.h"
#include "vesk/errors.h"

namespace planning {
namespace {

// A monotonic clock that stays where the test puts it.
class FixedClock : public platform::EnvWrapper {
 public:
  FixedClock() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  double monotonic() override { return now.load(); }
  std::atomic<double> now{1000};

 private:
  // Declared after `now`, so the clock goes live only once `now` has its value, and is withdrawn
  // before `now` is destroyed.
  platform::ScopedEnv scoped_;
};

class PlanProcessTest : public ::testing::Test {
 protected:
  // Must stay ahead of process_, so that the process is built and destroyed while the fixed clock
  // is in place.
  FixedClock clock_;
  PlanProcess process_;
};

// One look at the progress: the clock, what is done by then, and what the display shows.
struct Step {
  // Seconds since enter, not since the previous step.
  double elapsed;
  std::int64_t bytes_done;
  const char* text;
  // The accepted estimate of the whole duration in seconds, not of the time left; -1000 until
  // there is one.
  double estimated;
};

struct EstimateCase {
  const char* name;
  std::int64_t bytes_total;
  int actions_queued;
  int actions_done;
  std::vector<Step> steps;
};

TEST_F(PlanProcessTest, EstimatesTheTimeLeft) {
  // The estimate is elapsed * total / done: 10 s for 50 of 100 bytes gives 20 s, so 10 s are left.
  // In the last three cases 20 s is already accepted. New values of 25 and 30 differ by at most 10
  // and are dropped, leaving 20 - 15 = 5 s. A value of 33.3 replaces it, and the 13.3 s left are
  // shown as 14.
  const EstimateCase cases[] = {
      {"first three seconds", 100, 0, 0, {{2.9, 50, "Calculating...", -1000}}},
      {"nothing done yet", 100, 0, 0, {{60, 0, "Calculating...", -1000}}},
      {"half done in 10 s", 100, 0, 0, {{10, 50, "About 10 seconds", 20}}},
      {"2 s left or less", 100, 0, 0, {{10, 90, "Almost done", 10 * 100 / 90.0}}},
      {"exactly 2 s left", 100, 0, 0, {{8, 80, "Almost done", 10}}},
      {"2.5 s left rounds up", 1000, 0, 0, {{7.5, 750, "About 3 seconds", 10}}},
      {"an hour and more", 100, 0, 0, {{60, 1, "About 1 hour 35 minutes", 6000}}},
      // 4 actions weigh 40960 bytes: one done of four after 10 s leaves 30 s.
      {"actions weigh 10240 bytes", 0, 4, 1, {{10, 0, "About 30 seconds", 40}}},
      {"close new estimate keeps the accepted one",
       100,
       0,
       0,
       {{10, 50, "About 10 seconds", 20}, {15, 60, "About 5 seconds", 20}}},
      {"a difference of exactly 10 s keeps it",
       100,
       0,
       0,
       {{10, 50, "About 10 seconds", 20}, {15, 50, "About 5 seconds", 20}}},
      {"a far new estimate replaces it",
       100,
       0,
       0,
       {{10, 50, "About 10 seconds", 20}, {20, 60, "About 14 seconds", 20 * 100 / 60.0}}},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The accepted estimate carries over from step to step inside a process, so each case starts
    // with a new one.
    PlanProcess process;
    clock_.now = 1000;
    process.enter();
    auto file = process.add_item(c.bytes_total);
    process.itotal().inc(c.actions_queued);
    process.idone().inc(c.actions_done);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.elapsed);
      clock_.now = 1000 + step.elapsed;
      file->set_done(step.bytes_done);
      // This call also updates the accepted estimate, so it has to come before estimated() is
      // read.
      ProgressSnapshot snap = process.upd_progress();
      EXPECT_EQ(snap.remaining_text, step.text);
      EXPECT_DOUBLE_EQ(process.estimated(), step.estimated);
    }
  }
}

TEST_F(PlanProcessTest, SnapshotBeforeStartAndAfterTheEnd) {
  auto file = process_.add_item(2048);
  process_.itotal().inc(3);
  ProgressSnapshot before = process_.upd_progress();
  EXPECT_FALSE(before.started);
  EXPECT_EQ(before.remaining_text, "");
  EXPECT_EQ(before.status, "Planning backup actions...");
  // Three actions and 2048 bytes are left.
  EXPECT_EQ(items_text(before), "3 (2 KB)");

  process_.enter();
  file->set_done(2048);
  process_.idone().inc(3);
  // The process leaves 65 s after it entered; the 100 s added afterwards must not count.
  clock_.now = clock_.now + 65;
  process_.leave(nullptr);
  clock_.now = clock_.now + 100;  // the elapsed time stops at the finish
  ProgressSnapshot after = process_.upd_progress();
  EXPECT_TRUE(after.finished);
  EXPECT_EQ(after.remaining_text, "Done");
  EXPECT_EQ(after.elapsed, 65);
  EXPECT_EQ(items_text(after), "-");
}

TEST_F(PlanProcessTest, GrowingFileNeverShowsNegativeBytesLeft) {
  auto file = process_.add_item(100);
  process_.itotal().inc();
  file->inc_done(150);  // the file grew while it was copied
  ProgressSnapshot snap = process_.upd_progress();
  // 100 - 150 would be -50. The value stops at 0, and the text then drops the size in brackets and
  // shows just the one action.
  EXPECT_EQ(snap.bytes_remaining, 0);
  EXPECT_EQ(items_text(snap), "1");
}

TEST_F(PlanProcessTest, LeavingSetsTheOutcomeBeforeOnDoneRuns) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool cancelled_before;
    const char* status;
    bool cancelled;
    const char* time_text;
  };
  // A cancel keeps the last status, whether it came from cancel() or as a ProcessCancelled handed
  // to leave. Another error puts its message in the status, yet the time text still reads "Done".
  const Case cases[] = {
      {"no error", nullptr, false, "Finished successfully", false, "Done"},
      {"cancelled by the user", nullptr, true, "Copy /a", true, "Cancelled"},
      {"cancel unwound the worker", std::make_exception_ptr(vesk::ProcessCancelled("stop")), false,
       "Copy /a", true, "Cancelled"},
      {"an error", std::make_exception_ptr(vesk::ValueError("Rule conflict")), false,
       "Rule conflict", false, "Done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanProcess process;
    std::vector<std::string> seen_by_on_done;
    process.set_on_done([&] { seen_by_on_done.push_back(process.status()); });
    process.enter();
    process.set_status("Copy /a");
    if (c.cancelled_before) process.cancel();
    process.leave(c.error);
    EXPECT_EQ(process.status(), c.status);
    EXPECT_EQ(process.cancelled(), c.cancelled);
    // One entry means the callback ran once, and its text shows that the final status was already
    // set by then.
    EXPECT_EQ(seen_by_on_done, (std::vector<std::string>{c.status}));
    EXPECT_EQ(process.upd_progress().remaining_text, c.time_text);
  }
}

// Once cancelled, the default call throws, while passing false returns the flag instead.
TEST_F(PlanProcessTest, CheckIfCancelled) {
  EXPECT_FALSE(process_.check_if_cancelled());
  process_.cancel();
  EXPECT_THROW(process_.check_if_cancelled(), vesk::ProcessCancelled);
  EXPECT_TRUE(process_.check_if_cancelled(false));
}

}  // namespace
}  // namespace planning
