// Files that can't be read, and what job mode learns about a run's end: the outcome for the exit
// status, with the skipped files and why.
#include "backup_logic/job_run.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"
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
  ASSERT_EQ(first.result.outcome, TransferOutcome::kIncomplete) << first.result.status;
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
  ASSERT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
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

// Names that are not UTF-8 are legal on the disk, but keys and settings are UTF-8 text: such a
// file or folder is skipped (shown escaped), and the rest of the run goes on.
// Names that are not UTF-8, or hold a control character, are legal on the disk; but keys and
// settings are UTF-8 text, and listings come back as XML, which can't carry control characters (a
// key holding 0x01 breaks every listing of its folder, one holding a line feed is left out). Such
// a file or folder is skipped, shown escaped, and the rest of the run goes on.
TEST_F(JobRunTest, NamesThatCantBeStoredAndListedAreSkippedAndTheRestIsBackedUp) {
  make_local({"src/good.txt", "src/caf\xe9.txt", "src/bad\xff/inner.txt", "src/sub/ok.txt",
              "src/bell\x07.txt", "src/line\nfeed.txt", "src/del\x7f/x.txt", "src/esc\x1b[2J"});
  RunReport report = run(job());
  EXPECT_EQ(report.result.outcome, TransferOutcome::kIncomplete) << report.result.status;
  EXPECT_EQ(report.skipped, 6);
  EXPECT_EQ(stored_keys(), (std::set<std::string>{"PC1/src/good.txt", "PC1/src/sub/ok.txt"}));
  std::map<std::string, std::string> shown;
  for (const planning::Skip& skip : report.result.skips) shown[skip.path] = skip.reason;
  const std::string utf8 = "the name is not valid UTF-8";
  const std::string control = "the name holds a control character";
  EXPECT_EQ(shown, (std::map<std::string, std::string>{
                       {local("src/bad\\xff/"), utf8},
                       {local("src/caf\\xe9.txt"), utf8},
                       {local("src/bell\\x07.txt"), control},
                       {local("src/line\\nfeed.txt"), control},
                       {local("src/del\\x7f/"), control},
                       {local("src/esc\\x1b[2J"), control},
                   }));
  EXPECT_TRUE(report.logged("Skipping " + local("src/line\\nfeed.txt") + ": " + control));
}

class JobRunnerTest : public BackupTest {
 protected:
  // Runs `job` the way job mode does and answers the result it reported.
  planning::TransferResult run_as_job_mode(const fsmap::JobRecord& job) {
    vesk::threads::Flag reported;
    planning::TransferResult result;
    auto transfer = start_job_run(job, target(), std::make_shared<QuietFrontEnd>(),
                                  [&](const planning::TransferResult& r) {
                                    result = r;
                                    reported.set();
                                  });
    if (!reported.wait(kWait)) throw std::runtime_error("the run never reported its end");
    transfer->join(kWait);
    return result;
  }
};

TEST_F(JobRunnerTest, OutcomeTellsGoodRunsFromFailedAndPartialOnes) {
  make_local({"src/a.txt"});
  EXPECT_EQ(run_as_job_mode(job()).outcome, TransferOutcome::kSucceeded);

  make_local({"src/b.txt"});
  env_.refuse(local("src/b.txt"));
  planning::TransferResult partial = run_as_job_mode(job());
  EXPECT_EQ(partial.outcome, TransferOutcome::kIncomplete) << "a run that skipped a file";
  EXPECT_FALSE(partial.complete());
  EXPECT_EQ(partial.status, "Finished, 1 item skipped");
  EXPECT_EQ(partial.skipped, 1);
  ASSERT_EQ(partial.skips.size(), 1u);
  EXPECT_EQ(partial.skips[0].path, "/PC1/src/b.txt");
  env_.refuse(local("src/b.txt"), false);
  EXPECT_TRUE(run_as_job_mode(job()).complete());

  fsmap::JobRecord conflicting = job();
  make_local({"src/B/x.txt"});
  conflicting.include_folders.push_back(rule("other/", "/PC1/src/B"));
  EXPECT_EQ(run_as_job_mode(conflicting).outcome, TransferOutcome::kFailed);

  EXPECT_THROW(start_job_run(job(), {}, std::make_shared<QuietFrontEnd>(),
                             [](const planning::TransferResult&) {}),
               vesk::ValueError);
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
  planning::TransferResult result;
  auto transfer = start_job_run(job(), target(), front_end, [&](const planning::TransferResult& r) {
    result = r;
    reported.set();
  });
  ASSERT_TRUE(reported.wait(kWait));
  ASSERT_TRUE(transfer->join(kWait));
  env_.on_open = nullptr;
  EXPECT_EQ(result.outcome, TransferOutcome::kCancelled) << result.status;
  EXPECT_FALSE(result.complete());
}

}  // namespace
}  // namespace backup_logic::testing
