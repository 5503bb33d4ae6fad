/*
 * Drives a TerminalFrontEnd through start, update and finish and compares what it writes to
 * standard error. A fake environment captures that output and controls the clock, the terminal
 * check and the COLUMNS variable, so both layouts can be tested without a real terminal: plain
 * lines for a log, or a status redrawn in place. Because take empties the buffer, an expectation
 * covers just what was written since the previous take. The last test lets run_transfer drive the
 * front end instead.
 */
#include "cli/terminal_front_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/env.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"

namespace cli {
namespace {

using namespace planning;

// Standard error captured, a terminal or not as the test says, a clock that stays put.
class TerminalEnv : public platform::EnvWrapper {
 public:
  // platform::Env::get() is evaluated before scoped_ is built, so the wrapper forwards to the
  // environment that was current until then and not to itself.
  TerminalEnv() : EnvWrapper(platform::Env::get()), scoped_(*this) {}

  bool isatty(int fd) override { return fd == 2 ? tty.load() : target().isatty(fd); }
  double monotonic() override { return now.load(); }
  // With columns unset the caller gets std::nullopt even if the real COLUMNS is set, so the width
  // of the developer's terminal can't change a result.
  std::optional<std::string> getenv(const std::string& name) override {
    if (name == "COLUMNS") return columns;
    return target().getenv(name);
  }
  void write_fd(int fd, std::string_view data) override {
    if (fd != 2) return target().write_fd(fd, data);
    std::lock_guard lock(mutex_);
    written_ += data;
  }
  // What was written since the last call.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(written_, {});
  }

  std::atomic<bool> tty{false};
  std::atomic<double> now{500};
  std::optional<std::string> columns;  // set before the front end starts

 private:
  std::mutex mutex_;
  std::string written_;
  // Declared last so that the buffer and its mutex exist before scoped_ receives this object, and
  // are still there when scoped_ is destroyed, which happens first.
  platform::ScopedEnv scoped_;
};

ProgressSnapshot snapshot(std::string status, std::int64_t items = 0, std::int64_t bytes = 0,
                          std::string time = {}) {
  ProgressSnapshot snap;
  snap.status = std::move(status);
  snap.items_remaining = items;
  snap.bytes_remaining = bytes;
  snap.remaining_text = std::move(time);
  return snap;
}

TransferResult result_of(TransferOutcome outcome, std::string status) {
  TransferResult result;
  result.outcome = outcome;
  result.status = std::move(status);
  return result;
}

class TerminalFrontEndTest : public ::testing::Test {
 protected:
  // Must stay ahead of front_end_: members are built in order and destroyed in reverse, so the
  // front end lives entirely within the fake environment's lifetime.
  TerminalEnv env_;
  TerminalFrontEnd front_end_;
};

TEST_F(TerminalFrontEndTest, WithoutATerminalWritesStatusLinesAndASummary) {
  front_end_.start("Backup job: Docs");
  EXPECT_EQ(env_.take(), "Backup job: Docs\n");
  // The repeated status is written once. "Copy /a" follows at the same clock reading, so plain
  // lines are not held to the redraw interval used on a terminal.
  front_end_.update(snapshot("Planning backup actions..."));
  front_end_.update(snapshot("Planning backup actions..."));
  front_end_.update(snapshot("Copy /a"));
  EXPECT_EQ(env_.take(), "Planning backup actions...\nCopy /a\n");

  ProgressSnapshot last = snapshot(kStatusSucceeded);
  last.items_done = 3;
  // Fractions of a second are cut, not rounded: 65.7 is 1 minute and 5.7 seconds, shown as 5.
  last.elapsed = 65.7;
  front_end_.finish(result_of(TransferOutcome::kSucceeded, kStatusSucceeded), last);
  EXPECT_EQ(env_.take(),
            "Backup job: Docs: Finished successfully (3 actions in 1 minute 5 seconds)\n");
}

TEST_F(TerminalFrontEndTest, AnInterruptBecomesACancelOnlyWhileTheTransferRuns) {
  front_end_.start("Restore");
  env_.take();
  EXPECT_FALSE(front_end_.cancel_requested());
  ASSERT_EQ(raise(SIGINT), 0);  // would end the test process without the front end's handler
  // raise returns after the handler has run, so the request is visible at once. Asking twice gives
  // true both times but a single notice.
  EXPECT_TRUE(front_end_.cancel_requested());
  EXPECT_TRUE(front_end_.cancel_requested());
  EXPECT_EQ(env_.take(),
            "Interrupted: cancelling after the current item (interrupt again to stop at once)\n");
  front_end_.finish(result_of(TransferOutcome::kCancelled, kTextCancelled),
                    snapshot(kTextCancelled));
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the previous handler is back after the transfer";
}

TEST_F(TerminalFrontEndTest, SummaryNamesTheOutcome) {
  struct Case {
    TransferOutcome outcome;
    const char* status;
    const char* summary;
  };
  // A cancelled run shows "Cancelled" in place of its last status, "Copy /a", while a failed one
  // keeps the status as the reason after "Failed: ". One action is written in the singular.
  const Case cases[] = {
      {TransferOutcome::kSucceeded, "Finished successfully",
       "Job: Finished successfully (1 action in 0 seconds)\n"},
      {TransferOutcome::kIncomplete, "Finished, 2 items skipped",
       "Job: Finished, 2 items skipped (1 action in 0 seconds)\n"},
      {TransferOutcome::kCancelled, "Copy /a", "Job: Cancelled (1 action in 0 seconds)\n"},
      {TransferOutcome::kFailed, "Rule conflict",
       "Job: Failed: Rule conflict (1 action in 0 seconds)\n"},
  };
  front_end_.start("Job");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    env_.take();
    ProgressSnapshot last = snapshot(c.status);
    last.items_done = 1;
    front_end_.finish(result_of(c.outcome, c.status), last);
    EXPECT_EQ(env_.take(), c.summary);
  }
}

