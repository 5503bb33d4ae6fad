/*
 * Drives DebugLogHandler through a logger, with a fake GUI in place of real windows, timers and
 * threads. Records go from the logger through a MultiHandler into the handler, which keeps the
 * lines and asks the GUI callbacks to open or refresh a window. Posted calls wait in a queue until
 * a test calls run_posted(), and time moves only when a test changes clock, so refresh timing can
 * be checked without sleeping.
 */
#include "log_helpers/debug_log_handler.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/env.h"
#include "vesk/log/log.h"
#include "vesk/threads/ident.h"

namespace log_helpers {
namespace {

// A GUI stand-in: posted calls are queued and run by run_posted(); the clock is set by hand.
struct FakeGui : platform::EnvWrapper {
  FakeGui() : EnvWrapper(platform::posix_env()) {}
  double monotonic() override { return clock; }

  struct Window : DebugLogWindow {
    // Keeps each text the window was given, so the size of texts counts the refreshes.
    void set_text(const std::string& t) override { texts.push_back(t); }
    std::vector<std::string> texts;
  };

  // The three callbacks make a window, post a call after a delay in milliseconds, and tell whether
  // the caller is on the GUI thread. They hold this object's address, so it must outlive the
  // handler that uses them.
  DebugLogGui gui() {
    return {[this] {
              ++windows_made;
              window = std::make_shared<Window>();
              return window;
            },
            [this](long delay, std::function<void()> fn) { posted.push_back({delay, std::move(fn)}); },
            [this] { return on_gui; }};
  }

  void run_posted() {
    // The queue is moved out first, so a call that posts again adds to the next round and doesn't
    // disturb this loop. Delays are recorded but not waited for.
    auto calls = std::move(posted);
    posted.clear();
    for (auto& [delay, fn] : calls) fn();
  }

  double clock = 1000;
  bool on_gui = true;
  int windows_made = 0;
  std::shared_ptr<Window> window;
  std::vector<std::pair<long, std::function<void()>>> posted;
};

class DebugLogTest : public ::testing::Test {
 protected:
  DebugLogTest() : scoped_(fake_) {
    handler_->set_gui(fake_.gui());
    root_->add(handler_);
  }
  // Declared first and so destroyed last: scoped_ refers to it, and so do the callbacks held by
  // handler_.
  FakeGui fake_;
  platform::ScopedEnv scoped_;
  std::shared_ptr<DebugLogHandler> handler_ = std::make_shared<DebugLogHandler>();
  std::shared_ptr<vesk::log::MultiHandler> root_ = std::make_shared<vesk::log::MultiHandler>();
  vesk::log::Logger log_{"filedb", root_};
};

TEST_F(DebugLogTest, KeepsAtMostAHundredLines) {
  for (int i = 1; i <= 100; ++i) log_.debug("line %d", i);
  EXPECT_EQ(handler_->lines().size(), 100u);
  log_.debug("line 101");
  auto lines = handler_->lines();
  // The line over the limit cuts the list to its newest 50 instead of dropping one: of 101 lines,
  // 52 to 101 remain.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "DEBUG-filedb: line 52");
  EXPECT_EQ(lines.back(), "DEBUG-filedb: line 101");
}

TEST_F(DebugLogTest, LinesNameTheThreadUnlessItIsTheMainThread) {
  log_.info("from main");
  std::thread([&] {
    vesk::threads::set_current_thread_name("filedb");
    log_.info("from the request thread");
  }).join();
  auto lines = handler_->lines();
  EXPECT_EQ(lines[0], "INFO-filedb: from main");
  EXPECT_EQ(lines[1], "INFO-filedb[filedb]: from the request thread");
}

TEST_F(DebugLogTest, WarningsOpenTheWindowInfoDoesNot) {
  log_.info("quiet");
  fake_.run_posted();
  EXPECT_EQ(fake_.windows_made, 0);
  log_.warning("look");
  fake_.run_posted();
  EXPECT_EQ(fake_.windows_made, 1);
  ASSERT_FALSE(fake_.window->texts.empty());
  // The new window also shows lines logged before it was opened.
  EXPECT_EQ(fake_.window->texts.back(), "INFO-filedb: quiet\nWARNING-filedb: look");
  log_.error("again");
  fake_.run_posted();
  EXPECT_EQ(fake_.windows_made, 1);  // an open window stays the same window
  // The handler must be told of the closing, or it would go on using the old window and make no
  // second one.
  handler_->window_closed();
  log_.warning("reopen");
  fake_.run_posted();
  EXPECT_EQ(fake_.windows_made, 2);
}

TEST_F(DebugLogTest, RefreshesAtMostEveryThirdOfASecondAndTheLastChangeArrives) {
  handler_->make_win();
  auto window = fake_.window;
  size_t refreshes = window->texts.size();
  fake_.clock += 1;
  log_.info("one");  // refreshes at once
  EXPECT_EQ(window->texts.size(), refreshes + 1);
  // The last refresh was at 1001 and it is now 1001.1; a wait of 200 ms fits an interval of 0.3 s.
  // The floating-point remainder may truncate to 199, hence the tolerance of 1.
  fake_.clock += 0.1;
  log_.info("two");
  log_.info("three");
  EXPECT_EQ(window->texts.size(), refreshes + 1);  // too soon: one delayed refresh is scheduled
  ASSERT_EQ(fake_.posted.size(), 1u);
  EXPECT_NEAR(fake_.posted[0].first, 200, 1);  // whole milliseconds, truncated
  fake_.clock += 0.2;
  fake_.run_posted();
  EXPECT_EQ(window->texts.size(), refreshes + 2);
  // The delayed refresh takes the lines as they are when it runs, so "three" arrives although
  // "two" scheduled it.
  EXPECT_EQ(window->texts.back().substr(window->texts.back().rfind('\n') + 1), "INFO-filedb: three");
}

TEST_F(DebugLogTest, OtherThreadsPostTheirRefreshToTheGuiThread) {
  handler_->make_win();
  size_t refreshes = fake_.window->texts.size();
  fake_.clock += 1;
  // Only the flag says this is another thread; the window must stay untouched until the posted
  // call runs.
  fake_.on_gui = false;
  log_.info("from a worker");
  EXPECT_EQ(fake_.window->texts.size(), refreshes);
  fake_.on_gui = true;
  fake_.run_posted();
  EXPECT_EQ(fake_.window->texts.size(), refreshes + 1);
}

TEST(DebugLogHandler, WithoutAGuiOnlyKeepsLines) {
  auto handler = std::make_shared<DebugLogHandler>();
  auto root = std::make_shared<vesk::log::MultiHandler>();
  root->add(handler);
  vesk::log::Logger("main", root).warning("no window here");
  EXPECT_EQ(handler->make_win(), nullptr);
  EXPECT_EQ(handler->lines().size(), 1u);
}

}  // namespace
}  // namespace log_helpers
