// Files that can't be read, and what job mode learns about a run's end: the outcome for the exit
// status, and the end of the application's loop after a scheduled run.
#include "backup_logic/job_run.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "vesk/async/eloop.h"
#include "vesk/threads/locks.h"

namespace backup_logic::testing {
namespace {

using planning::TransferOutcome;
using Lines = std::vector<std::string>;
using JobRunTest = BackupTest;

// Root is not stopped by file permissions, so "no read permission" comes through the platform
// seam: opening the file fails with EACCES, as it would for a user without the right.
TEST_F(JobRunTest, UnreadableFilesAreSkippedWithAWarningAndTriedAgainNextRun) {
  make_local({"src/a.txt", "src/locked.txt", "src/z.txt"});
  write_local("src/same-size.txt", "version 1");
  env_.refuse(local("src/locked.txt"));

  RunReport first = run(job());
  ASSERT_EQ(first.result.outcome, TransferOutcome::kSucceeded) << first.result.status;
  ASSERT_EQ(first.planning_log.size(), 1u);
  EXPECT_TRUE(first.planning_log[0].starts_with("Skipped /PC1/src/locked.txt: "))
      << first.planning_log[0];
  EXPECT_EQ(first.skipped, 1);
  EXPECT_EQ(stored_keys(),
            (std::set<std::string>{"PC1/src/a.txt", "PC1/src/same-size.txt", "PC1/src/z.txt"}));
  EXPECT_FALSE(record("/PC1/src/locked.txt"));

  // Now the content check of a changed file can't read it.
  env_.refuse(local("src/locked.txt"), false);
  write_local("src/same-size.txt", "version 2");
  env_.refuse(local("src/same-size.txt"));
  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, TransferOutcome::kSucceeded) << second.result.status;
  EXPECT_EQ(second.copies(), Lines{"new /PC1/src/locked.txt"});
  EXPECT_EQ(second.skipped, 1);
  EXPECT_EQ(second.planning_log, Lines{});
  ASSERT_FALSE(second.plan_log.empty());
  EXPECT_NE(second.plan_log.back().find(local("src/same-size.txt")), std::string::npos)
      << "logged at error level with the error's text: " << second.plan_log.back();

  env_.refuse(local("src/same-size.txt"), false);
  RunReport third = run(job());
  EXPECT_EQ(third.copies(), Lines{"changed content /PC1/src/same-size.txt"});
  EXPECT_EQ(third.skipped, 0);
  EXPECT_EQ(stored_content("/PC1/src/same-size.txt"), "version 2");
}

enum class Outcome { kSucceeded, kFailed, kCancelled };

// Asked for cancel from the first poll on; counts the polls.
class CancellingFrontEnd : public planning::TransferFrontEnd {
 public:
  void start(const std::string&) override {}
  void update(const planning::ProgressSnapshot&) override {}
  void finish(const planning::TransferResult&, const planning::ProgressSnapshot&) override {}
  bool cancel_requested() override {
    polls.fetch_add(1);
    return true;
  }
  std::atomic<int> polls{0};
};

class JobRunnerTest : public BackupTest {
 protected:
  // Runs `job` through the runner job mode gets and answers the outcome it reported.
  Outcome run_as_job_mode(const fsmap::JobRecord& job) {
    vesk::threads::Flag reported;
    std::atomic<Outcome> outcome{Outcome::kSucceeded};
    auto runner = job_runner<Outcome>([this] { return target(); });
    runner(job, [&](Outcome o) {
      outcome.store(o);
      reported.set();
    });
    if (!reported.wait(kWait)) throw std::runtime_error("the run never reported its end");
    return outcome.load();
  }
};

TEST_F(JobRunnerTest, OutcomeTellsGoodRunsFromFailedAndPartialOnes) {
  make_local({"src/a.txt"});
  EXPECT_EQ(run_as_job_mode(job()), Outcome::kSucceeded);

  make_local({"src/b.txt"});
  env_.refuse(local("src/b.txt"));
  EXPECT_EQ(run_as_job_mode(job()), Outcome::kFailed) << "a run that skipped a file";
  env_.refuse(local("src/b.txt"), false);
  EXPECT_EQ(run_as_job_mode(job()), Outcome::kSucceeded);

  fsmap::JobRecord conflicting = job();
  make_local({"src/B/x.txt"});
  conflicting.include_folders.push_back(rule("other/", "/PC1/src/B"));
  EXPECT_EQ(run_as_job_mode(conflicting), Outcome::kFailed);

  EXPECT_THROW(start_job_run(job(), nullptr, [](const JobRunResult&) {}), vesk::ValueError);
}

TEST_F(JobRunnerTest, CancelledRunIsReportedAsCancelled) {
  make_local({"src/a.txt", "src/b.txt"});
  auto front_end = std::make_shared<CancellingFrontEnd>();
  // The first upload waits until a poll has surely passed the cancel on.
  env_.on_open = [&](const std::string& path) {
    if (!path.starts_with(local("src/"))) return;
    for (int i = 0; i < 3000 && front_end->polls.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  vesk::threads::Flag reported;
  JobRunResult result;
  auto transfer = start_job_run(
      job(), target(),
      [&](const JobRunResult& r) {
        result = r;
        reported.set();
      },
      front_end);
  ASSERT_TRUE(reported.wait(kWait));
  ASSERT_TRUE(transfer->join(kWait));
  env_.on_open = nullptr;
  EXPECT_TRUE(result.cancelled()) << result.transfer.status;
  EXPECT_FALSE(result.good());
}

// Records what is posted to it; the test runs the posted calls.
class FakeLoop : public vesk::async::ELoop {
 public:
  void call_later(double delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(delay, std::move(fn));
  }
  void exit_main_loop() override { exits.fetch_add(1); }

  // Runs the oldest posted call; answers its delay.
  double run_next() {
    std::pair<double, std::function<void()>> call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) throw std::runtime_error("nothing was posted");
      call = std::move(calls_.front());
      calls_.erase(calls_.begin());
    }
    call.second();
    return call.first;
  }
  std::atomic<int> exits{0};

 private:
  std::mutex mutex_;
  std::vector<std::pair<double, std::function<void()>>> calls_;
};

TEST_F(JobRunTest, ScheduledRunEndsTheLoopFiveSecondsAfterTheTransfer) {
  auto loop = vesk::async::ELoop::activate_in<FakeLoop>(*scope_.state());
  make_local({"src/a.txt"});
  fsmap::JobRecord failing = job();
  failing.include_folders.push_back(rule("other/", "/PC1/src/a.txt"));  // fails while planning

  for (const fsmap::JobRecord& j : {job(), failing}) {
    auto action = RunBackupAction::create(j, target());
    action->set_autostop(true);
    ASSERT_TRUE(action->run(std::make_shared<QuietFrontEnd>())->join(kWait));
    EXPECT_EQ(loop->exits.load(), 0);
    EXPECT_EQ(loop->run_next(), 0) << "posted from the worker without delay";
    EXPECT_EQ(loop->run_next(), kAutostopDelay) << "then delayed on the loop's thread";
    EXPECT_EQ(loop->exits.exchange(0), 1);
  }
}

}  // namespace
}  // namespace backup_logic::testing
