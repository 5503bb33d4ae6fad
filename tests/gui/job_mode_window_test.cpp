// Job mode with a display: the built program, run as a child on the tests' virtual display with
// its settings folder in a temporary folder, shows the run in its progress window and ends by
// itself about five seconds after the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot/run_program.h"
#include "gui_support.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/endpoint.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/context/state.h"
#include "vesk/report/report.h"

namespace {

namespace s3 = vesk::aws::s3;
using boot_tests::ProgramResult;
using Clock = std::chrono::steady_clock;

// SetUp creates this bucket on the test server and then writes the same name into the program's
// settings, so both sides work on one bucket.
constexpr const char* kBucket = "brenvik-gui-job";
// Job mode ends the application this long after the run.
constexpr double kAutostop = 5;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a child started on the next line reads the whole text. The parent folder has to exist
// already.
void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Whether a window whose name starts with `title` is on `display` (xdotool answers 0 then).
bool window_shown(const std::string& display, const std::string& title) {
  // The title goes into a single-quoted shell word and is read as a pattern, so it must hold no
  // single quote; "^" ties the match to the start of the window's name.
  const std::string command =
      "DISPLAY=" + display + " xdotool search --name '^" + title + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class JobModeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services are activated in this child state so that the test itself can create the
    // bucket; the program, a separate process, sees none of it and is configured through its own
    // command line below.
    vesk::context::State& state = *scope_.state();
    const testing_support::S3Keys keys = testing_support::S3Server::builtin_keys();
    vesk::aws::AwsCredentials::activate_in(state, keys.access_key, keys.secret_key);
    s3::S3Auth::activate_in(state);
    vesk::report::Report::activate_in(state);
    vesk::aws::S3Endpoint endpoint;
    endpoint.host = server_.host();
    endpoint.scheme = "http";
    endpoint.port = server_.port();
    endpoint.path_style = true;
    s3::S3::activate_in(state, false, endpoint);
    s3::Bucket::create(kBucket);

    // Has to exist before the first configure call, since run points LSAN_OPTIONS at it for each
    // child.
    spit(dir_ / "leaks.txt", gui_testing::kToolkitLeaks);
    configure({"endpoint", "http://" + server_.host() + ":" + std::to_string(server_.port())});
    configure({"path-style", "true"});
    configure({"id", keys.access_key});
    // The secret goes in through standard input, ended by a newline, and not as an argument like
    // the id.
    configure({"secret"}, keys.secret_key + "\n");
    configure({"bucket", kBucket});
    configure({"encryption-key"}, "job mode pass\n");
  }

  // `display`: the display the program may open ("" for none).
  ProgramResult run(std::vector<std::string> args, std::string input = "",
                    const std::string& display = "",
                    std::function<bool(pid_t)> while_running = nullptr) {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    // Each run gets the same folders, so what the configure calls and "job add" store is what the
    // later "-j" run reads.
    run.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"},
               {"HOME", dir_ / "home"},
               {"DISPLAY", display},
               {"LSAN_OPTIONS", "suppressions=" + (dir_ / "leaks.txt")}};
    run.while_running = std::move(while_running);
    run.timeout_seconds = 120;
    ProgramResult result = boot_tests::run_program(run);
    // A non-fatal check, because the fatal ASSERT macros can't be used in a function that returns
    // a value.
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  void configure(std::vector<std::string> setting, std::string input = "") {
    setting.insert(setting.begin(), {"config", "set"});
    // The list is copied and not moved, as the failure message still reads the setting's name from
    // index 2, behind "config" and "set".
    ProgramResult result = run(setting, std::move(input));
    ASSERT_EQ(result.status, 0) << setting[2] << ": " << result.err;
  }

  testing_support::TempDir dir_;
  testing_support::S3Server server_;
  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
};

TEST_F(JobModeWindowTest, ARunShowsItsProgressWindowAndEndsByItselfAfterIt) {
  std::filesystem::create_directories(dir_ / "docs");
  spit(dir_ / "docs/a.txt", "alpha");
  spit(dir_ / "docs/b.txt", std::string(100000, 'b'));
  ASSERT_EQ(run({"job", "add", "Docs", dir_ / "docs", "--target", "/docs"}).status, 0);

  const std::string display = std::getenv("DISPLAY");
  std::optional<Clock::time_point> first_seen, last_seen;
  // The callback looks for the window while the program runs, so the first and last sighting can
  // be set against the moment run returns.
  ProgramResult job = run({"-j", "Docs"}, "", display, [&](pid_t) {
    if (window_shown(display, "Backup job: Docs")) {
      if (!first_seen) first_seen = Clock::now();
      last_seen = Clock::now();
    }
    return false;
  });
  const Clock::time_point ended = Clock::now();
  ASSERT_EQ(job.status, 0) << job.err;
  ASSERT_TRUE(first_seen) << "the progress window was never shown";
  // Counted from the first sighting, so it covers the rest of the run plus the five seconds. A
  // sighting can come slightly late, hence the 0.2 s of slack: 4.8 s to 25 s passes.
  const double shown_for = std::chrono::duration<double>(ended - *first_seen).count();
  EXPECT_GE(shown_for, kAutostop - 0.2) << "the run ends 5 s before the application";
  EXPECT_LE(shown_for, kAutostop + 20);
  // The window stays to the end, showing how the run ended.
  EXPECT_LE(std::chrono::duration<double>(ended - *last_seen).count(), 2);

  // A separate run without a display lists the target, showing that the files reached the bucket
  // and not just that a window appeared.
  ProgramResult listing = run({"ls", "/docs/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("a.txt"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("b.txt"), std::string::npos) << listing.out;
}

}  // namespace