TEST_F(TerminalFrontEndTest, SkippedItemsAreListedAfterTheSummaryUpToALimit) {
  front_end_.start("Restore: /docs/");
  env_.take();
  TransferResult result = result_of(TransferOutcome::kIncomplete, "Finished, 12 items skipped");
  result.skipped = 12;
  for (int i = 0; i < 12; ++i) {
    result.skips.push_back({"/docs/f" + std::to_string(i), "Permission denied"});
  }
  ProgressSnapshot last = snapshot(result.status);
  last.items_done = 14;
  front_end_.finish(result, last);
  std::string expected = "Restore: /docs/: Finished, 12 items skipped (14 actions in 0 seconds)\n";
  // Of the 12 skips the first 10 are listed and the other 12 - 10 = 2 are only counted.
  for (int i = 0; i < 10; ++i) {
    expected += "  skipped /docs/f" + std::to_string(i) + ": Permission denied\n";
  }
  expected += "  and 2 more (see the log)\n";
  EXPECT_EQ(env_.take(), expected);
}

TEST_F(TerminalFrontEndTest, EntriesLeftOutOnPurposeAreCountedAfterTheSummary) {
  front_end_.start("Backup job: Docs");
  env_.take();
  TransferResult result = result_of(TransferOutcome::kSucceeded, "Finished successfully");
  result.left_out = 3;
  ProgressSnapshot last = snapshot(result.status);
  front_end_.finish(result, last);
  EXPECT_EQ(env_.take(),
            "Backup job: Docs: Finished successfully (0 actions in 0 seconds)\n"
            "  left out 3 entries: symbolic links and special files are not backed up (see the "
            "log)\n");
}

TEST_F(TerminalFrontEndTest, HeldBackDeletionsAreToldAfterTheSummary) {
  front_end_.start("Backup job: Docs");
  env_.take();
  TransferResult result = result_of(TransferOutcome::kIncomplete, "Finished, deletions held back");
  result.held_back = "Deletions held back: the run would delete 3 of 4 stored files (75%), ...";
  front_end_.finish(result, snapshot(result.status));
  EXPECT_EQ(env_.take(),
            "Backup job: Docs: Finished, deletions held back (0 actions in 0 seconds)\n"
            "  Deletions held back: the run would delete 3 of 4 stored files (75%), ...\n");
}

