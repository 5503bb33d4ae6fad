// The built program on the tests' display with an application password set: a wrong password
// asks again, the right one opens the main window, and Cancel ends the program (status 255)
// after the "Bad password" box. The dialogs are answered by typing into them (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "boot/run_program.h"
#include "gui_support.h"
#include "support/temp_dir.h"

namespace {

using gui_testing::window_id;

using boot_tests::ProgramResult;
using Clock = std::chrono::steady_clock;

// Focuses the window, replaces what its text field holds with `text` (when given) and presses
// `key`.
void answer(const std::string& display, const std::string& id, const std::string& text,
            const std::string& key) {
  const std::string xdotool = "DISPLAY=" + display + " xdotool ";
  // "type" takes every argument after it as text: the key press is a command of its own.
  std::string command = xdotool + "windowfocus --sync " + id + " key ctrl+a";
  if (!text.empty()) command += " type --delay 30 '" + text + "'";
  command += " >/dev/null 2>&1; " + xdotool + "key " + key + " >/dev/null 2>&1";
  std::system(command.c_str());
}

class AppPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::FILE* leaks = std::fopen((dir_.path() + "/leaks.txt").c_str(), "w");
    std::fputs(gui_testing::kToolkitLeaks, leaks);
    std::fclose(leaks);
    ProgramResult set = run({"config", "set", "password"}, "", "right\n");
    ASSERT_EQ(set.status, 0) << set.err;
  }
  ProgramResult run(std::vector<std::string> args, const std::string& display,
                    const std::string& input = "",
                    std::function<bool(pid_t)> while_running = nullptr) {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = input;
    run.env = {{"XDG_CONFIG_HOME", dir_.path() + "/xdg"},
               {"HOME", dir_.path() + "/home"},
               {"DISPLAY", display},
               {"LSAN_OPTIONS", "suppressions=" + dir_.path() + "/leaks.txt"}};
    run.while_running = std::move(while_running);
    run.timeout_seconds = 90;
    return boot_tests::run_program(run);
  }

  testing_support::TempDir dir_;
};

TEST_F(AppPasswordTest, AWrongPasswordAsksAgainAndTheRightOneOpensTheWindow) {
  const std::string display = std::getenv("DISPLAY");
  int asked = 0;
  std::string last_dialog;
  Clock::time_point answered;
  bool main_window = false;
  // A dialog that is still there a while after its answer did not get the keys (a slow start of
  // the sanitizer build): it is answered again.
  ProgramResult result = run({}, display, "", [&](pid_t pid) {
    std::string dialog = window_id(display, "Protected application");
    const bool again = dialog == last_dialog && Clock::now() - answered > std::chrono::seconds(2);
    if (!dialog.empty() && (dialog != last_dialog || again)) {
      if (dialog != last_dialog) ++asked;
      last_dialog = dialog;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mapped and focused
      answer(display, dialog, asked == 1 ? "wrong" : "right", "Return");
      answered = Clock::now();
      return false;
    }
    if (asked >= 2 && !window_id(display, "Brenvik").empty()) {
      main_window = true;
      kill(pid, SIGTERM);
      return true;
    }
    return false;
  });
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(main_window);
}

TEST_F(AppPasswordTest, CancelEndsTheProgramAfterSayingSo) {
  const std::string display = std::getenv("DISPLAY");
  bool cancelled = false;
  bool told = false;
  ProgramResult result = run({}, display, "", [&](pid_t) {
    if (!cancelled) {
      std::string dialog = window_id(display, "Protected application");
      if (!dialog.empty()) {
        answer(display, dialog, "", "Escape");
        cancelled = true;
      }
      return false;
    }
    std::string box = window_id(display, "Bad password");
    if (!box.empty() && !told) {
      answer(display, box, "", "Return");
      told = true;
    }
    return false;
  });
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(told);
  EXPECT_EQ(result.status, 255) << result.err;
  EXPECT_EQ(window_id(display, "Brenvik"), "");
}

}  // namespace
