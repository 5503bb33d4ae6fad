// Job mode with a stand-in for the backup run: the job found by name ignoring case, the end of
// the application after the run, and the exit status of each outcome.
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

TEST(FindJobTest, NamesCompareIgnoringCase) {
  EXPECT_EQ(find_job(jobs(), "nightly")->name, "Nightly");
  EXPECT_EQ(find_job(jobs(), "NIGHTLY")->name, "Nightly");
  EXPECT_EQ(find_job(jobs(), "Weekly")->name, "Weekly");
  EXPECT_FALSE(find_job(jobs(), "Night").has_value());
  EXPECT_FALSE(find_job(jobs(), "").has_value());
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
  struct Case {
    RunOutcome outcome;
    int status;
  };
  for (const Case& c : {Case{RunOutcome::kSucceeded, 0}, Case{RunOutcome::kFailed, 1},
                        Case{RunOutcome::kCancelled, 1}}) {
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
            done(outcome);
            done(RunOutcome::kSucceeded);  // only the first report counts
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

}  // namespace
}  // namespace boot
