// Job mode with a stand-in for the backup run: the job found by name ignoring case, the end of
// the application after the run, and the exit status of each outcome (only a complete run is 0).
#include "boot/job_mode.h"

#include <gtest/gtest.h>

#include <thread>

#include "boot/plain_loop.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/log/level.h"

namespace boot {
namespace {

// A short autostop keeps the tests quick; the real delay is kAutostopDelay.
constexpr double kDelay = 0.2;

fsmap::BackupJobs jobs() {
  fsmap::BackupJobs jobs;
  jobs["id-1"].name = "Weekly";
  jobs["id-2"].name = "Nightly";
  jobs["id-2"].propagate_deletes = true;
  return jobs;
}

planning::TransferResult ended(planning::TransferOutcome outcome) {
  planning::TransferResult result;
  result.outcome = outcome;
  return result;
}

// Runs the loop the way the entry does, bounded in time.
struct Harness {
  std::shared_ptr<PlainLoop> loop = std::make_shared<PlainLoop>();
  double ran_for = 0;
  void run() {
    std::thread watchdog([loop = loop] {
      for (int i = 0; i < 2000 && !loop->exiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      loop->exit_main_loop();
    });
    double start = platform::Env::get().monotonic();
    loop->run();
    ran_for = platform::Env::get().monotonic() - start;
    watchdog.join();
  }
};

TEST(JobModeTest, RunsTheJobFoundIgnoringCaseAndEndsTheLoopAfterTheDelay) {
  // (Names are compared by fsmap::find_job; its own test is with the job records.)
  using planning::TransferOutcome;
  struct Case {
    TransferOutcome outcome;
    int status;
  };
  for (const Case& c :
       {Case{TransferOutcome::kSucceeded, 0}, Case{TransferOutcome::kFailed, 1},
        Case{TransferOutcome::kCancelled, 1}, Case{TransferOutcome::kIncomplete, 1}}) {
    SCOPED_TRACE(c.status);
    Harness harness;
    std::vector<std::string> started;
    std::thread worker;
    JobMode job_mode;
    // The run reports its end from a worker thread, as a transfer does.
    ASSERT_TRUE(job_mode.start(
        jobs(), "nightly",
        [&](const fsmap::JobRecord& job, RunDone done) {
          started.push_back(job.name);
          EXPECT_TRUE(job.propagate_deletes);
          worker = std::thread([done, outcome = c.outcome] {
            done(ended(outcome));
            done(ended(TransferOutcome::kSucceeded));  // only the first report counts
          });
        },
        harness.loop, kDelay));
    EXPECT_TRUE(started.empty()) << "the run starts inside the loop";
    harness.run();
    worker.join();
    EXPECT_EQ(started, (std::vector<std::string>{"Nightly"}));
    EXPECT_GE(harness.ran_for, kDelay);
    EXPECT_LT(harness.ran_for, 15.0) << "ended by the watchdog, not by the run";
    EXPECT_EQ(job_mode.exit_status(), c.status);
  }
}

// Records the delays of what is posted to it and runs each call at once.
class RecordingLoop : public vesk::async::ELoop {
 public:
  void call_later(double delay, std::function<void()> fn) override {
    delays.push_back(delay);
    fn();
  }
  void exit_main_loop() override { ++exits; }
  std::vector<double> delays;
  int exits = 0;
};

// Without a window there is nothing to read after the run: job mode ends at once, so that cron
// and scripts are not held up.
TEST(JobModeTest, WithoutADelayTheLoopEndsAtOnceAfterTheRun) {
  auto loop = std::make_shared<RecordingLoop>();
  JobMode job_mode;
  ASSERT_TRUE(job_mode.start(
      jobs(), "Nightly",
      [](const fsmap::JobRecord&, RunDone done) {
        done(ended(planning::TransferOutcome::kSucceeded));
      },
      loop, 0));
  EXPECT_EQ(loop->delays, (std::vector<double>{0, 0, 0})) << "the start, then the end posted twice";
  EXPECT_EQ(loop->exits, 1);
  EXPECT_EQ(job_mode.exit_status(), 0);
}

TEST(JobModeTest, AnUnknownJobIsLoggedAndNothingRuns) {
  testing_support::LogCapture capture("main");
  Harness harness;
  bool ran = false;
  JobMode job_mode;
  EXPECT_FALSE(job_mode.start(
      jobs(), "Monthly", [&](const fsmap::JobRecord&, RunDone) { ran = true; }, harness.loop,
      kDelay));
  EXPECT_FALSE(ran);
  EXPECT_EQ(job_mode.exit_status(), 1);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, vesk::log::ERROR);
  EXPECT_EQ(records[0].full_message, "Job named 'Monthly' was not found");
}

TEST(JobModeTest, WithoutARunnerJobModeFails) {
  Harness harness;
  JobMode job_mode;
  EXPECT_FALSE(job_mode.start(jobs(), "Nightly", nullptr, harness.loop, kDelay));
  EXPECT_EQ(job_mode.exit_status(), 1);
}

TEST(JobModeTest, ARunnerThatRaisesFailsTheRunAndEndsTheLoopAtOnce) {
  std::vector<std::string> handled;
  auto previous = vesk::excepthook::set_handler(
      [&](std::exception_ptr error) { handled.push_back(vesk::describe_error(error).text); });
  Harness harness;
  JobMode job_mode;
  ASSERT_TRUE(job_mode.start(
      jobs(), "Nightly",
      [](const fsmap::JobRecord&, RunDone) { throw vesk::ValueError("duplicate rule target"); },
      harness.loop, 30.0));
  harness.run();
  vesk::excepthook::set_handler(previous);
  EXPECT_EQ(handled, (std::vector<std::string>{"duplicate rule target"}));
  EXPECT_EQ(job_mode.exit_status(), 1);
  EXPECT_LT(harness.ran_for, 15.0);
}

// The end of each run is told once with the id of the job that ran, a run whose start failed as
// failed; an error of the callback changes neither the run's status nor the end of the loop.
TEST(JobModeTest, TheEndOfTheRunIsToldWithTheJobId) {
  using planning::TransferOutcome;
  struct Told {
    std::string id;
    TransferOutcome outcome;
  };
  const struct {
    const char* name;
    bool raises;
    bool callback_raises;
    std::vector<TransferOutcome> reports;
    TransferOutcome told;
    int status;
  } cases[] = {
      {"nightly",
       false,
       false,
       {TransferOutcome::kIncomplete, TransferOutcome::kSucceeded},
       TransferOutcome::kIncomplete,
       1},
      {"WEEKLY", false, true, {TransferOutcome::kSucceeded}, TransferOutcome::kSucceeded, 0},
      {"Weekly", true, false, {}, TransferOutcome::kFailed, 1},
  };
  auto previous = vesk::excepthook::set_handler([](std::exception_ptr) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    std::vector<Told> told;
    JobMode job_mode;
    job_mode.on_run_end([&](const std::string& id, const planning::TransferResult& result) {
      told.push_back({id, result.outcome});
      if (c.callback_raises) throw vesk::IOError("disk full");
    });
    ASSERT_TRUE(job_mode.start(
        jobs(), c.name,
        [&](const fsmap::JobRecord&, RunDone done) {
          if (c.raises) throw vesk::ValueError("duplicate rule target");
          for (TransferOutcome outcome : c.reports) done(ended(outcome));
        },
        harness.loop, 0));
    harness.run();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, std::string(c.name) == "nightly" ? "id-2" : "id-1");
    EXPECT_EQ(told[0].outcome, c.told);
    EXPECT_EQ(job_mode.exit_status(), c.status);
  }
  vesk::excepthook::set_handler(previous);
}

}  // namespace
}  // namespace boot
