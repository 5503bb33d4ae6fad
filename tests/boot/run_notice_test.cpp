/*
 * Hands made-up transfer results to run_notice and checks the notice that comes back: none after a
 * success, otherwise a summary naming the job and a body ending with the log's path. A table
 * covers the results described by outcome, skip count and status. Held-back deletions and a run
 * that has only an error follow separately, as they fill other fields of the result.
 */
#include "boot/run_notice.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"

namespace {

using planning::TransferOutcome;

TEST(RunNoticeTest, OnlyARunThatDidNotGoWellIsNotified) {
  const struct {
    TransferOutcome outcome;
    std::int64_t skipped;
    const char* status;
    const char* summary;  // null: no notice
    // Of the outcomes in the table, only a failure is expected to be critical; a cancelled or
    // incomplete run is not.
    bool critical;
  } cases[] = {
      {TransferOutcome::kSucceeded, 0, "Finished successfully", nullptr, false},
      {TransferOutcome::kFailed, 0, "No bucket is set", "Backup job 'Docs\\n' failed", true},
      {TransferOutcome::kCancelled, 0, "Uploading a.txt", "Backup job 'Docs\\n' was cancelled",
       false},
      {TransferOutcome::kIncomplete, 1, "Finished, 1 item skipped",
       "Backup job 'Docs\\n' skipped 1 item", false},
      {TransferOutcome::kIncomplete, 3, "Finished, 3 items skipped",
       "Backup job 'Docs\\n' skipped 3 items", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    planning::TransferResult result;
    result.outcome = c.outcome;
    result.skipped = c.skipped;
    result.status = c.status;
    // The job name ends in a real newline, while the table expects a backslash and an "n": the
    // summary shows the name escaped and stays on one line.
    std::optional<platform::Notification> notice =
        boot::run_notice("Docs\n", result, "/home/u/.config/Brenvik/logs/2026-12/x.txt");
    if (!c.summary) {
      EXPECT_FALSE(notice);
      continue;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->summary, c.summary);
    EXPECT_EQ(notice->body,
              std::string(c.status) + "\nLog: /home/u/.config/Brenvik/logs/2026-12/x.txt");
    EXPECT_EQ(notice->critical, c.critical);
  }
  // Held-back deletions: said in the summary, their note in the body.
  planning::TransferResult held;
  // The same outcome as the skipped rows, but with held_back set and no skip count given: the
  // summary then speaks of deletions, not of items.
  held.outcome = TransferOutcome::kIncomplete;
  held.status = "Finished, deletions held back";
  held.held_back = "Deletions held back: the run would delete 3 of 4 stored files (75%), ...";
  std::optional<platform::Notification> notice = boot::run_notice("Docs", held, "/l");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, "Backup job 'Docs' held back deletions");
  EXPECT_EQ(notice->body, "Finished, deletions held back\n" + held.held_back + "\nLog: /l");
  EXPECT_FALSE(notice->critical);

  // A run that never started: its error instead of a status.
  planning::TransferResult failed;
  failed.outcome = TransferOutcome::kFailed;
  failed.error = std::make_exception_ptr(vesk::ValueError("No bucket is set"));
  EXPECT_EQ(boot::run_notice("Docs", failed, "/l")->body, "No bucket is set\nLog: /l");
}

}  // namespace
