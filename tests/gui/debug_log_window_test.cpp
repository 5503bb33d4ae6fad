// The debug log window under its handler: warnings from any thread open it, "Hide" closes it and
// the handler hears of it, and a burst of records costs only a few refreshes.
#include "gui/debug_log_window.h"

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <thread>

#include "gui_support.h"
#include "vesk/log/handlers.h"
#include "vesk/log/level.h"
#include "vesk/log/log.h"

namespace {

using gui_testing::pump_for;
using gui_testing::pump_until;

// This is an upper bound in seconds, not a delay: pump_until() returns as soon as its condition
// holds, so the full time passes just when a test is about to fail.
constexpr double kWait = 10;

// The open debug log window, or null.
gui::DebugLogWindow* find_window() {
  // Destroy() on a top-level window queues the deletion, so a closed window may stay in this list
  // for a while. Skipping one that is being deleted makes it count as gone.
  for (wxWindow* window : wxTopLevelWindows) {
    auto* log_window = dynamic_cast<gui::DebugLogWindow*>(window);
    if (log_window && !log_window->IsBeingDeleted()) return log_window;
  }
  return nullptr;
}

// The size test comes first because the subtraction is unsigned: a text shorter than `end` would
// wrap around and make compare() throw. For "a: ok" and ": ok" it compares from offset 5 - 4 = 1.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The handlers have run when this returns, with no pointer or focus needed.
void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

class DebugLogWindowTest : public ::testing::Test {
 protected:
  DebugLogWindowTest() {
    handler_->set_gui(gui::debug_log_gui(handler_));
    root_->add(handler_);
  }
  ~DebugLogWindowTest() override {
    // The window isn't owned by the fixture, and one left open would be found by the next test's
    // find_window(). The members are still alive here, so the handler outlives this wait.
    if (gui::DebugLogWindow* window = find_window()) window->Destroy();
    pump_until([] { return find_window() == nullptr; }, kWait);
  }

  // Logs on a worker thread, as the engine's threads do.
  void log_on_worker(vesk::log::Level level, const std::string& text) {
    // The join lets the lambda capture by reference and means the logging call has returned. The
    // caller must still pump events to see what it does to the window.
    std::thread([&] {
      if (level == vesk::log::INFO) log_.info("%s", text);
      if (level == vesk::log::WARNING) log_.warning("%s", text);
      if (level == vesk::log::ERROR) log_.error("%s", text);
    }).join();
  }

  std::shared_ptr<log_helpers::DebugLogHandler> handler_ =
      std::make_shared<log_helpers::DebugLogHandler>();
  // Must stay above `log_`, whose initializer takes it: members are built in the order of their
  // declaration.
  std::shared_ptr<vesk::log::MultiHandler> root_ = std::make_shared<vesk::log::MultiHandler>();
  vesk::log::Logger log_{"filedb", root_};
};

TEST_F(DebugLogWindowTest, WarningsOpenItHideClosesItAndTheNextWarningReopensIt) {
  log_on_worker(vesk::log::INFO, "quiet");
  // That nothing opens can't be waited for as a condition, so events are handled for a fixed time.
  pump_for(0.2);
  EXPECT_EQ(find_window(), nullptr) << "an info record opens nothing";

  log_on_worker(vesk::log::WARNING, "disk almost full");
  ASSERT_TRUE(pump_until([] { return find_window() != nullptr; }, kWait));
  // The weak reference turns null when the toolkit deletes the window, which is how the test sees
  // it close without touching a dangling pointer.
  wxWeakRef<gui::DebugLogWindow> window = find_window();
  ASSERT_TRUE(pump_until([&] { return ends_with(window->text(), ": disk almost full"); }, kWait));
  // The info record from before the window existed is in its text too, so the handler keeps
  // earlier lines.
  EXPECT_NE(window->text().find(": quiet\n"), std::string::npos) << window->text();
  EXPECT_EQ(window->GetTitle(), "Debug Log");
  EXPECT_EQ(window->GetSize(), wxSize(650, 350));
  EXPECT_EQ(window->GetMinSize(), wxSize(350, 250));
  // With no other window the log window is itself the application's top window, and then it must
  // have no parent.
  EXPECT_EQ(window->GetParent(),
            wxTheApp->GetTopWindow() == window.get() ? nullptr : wxTheApp->GetTopWindow());

  click(window->hide_button());
  ASSERT_TRUE(pump_until([&] { return !window; }, kWait));
  log_on_worker(vesk::log::INFO, "still quiet");
  pump_for(0.2);
  EXPECT_EQ(find_window(), nullptr);

  // Only a handler that heard of the close makes a new window.
  log_on_worker(vesk::log::ERROR, "upload failed");
  ASSERT_TRUE(pump_until([] { return find_window() != nullptr; }, kWait));
  window = find_window();
  ASSERT_TRUE(pump_until([&] { return ends_with(window->text(), ": upload failed"); }, kWait));
}

TEST_F(DebugLogWindowTest, ABurstRefreshesAFewTimesAndTheLastLineArrives) {
  log_on_worker(vesk::log::WARNING, "opening");
  ASSERT_TRUE(pump_until([] { return find_window() != nullptr; }, kWait));
  wxWeakRef<gui::DebugLogWindow> window = find_window();
  // Longer than the 0.3 seconds between refreshes, so one still due from the opening isn't counted
  // against the burst.
  pump_for(0.4);
  const int before = window->refreshes();

  // log_on_worker() would join before any event is handled; here the records arrive while the GUI
  // thread pumps.
  std::thread burst([&] {
    for (int i = 1; i <= 500; ++i) log_.info("record %d", i);
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return ends_with(window->text(), ": record 500"); }, kWait));
  burst.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pump_for(0.4);
  // If the last record shows after 0.7 seconds, the bound is 2 whole intervals plus 2, so 4
  // refreshes for 500 records.
  const int refreshes = window->refreshes() - before;
  // One refresh at most every 0.3 seconds, and one at the end.
  EXPECT_LE(refreshes, static_cast<int>(seconds / 0.3) + 2) << seconds << " s";
  EXPECT_TRUE(ends_with(window->text(), ": record 500"));
  // With a single line rfind() gives npos, and npos + 1 is 0, so the whole text is compared.
  EXPECT_EQ(handler_->lines().back(), window->text().substr(window->text().rfind('\n') + 1));
}

TEST_F(DebugLogWindowTest, ClosingTheWindowByAnyMeansTellsTheHandler) {
  handler_->make_win();
  wxWeakRef<gui::DebugLogWindow> window = find_window();
  ASSERT_TRUE(window);
  window->Close();  // as the window manager's close button does
  ASSERT_TRUE(pump_until([&] { return !window; }, kWait));
  handler_->make_win();
  EXPECT_NE(find_window(), nullptr);
}

TEST_F(DebugLogWindowTest, BytesThatAreNotUtf8DoNotBlankTheText) {
  handler_->make_win();
  gui::DebugLogWindow* window = find_window();
  ASSERT_NE(window, nullptr);
  // Each of the two invalid bytes becomes its own U+FFFD, three bytes in UTF-8, and the text
  // around them survives.
  window->set_text("first line\nname \xff\xfe.txt");
  EXPECT_EQ(window->text(), "first line\nname \xef\xbf\xbd\xef\xbf\xbd.txt");
}

}  // namespace