// Names in the title, the statuses and the skipped items come from the disk or the bucket: none
// of their characters may break a line or reach the terminal as a control sequence, whether
// standard error is a terminal or a log file.
TEST_F(TerminalFrontEndTest, NamesAreShownEscaped) {
  const std::string name = "/docs/a\nb\x1b[2J\r\x07\xff";
  // The control characters become visible text: the single ESC byte turns into four characters.
  // 0xff is escaped as well, since it can't occur in valid UTF-8, while letters such as ö pass
  // unchanged in the width test below.
  const std::string shown = "/docs/a\\nb\\x1b[2J\\r\\x07\\xff";
  for (bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "terminal" : "log file");
    env_.tty = tty;
    TerminalFrontEnd front_end;
    front_end.start("Restore: " + name);
    front_end.update(snapshot("Copy " + name));
    TransferResult result = result_of(TransferOutcome::kFailed, "No such file: " + name);
    result.skipped = 1;
    result.skips.push_back({name, "Can't write " + name});
    ProgressSnapshot last = snapshot("Copy " + name);
    front_end.finish(result, last);
    const std::string written = env_.take();
    EXPECT_NE(written.find("Restore: " + shown + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Copy " + shown), std::string::npos) << written;
    EXPECT_NE(written.find("Failed: No such file: " + shown), std::string::npos) << written;
    EXPECT_NE(written.find("  skipped " + shown + ": Can't write " + shown + "\n"),
              std::string::npos)
        << written;
    // Newline and carriage return are allowed because the front end writes them itself to end and
    // redraw lines. ESC is not: this one-line drawing needs no control sequences, unlike the block
    // for several actions.
    for (unsigned char c : written) {
      EXPECT_TRUE(c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
    }
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
  }
}

TEST_F(TerminalFrontEndTest, OnATerminalRedrawsOneLineAtMostEvery200Ms) {
  env_.tty = true;
  front_end_.start("Job");
  EXPECT_EQ(env_.take(), "Job\n");

  const std::string first =
      "Copy /docs/a.txt | Items remaining: 2 (1 KB) | Time remaining: Calculating...";
  // 1536 bytes are 1.5 KB, shown as 1 KB because kilobytes are cut to whole numbers.
  front_end_.update(snapshot("Copy /docs/a.txt", 2, 1536, "Calculating..."));
  EXPECT_EQ(env_.take(), "\r" + first);
  // 0.15 seconds after the last drawing is under 0.2, so this update is dropped. The next one, at
  // 500.25, is measured from the drawing at 500 and not from the dropped update, so it is drawn.
  env_.now = 500.15;
  front_end_.update(snapshot("Copy /docs/b.txt", 1, 0, "Calculating..."));
  EXPECT_EQ(env_.take(), "");

  env_.now = 500.25;
  // Shorter than the line on the screen: spaces wipe what is left of it.
  const std::string second = "Copy /b | Items remaining: 1 | Time remaining: Almost done";
  front_end_.update(snapshot("Copy /b", 1, 0, "Almost done"));
  EXPECT_EQ(env_.take(), "\r" + second + std::string(first.size() - second.size(), ' '));

  env_.now = 500.5;
  ProgressSnapshot skipping = snapshot("Copy /c", 1, 0, "Almost done");
  skipping.skipped = 2;
  front_end_.update(skipping);
  const std::string third =
      "Copy /c | Items remaining: 1 | Time remaining: Almost done | Skipped: 2";
  EXPECT_EQ(env_.take(), "\r" + third);

  env_.now = 500.6;  // the end is drawn at once
  ProgressSnapshot last = snapshot(kStatusSucceeded, 0, 0, "Done");
  last.items_done = 2;
  last.elapsed = 3;
  front_end_.finish(result_of(TransferOutcome::kSucceeded, kStatusSucceeded), last);
  const std::string end = "Finished successfully | Items remaining: - | Time remaining: Done";
  // 71 - 65 = 6 spaces wipe the rest of the previous status. The newline then leaves the final
  // status on the screen and starts the summary on a line of its own.
  EXPECT_EQ(env_.take(), "\r" + end + std::string(third.size() - end.size(), ' ') +
                             "\nJob: Finished successfully (2 actions in 3 seconds)\n");
}

TEST_F(TerminalFrontEndTest, ActionsInFlightAreLinesBelowTheTotals) {
  env_.tty = true;
  env_.columns = "60";
  front_end_.start("Job");
  env_.take();
  const std::string totals = " in flight | Items remaining: 9 | Time remaining: ?";

  ProgressSnapshot two = snapshot("Copy /b.txt", 9);
  // The numbers are bytes done and bytes in total: 1572864 / 1048576 = 1.50 MB. With both at 0 the
  // sizes are left out.
  two.in_flight = {{"Copy /docs/a.bin", 1572864, 4194304}, {"Copy /b.txt", 0, 0}};
  front_end_.update(two);
  // Each line ends with ESC[K, which clears the rest of it, so no padding is needed. The cursor
  // stays at the end of the last line.
  EXPECT_EQ(env_.take(), "\r2" + totals + "\x1b[K\n  Copy /docs/a.bin (1.50 MB of 4.00 MB)\x1b[K" +
                             "\n  Copy /b.txt\x1b[K");

  env_.now += 1;
  ProgressSnapshot three = two;
  three.in_flight.push_back(
      {"Copy /home/bob/Documents/projects/2026/report-final-final.odt", 0, 2048});
  front_end_.update(three);
  // The cursor must climb from the last line of the old block to its first: three lines need two
  // ESC[A. The long action is cut from the front to 59 characters, one below the width of 60, and
  // its indent goes with the cut.
  EXPECT_EQ(env_.take(), "\r\x1b[A\x1b[A3" + totals +
                             "\x1b[K\n  Copy /docs/a.bin (1.50 MB of 4.00 MB)\x1b[K" +
                             "\n  Copy /b.txt\x1b[K" +
                             "\n...s/projects/2026/report-final-final.odt (0 bytes of 2 KB)\x1b[K");

  env_.now += 1;  // back to one action: one line, and the rest of the block wiped
  front_end_.update(snapshot("Deleting /old", 1));
  // Four old lines need three moves up. ESC[J then clears everything below the single line, which
  // ESC[K can't do as it stops at the end of its own line.
  EXPECT_EQ(env_.take(),
            "\r\x1b[A\x1b[A\x1b[ADeleting /old | Items remaining: 1 | Time "
            "remaining: ?\x1b[K\x1b[J");
}

TEST_F(TerminalFrontEndTest, LongLinesAreCutToTheWidthKeepingTheEndOfTheStatus) {
  struct Case {
    const char* columns;
    const char* status;
    const char* line;
  };
  // A line may fill one column less than the width. At 70 that is 69: minus 41 for the totals and
  // 3 for the dots leaves 25, the length of "projects/report-final.txt". At 20 the totals alone
  // are too long, so the status shrinks to the dots and the whole line is cut off at 19.
  const Case cases[] = {
      // " | Items remaining: - | Time remaining: ?" takes 41 characters, "..." 3 more.
      {"70", "Copy /home/bob/Documents/projects/report-final.txt",
       "...projects/report-final.txt | Items remaining: - | Time remaining: ?"},
      {"55", "Copy /Übersicht/größe.txt",  // characters, not bytes, are counted
       ".../größe.txt | Items remaining: - | Time remaining: ?"},
      {"120", "Copy /home/bob/Documents/projects/report-final.txt",
       "Copy /home/bob/Documents/projects/report-final.txt | Items remaining: - | Time remaining: "
       "?"},
      {"20", "Copy /a/b/c", "... | Items remaini"},
      {"8", "Copy /home/bob/Documents/projects/report-final.txt",  // implausible: 80 instead
       "...Documents/projects/report-final.txt | Items remaining: - | Time remaining: ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    env_.columns = c.columns;
    env_.tty = true;
    // A new front end for each row starts with nothing on the screen, so no padding follows the
    // line.
    TerminalFrontEnd front_end;
    front_end.start("Job");
    env_.take();
    front_end.update(snapshot(c.status));
    EXPECT_EQ(env_.take(), std::string("\r") + c.line);
  }
}

TEST_F(TerminalFrontEndTest, JobRunShowsTheOutcomeOnStandardError) {
  vesk::context::StateScope scope(vesk::context::State::root()->child());
  auto front_end = std::make_shared<TerminalFrontEnd>();
  auto transfer = run_transfer(front_end, "Backup job: Docs", [](Plan& plan) {
    plan.add_action([&plan] { plan.process().set_status("Working"); });
  });
  // Both waits have a limit, so a stuck transfer fails the test instead of hanging it. The output
  // is taken after join so that the summary is complete.
  std::optional<TransferResult> result = transfer->wait(30);
  ASSERT_TRUE(result);
  ASSERT_TRUE(transfer->join(30));
  EXPECT_EQ(result->outcome, TransferOutcome::kSucceeded);
  const std::string out = env_.take();
  // Just the start and the end are compared, which leaves the status lines in between open. The
  // duration is 0 seconds however long the run takes, since the fake clock stands still.
  EXPECT_TRUE(out.starts_with("Backup job: Docs\n")) << out;
  EXPECT_TRUE(out.ends_with("\nBackup job: Docs: Finished successfully (1 action in 0 seconds)\n"))
      << out;
}

}  // namespace
}  // namespace cli
