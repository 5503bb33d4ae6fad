// The built executable copied alone into an empty folder starts the desktop program on the tests'
// display with every image of its windows: they come from the bundle it carries. A copy whose
// bundle is damaged shows the error box there and ends with status 255 once it is closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "boot/bundle_copy.h"
#include "boot/run_program.h"
#include "gui_support.h"
#include "support/temp_dir.h"

namespace {

using gui_testing::window_id;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool window_shown(const std::string& display, const std::string& title) {
  return !window_id(display, title).empty();
}

// Focuses the window `id` and presses Return (a box's OK button).
void press_return(const std::string& display, const std::string& id) {
  const std::string command =
      "DISPLAY=" + display + " xdotool windowfocus --sync " + id + " key Return >/dev/null 2>&1";
  std::system(command.c_str());
}

class CopiedAloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() + "/alone");
    program_ = dir_.path() + "/alone/brenvik";
    fs::copy_file(BRENVIK_BINARY, program_);
    std::FILE* leaks = std::fopen((dir_.path() + "/leaks.txt").c_str(), "w");
    std::fputs(gui_testing::kToolkitLeaks, leaks);
    std::fclose(leaks);
  }

  boot_tests::ProgramRun desktop_run(const std::string& program) {
    boot_tests::ProgramRun run;
    run.program = program;
    run.env = {{"XDG_CONFIG_HOME", dir_.path() + "/xdg"},
               {"HOME", dir_.path() + "/home"},
               {"DISPLAY", display_},
               {"NO_AT_BRIDGE", "1"},
               {"LSAN_OPTIONS", "suppressions=" + dir_.path() + "/leaks.txt"}};
    run.timeout_seconds = 90;
    return run;
  }

  testing_support::TempDir dir_;
  std::string program_;
  const std::string display_ = std::getenv("DISPLAY");
};

TEST_F(CopiedAloneTest, TheExecutableAloneStartsTheDesktopProgramWithItsImages) {
  const std::string& display = display_;
  boot_tests::ProgramRun run = desktop_run(program_);
  bool shown = false;
  Clock::time_point seen;
  // Without a bucket the settings window opens over the main window; both are given a moment to
  // draw their images before the program is asked to end.
  run.while_running = [&](pid_t pid) {
    if (!shown && window_shown(display, "Brenvik")) {
      shown = true;
      seen = Clock::now();
    }
    if (shown && Clock::now() - seen > std::chrono::seconds(2)) {
      kill(pid, SIGTERM);
      return true;
    }
    return false;
  };
  boot_tests::ProgramResult result = boot_tests::run_program(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(shown);

  std::string logs;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() + "/xdg/Brenvik/logs")) {
    if (entry.is_regular_file()) logs += slurp(entry.path());
  }
  EXPECT_NE(logs.find("Started Brenvik version: 1.1 r3448"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("No image named"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("can't be decoded"), std::string::npos) << logs;
  // Nothing was unpacked beside it, and nothing was written to its boot log.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() + "/alone"), {}), 1);
}

TEST_F(CopiedAloneTest, ADamagedBundleShowsTheErrorBoxAndEndsWith255) {
  const std::string damaged = boot_tests::copy_with_bundle(
      program_, dir_.path() + "/damaged", [](std::string& bytes) { bytes[bytes.size() / 3] ^= 1; });
  boot_tests::ProgramRun run = desktop_run(damaged);
  bool closed = false;
  run.while_running = [&](pid_t) {
    // The box has the program's name for its title; nothing else of the program opens.
    std::string box = window_id(display_, "Brenvik");
    if (box.empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mapped and focused
    press_return(display_, box);
    closed = true;
    return true;
  };
  boot_tests::ProgramResult result = boot_tests::run_program(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(closed);
  EXPECT_EQ(result.status, 255) << result.err;
  EXPECT_FALSE(fs::exists(dir_.path() + "/xdg/Brenvik")) << "nothing of the program ran";
}

}  // namespace
