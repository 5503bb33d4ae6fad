// The built executable copied alone into an empty folder starts the desktop program on the tests'
// display with every image of its windows: they come from the bundle it carries.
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

#include "boot/run_program.h"
#include "gui_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a window titled exactly `title` is shown on `display`.
bool window_shown(const std::string& display, const std::string& title) {
  const std::string command =
      "DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  char line[64] = {};
  return out && fgets(line, sizeof line, out.get()) != nullptr;
}

TEST(CopiedAloneTest, TheExecutableAloneStartsTheDesktopProgramWithItsImages) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/alone");
  const std::string program = dir.path() + "/alone/brenvik";
  fs::copy_file(BRENVIK_BINARY, program);
  std::FILE* leaks = std::fopen((dir.path() + "/leaks.txt").c_str(), "w");
  std::fputs(gui_testing::kToolkitLeaks, leaks);
  std::fclose(leaks);

  const std::string display = std::getenv("DISPLAY");
  boot_tests::ProgramRun run;
  run.program = program;
  run.env = {{"XDG_CONFIG_HOME", dir.path() + "/xdg"},
             {"HOME", dir.path() + "/home"},
             {"DISPLAY", display},
             {"NO_AT_BRIDGE", "1"},
             {"LSAN_OPTIONS", "suppressions=" + dir.path() + "/leaks.txt"}};
  run.timeout_seconds = 90;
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
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/xdg/Brenvik/logs")) {
    if (entry.is_regular_file()) logs += slurp(entry.path());
  }
  EXPECT_NE(logs.find("Started Brenvik version: 1.1 r3448"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("No image named"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("can't be decoded"), std::string::npos) << logs;
  // Nothing was unpacked beside it, and nothing was written to its boot log.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "/alone"), {}), 1);
}

}  // namespace
