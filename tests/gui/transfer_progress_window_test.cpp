// The transfer progress window: what a snapshot shows, the cancel question, a real transfer
// cancelled from the window, and updates that come from the transfer's poll thread.
#include "gui/transfer_progress_window.h"

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "planning/plan.h"
#include "vesk/context/state.h"

namespace {

using gui::ProgressTexts;
using gui::TransferProgressWindow;
using gui_testing::ModalAnswers;
using gui_testing::pump_for;
using gui_testing::pump_until;
using planning::InFlight;
using planning::ProgressSnapshot;
using planning::TransferOutcome;
using planning::TransferResult;

// Bound of every wait: a broken window fails the test instead of hanging it.
constexpr double kWait = 30;

// The progress window titled `title`, or null.
TransferProgressWindow* find_window(const std::string& title) {
  // A destroyed top-level window stays in wxTopLevelWindows until pending deletions are processed,
  // so one that is being deleted is passed over. The first exact title match wins, which is why
  // the tests that search use different titles.
  for (wxWindow* window : wxTopLevelWindows) {
    auto* progress = dynamic_cast<TransferProgressWindow*>(window);
    if (progress && !progress->IsBeingDeleted() && progress->GetTitle().utf8_string() == title) {
      return progress;
    }
  }
  return nullptr;
}

// Builds a started snapshot that hasn't ended; callers set finished, cancelled, skipped and
// in_flight on the result where a case needs them. A `perc` of nullopt means the share isn't known
// yet, which is different from 0.
ProgressSnapshot running(std::string status, std::string remaining, std::optional<double> perc,
                         std::int64_t items, std::int64_t bytes) {
  ProgressSnapshot snapshot;
  snapshot.started = true;
  snapshot.status = std::move(status);
  snapshot.remaining_text = std::move(remaining);
  snapshot.perc = perc;
  snapshot.items_remaining = items;
  snapshot.bytes_remaining = bytes;
  return snapshot;
}

// Goes with a snapshot into gui::final_texts. The skipped count exists in both, so a case with
// skipped items sets it in both, as the one with 3 does.
TransferResult result_of(TransferOutcome outcome, std::string status, std::int64_t skipped = 0) {
  TransferResult result;
  result.outcome = outcome;
  result.status = std::move(status);
  result.skipped = skipped;
  return result;
}

// A fresh window per case: once skipped items or the end were shown, a window keeps them.
TEST(TransferProgressWindowTest, EachSnapshotShowsItsTextsGaugeAndButton) {
  // Sizes are shown in units of 1024 * 1024 with two decimals: 7 * kMB / 2 is 3670016 bytes and
  // reads "3.50 MB".
  constexpr std::int64_t kMB = 1024 * 1024;
  ProgressSnapshot with_skips = running("Copy /docs/c.txt", "About 2 minutes", 0.25, 7, 0);
  with_skips.skipped = 2;
  ProgressSnapshot cancelled = running("Copy /docs/a.bin", "Calculating...", 0.1, 3, 0);
  cancelled.cancelled = true;
  // No share was ever estimated here, yet the expected gauge is 1000, since the result isn't a
  // failure. The failed snapshot below keeps its 0.5 and stops at 500.
  ProgressSnapshot done = running("Copy /docs/c.txt", "Done", std::nullopt, 0, 0);
  done.finished = true;
  done.skipped = 3;
  ProgressSnapshot failed = running("Copy /docs/a.bin", "Done", 0.5, 4, 2 * kMB);
  failed.finished = true;
  // The share is cut, not rounded, to thousandths: 0.4567 gives 456. The "&" in the name has to
  // survive, although wx labels can take it as the mark of a mnemonic.
  ProgressSnapshot three =
      running("Copy /docs/R&D.txt", "About 5 minutes", 0.4567, 12, 7 * kMB / 2);
  // Each entry is a text, the bytes done and the total. A total of 0 leaves the size off, as for
  // the folder, while 0 of 100 is still written as "(0 bytes of 100 bytes)".
  three.in_flight = {{"Copy /docs/a.bin", 3 * kMB / 2, 4 * kMB},
                     {"Creating folder /docs/sub", 0, 0},
                     {"Copy /docs/R&D.txt", 0, 100}};
  // Two limits in one case: a share of 1.2 is held at 1000, and six actions give four names and a
  // "+2 more" line, five lines in all.
  ProgressSnapshot six = running("Copy /f5", "Almost done", 1.2, 6, 0);
  for (int i = 0; i < 6; ++i) six.in_flight.push_back({"Copy /f" + std::to_string(i), 0, 0});
  // A raw newline would break a one-line label, so control characters are expected as visible
  // escapes, in the status as well as in the action's line.
  ProgressSnapshot hostile = running("Copy /in\nbox\x1b[2J", "About 1 minute", 0.5, 1, 0);
  hostile.in_flight = {{"Copy /in\nbox\x1b[2J", 0, 0}};

  // What the window must show for `texts`. The gauge counts in thousandths. An empty remaining
  // text shows as "?", and no items left as "-"; bytes are added in brackets when there are some,
  // as in "4 (2.00 MB)".
  struct Case {
    const char* name;
    ProgressTexts texts;
    std::string status, time, items, skipped;
    int gauge;
    std::string button;
    std::vector<std::string> in_flight;
  };
  const Case cases[] = {
      {"planning, share unknown",
       gui::progress_texts(running("Planning backup actions...", "", std::nullopt, 0, 0)),
       "Planning backup actions...",
       "?",
       "-",
       "",
       0,
       "Cancel",
       {}},
      {"planning, estimating",
       gui::progress_texts(
           running("Planning backup actions...", "Calculating...", std::nullopt, 12, 0)),
       "Planning backup actions...",
       "Calculating...",
       "12",
       "",
       0,
       "Cancel",
       {}},
      {"running with skipped items",
       gui::progress_texts(with_skips),
       "Copy /docs/c.txt",
       "About 2 minutes",
       "7",
       "2",
       250,
       "Cancel",
       {}},
      {"cancelled, still stopping",
       gui::progress_texts(cancelled),
       "Copy /docs/a.bin",
       "Calculating...",
       "3",
       "",
       100,
       "Close",
       {}},
      // Ended before its first estimate: the bar is full all the same.
      {"finished with skipped items",
       gui::final_texts(result_of(TransferOutcome::kIncomplete, "Finished, 3 items skipped", 3),
                        done),
       "Finished, 3 items skipped",
       "Done",
       "-",
       "3",
       1000,
       "Close",
       {}},
      {"failed with an error text",
       gui::final_texts(result_of(TransferOutcome::kFailed, "Access denied\nfor key\x07"), failed),
       "Access denied\\nfor key\\x07",
       "Done",
       "4 (2.00 MB)",
       "",
       500,
       "Close",
       {}},
      {"three actions in flight",
       gui::progress_texts(three),
       "Copy /docs/R&D.txt",
       "About 5 minutes",
       "12 (3.50 MB)",
       "",
       456,
       "Cancel",
       {"Copy /docs/a.bin (1.50 MB of 4.00 MB)", "Creating folder /docs/sub",
        "Copy /docs/R&D.txt (0 bytes of 100 bytes)"}},
      {"more actions than lines, a share above one",
       gui::progress_texts(six),
       "Copy /f5",
       "Almost done",
       "6",
       "",
       1000,
       "Cancel",
       {"Copy /f0", "Copy /f1", "Copy /f2", "Copy /f3", "+2 more"}},
      {"control characters in a name",
       gui::progress_texts(hostile),
       "Copy /in\\nbox\\x1b[2J",
       "About 1 minute",
       "1",
       "",
       500,
       "Cancel",
       {"Copy /in\\nbox\\x1b[2J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is shared between the window and whoever runs the transfer; here nobody reads it,
    // but the constructor takes one.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The window is deleted by wx, not by the test, so it is held by a weak reference that turns
    // null when it goes. A plain pointer would dangle.
    wxWeakRef<TransferProgressWindow> window =
        new TransferProgressWindow(nullptr, "Backup job: Docs", cancel);
    // Lets the first layout settle, so that the size taken next is the final one and a later
    // difference can come only from the texts.
    pump_for(0.05);
    const wxSize size = window->GetSize();
    window->show_texts(c.texts);
    pump_for(0.05);
    EXPECT_EQ(window->status_text(), c.status);
    EXPECT_EQ(window->time_text(), c.time);
    EXPECT_EQ(window->items_text(), c.items);
    EXPECT_EQ(window->skipped_text(), c.skipped);
    EXPECT_EQ(window->gauge_value(), c.gauge);
    EXPECT_EQ(window->button_label(), c.button);
    EXPECT_EQ(window->in_flight_lines(), c.in_flight);
    EXPECT_EQ(window->GetSize(), size) << "a text never lays the window out again";
    window->Destroy();
    // Destroy() merely schedules the deletion of a top-level window. Pumping until the reference
    // is null keeps this window from reaching into the next case.
    pump_until([&] { return !window; });
  }
}

// Width 440 and the height of the content, which only the width may change; the button and
// every line lie inside the window at that width.
TEST(TransferProgressWindowTest, OnlyTheWidthMayChangeAndNothingIsCutOff) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  wxWeakRef<TransferProgressWindow> window =
      new TransferProgressWindow(nullptr, "Backup job: Docs", cancel);
  pump_for(0.1);
  const wxSize size = window->GetSize();
  EXPECT_EQ(size.x, 440);
  // The minimum is the opening size in both directions. The maximum repeats the height and leaves
  // the width at -1, which is wx's "no limit", so the height is fixed and the width can only grow.
  EXPECT_EQ(window->GetMinSize(), size);
  EXPECT_EQ(window->GetMaxSize().y, size.y);
  EXPECT_EQ(window->GetMaxSize().x, -1);
  EXPECT_TRUE(window->IsShown());
  EXPECT_EQ(window->GetTitle(), "Backup job: Docs");
  ASSERT_EQ(window->GetIcons().GetIconCount(), 1u);
  EXPECT_TRUE(window->GetIcons().GetIconByIndex(0).IsOk());
  EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(window->HasFlag(wxRESIZE_BORDER));

  // The worst case for the layout: names far wider than 440 pixels, a skipped count, and more
  // actions than there are lines, so that every line is in use at once.
  ProgressSnapshot long_names = running(std::string(300, 'n'), "About 5 minutes", 0.5, 1, 0);
  long_names.skipped = 12345;
  for (int i = 0; i < 6; ++i)
    long_names.in_flight.push_back({"Copy /" + std::string(300, 'x'), 1, 2});
  window->show_texts(gui::progress_texts(long_names));
  pump_for(0.1);
  EXPECT_EQ(window->GetSize(), size);
  const wxRect inside(wxPoint(0, 0), window->GetClientSize());
  // A child's own position is relative to its parent, which need not be the window itself. Going
  // through screen coordinates gives the button's place in the window's client area either way.
  const wxRect button(window->button()->GetScreenPosition() - window->GetClientAreaOrigin() -
                          window->GetScreenPosition(),
                      window->button()->GetSize());
  EXPECT_TRUE(inside.Contains(button)) << button.x << "," << button.y;
  wxWindowList& children = window->button()->GetParent()->GetChildren();
  for (wxWindow* child : children) {
    // Hidden children take no part in the layout, so their rectangles mean nothing.
    if (!child->IsShown()) continue;
    const wxRect rect(child->GetPosition(), child->GetSize());
    // Position and client size are both taken relative to the direct parent, so the rectangle can
    // be compared without converting it.
    EXPECT_TRUE(wxRect(wxPoint(0, 0), child->GetParent()->GetClientSize()).Contains(rect))
        << child->GetClassInfo()->GetClassName() << " at " << rect.y;
  }
  // Asks for 200 pixels more height as well: the width is granted and the height is held by the
  // maximum.
  window->SetSize(wxSize(700, size.y + 200));
  pump_for(0.05);
  EXPECT_EQ(window->GetSize(), wxSize(700, size.y));
  window->Destroy();
  pump_until([&] { return !window; });
}

// Follows the shared flag through three closes: No leaves it false and the window open, Yes sets
// it but keeps the window, and the third close goes through because the flag is already set,
// although no final texts have arrived.
TEST(TransferProgressWindowTest, ClosingARunningTransferAsksAndOnlyYesCancels) {
  ModalAnswers answers;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  wxWeakRef<TransferProgressWindow> window =
      new TransferProgressWindow(nullptr, "Backup job: Docs", cancel);
  window->show_texts(gui::progress_texts(running("Copy /a", "About 1 minute", 0.5, 2, 0)));

  answers.then(wxID_NO);
  window->Close();
  // A window that closed by mistake would be deleted during event handling, so the weak reference
  // proves something only after pumping.
  pump_for(0.1);
  ASSERT_TRUE(window) << "No keeps the window";
  EXPECT_FALSE(cancel->load());
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Are you sure?");
  EXPECT_EQ(answers.seen()[0].message, "Are you sure you want to cancel?");

  // The button closes the window, so it asks the same.
  answers.then(wxID_YES);
  // A click made by hand: ProcessWindowEvent runs the handlers at once, without a pointer or
  // focus.
  wxCommandEvent click(wxEVT_BUTTON, window->button()->GetId());
  click.SetEventObject(window->button());
  window->button()->ProcessWindowEvent(click);
  pump_for(0.1);
  ASSERT_TRUE(window) << "the window stays to show how the transfer ends";
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(answers.seen().size(), 2u);

  window->Close();
  ASSERT_TRUE(pump_until([&] { return !window; }, kWait));
  EXPECT_EQ(answers.seen().size(), 2u) << "no question after the cancel";
  EXPECT_EQ(answers.unexpected(), 0);
}

TEST(TransferProgressWindowTest, AFinishedTransferClosesWithoutAQuestion) {
  ModalAnswers answers;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  wxWeakRef<TransferProgressWindow> window =
      new TransferProgressWindow(nullptr, "Backup job: Docs", cancel);
  ProgressSnapshot done = running("Copy /a", "Done", 1.0, 0, 0);
  done.finished = true;
  // The final texts are what allows the silent close here, as the test never sets the cancel flag.
  // No answer is scripted, so a question would show up in seen().
  window->show_texts(
      gui::final_texts(result_of(TransferOutcome::kSucceeded, "Finished successfully"), done));
  window->Close();
  ASSERT_TRUE(pump_until([&] { return !window; }, kWait));
  EXPECT_TRUE(answers.seen().empty());
}

TEST(TransferProgressWindowTest, AWindowThatGoesWithItsParentCancelsItsTransfer) {
  wxWeakRef<wxFrame> parent = new wxFrame(nullptr, wxID_ANY, "Main");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  wxWeakRef<TransferProgressWindow> window =
      new TransferProgressWindow(parent.get(), "Download", cancel);
  // Destroying the parent deletes its children without a close event, so the question can't be
  // asked and the flag has to be set as the window goes. The test's own shared_ptr keeps the flag
  // readable afterwards.
  parent->Destroy();
  ASSERT_TRUE(pump_until([&] { return !window && !parent; }, kWait));
  EXPECT_TRUE(cancel->load()) << "nothing would be left to stop it";
}

// A real transfer under the window: its only action waits for the cancel.
TEST(TransferProgressWindowTest, ACancelFromTheWindowEndsARealTransfer) {
  vesk::context::StateScope scope{vesk::context::State::root()->child()};
  ModalAnswers answers;
  // Atomic because the actions run off the GUI thread, which goes on pumping while the first one
  // sleeps.
  std::atomic<bool> ran_after{false};
  std::shared_ptr<planning::Transfer> transfer =
      gui::run_transfer(nullptr, "Upload: photos", [&](planning::Plan& plan) {
        // `plan` is captured by reference, so it has to outlive this callback and last until the
        // action has run.
        plan.add_action([&plan] {
          plan.process().set_status("Waiting for the cancel");
          // Its own time limit lets the action end even if the cancel never arrives.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!plan.process().check_if_cancelled(false) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          // With false, the call in the loop reports a cancel as its result. Here the result is
          // ignored: the call itself has to end the action as cancelled.
          plan.process().check_if_cancelled();
        });
        // Comes after the waiting action, so it shows that a cancel stops the plan before its next
        // action.
        plan.add_action([&] { ran_after = true; });
      });
  // Found without pumping: run_transfer, called on the GUI thread, has made the window by the time
  // it returns.
  wxWeakRef<TransferProgressWindow> window = find_window("Upload: photos");
  ASSERT_TRUE(window) << "the window opens at the start";
  ASSERT_TRUE(pump_until(
      [&] { return window && window->status_text() == "Waiting for the cancel"; }, kWait));
  EXPECT_EQ(window->in_flight_lines(), (std::vector<std::string>{"Waiting for the cancel"}));

  answers.then(wxID_NO);
  window->Close();
  // Long enough for a flag set by mistake to reach the action, which looks every 10 ms.
  pump_for(0.5);
  ASSERT_TRUE(window);
  EXPECT_FALSE(transfer->ended());
  EXPECT_EQ(window->button_label(), "Cancel");

  answers.then(wxID_YES);
  window->Close();
  // The transfer can end before the window has shown it, so both are waited for together. The null
  // check is needed because the window could go while events are pumped.
  ASSERT_TRUE(pump_until(
      [&] { return transfer->ended() && window && window->time_text() == "Cancelled"; }, kWait));
  EXPECT_EQ(window->button_label(), "Close");
  EXPECT_FALSE(ran_after);

  window->Close();
  ASSERT_TRUE(pump_until([&] { return !window; }, kWait));
  EXPECT_EQ(answers.seen().size(), 2u);
  EXPECT_EQ(answers.unexpected(), 0);
  // The window is gone by now; the transfer has its own lifetime and is joined through the test's
  // reference.
  EXPECT_TRUE(transfer->join(kWait));
}

// The front end as the poll thread calls it: no call waits for the GUI thread (none is pumped
// while they run), a burst of updates costs one refresh, and the last texts are what shows.
TEST(TransferProgressWindowTest, UpdatesFromThePollThreadNeverWaitForTheGuiThread) {
  std::shared_ptr<planning::TransferFrontEnd> front_end = gui::make_window_front_end(nullptr);
  std::atomic<bool> returned{false};
  std::thread poll_thread([&] {
    front_end->start("Poll thread");
    // Counts down to 1, so a window that kept an earlier update would show a different status and
    // number of items from those of finish().
    for (int left = 200; left > 0; --left) {
      front_end->update(running("Copy /f" + std::to_string(left), "About 1 minute", 0.5, left, 0));
    }
    ProgressSnapshot done = running("Copy /f1", "Done", 1.0, 0, 0);
    done.finished = true;
    front_end->finish(result_of(TransferOutcome::kSucceeded, "Finished successfully"), done);
    // Set after all 202 calls: one start, 200 updates and one finish. If any of them blocked, it
    // would stay false.
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    // Sleeps instead of pumping on purpose: with events unhandled, a call that needed the GUI
    // thread couldn't return, and the wait would run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(returned) << "a front-end call waited for the GUI thread";
  poll_thread.join();
  EXPECT_EQ(find_window("Poll thread"), nullptr) << "the window is made on the GUI thread";

  wxWeakRef<TransferProgressWindow> window;
  ASSERT_TRUE(pump_until(
      [&] {
        // Looked up again on each pass, since the window appears only once the queued start is
        // handled. It may exist before its texts do, hence the check of refreshes().
        window = find_window("Poll thread");
        return window && window->refreshes() > 0;
      },
      kWait));
  // Gives a surplus refresh time to arrive; without it, the count of exactly 1 could pass too
  // early.
  pump_for(0.1);
  EXPECT_EQ(window->refreshes(), 1);
  EXPECT_EQ(window->status_text(), "Finished successfully");
  EXPECT_EQ(window->items_text(), "-");
  EXPECT_EQ(window->button_label(), "Close");

  // The front end's last reference goes on another thread while the window is open; a later
  // update finds the window gone and does nothing.
  std::thread([moved = std::move(front_end)]() mutable { moved.reset(); }).join();
  // Runs whatever releasing the front end left for the GUI thread. The first window must survive
  // that, which is checked near the end.
  pump_for(0.05);
  std::shared_ptr<planning::TransferFrontEnd> second = gui::make_window_front_end(nullptr);
  // Called on the GUI thread this time, so the window is there at once and is found without
  // pumping.
  second->start("Second");
  wxWeakRef<TransferProgressWindow> closed = find_window("Second");
  ASSERT_TRUE(closed);
  // The snapshot isn't marked finished: the call to finish() alone must turn the button into
  // "Close".
  second->finish(result_of(TransferOutcome::kSucceeded, "Finished successfully"),
                 running("", "Done", 1.0, 0, 0));
  ASSERT_TRUE(pump_until([&] { return closed->button_label() == "Close"; }, kWait));
  closed->Close();
  ASSERT_TRUE(pump_until([&] { return !closed; }, kWait));
  std::thread([&] { second->update(running("late", "Done", 1.0, 0, 0)); }).join();
  // A refresh queued by the late update would run here, after its window was deleted.
  pump_for(0.05);
  EXPECT_TRUE(window);
  // This window has shown its end, so it closes without a question and the test needs no scripted
  // answers.
  window->Close();
  EXPECT_TRUE(pump_until([&] { return !window; }, kWait));
}

}  // namespace
