// The built executable copied alone into an empty folder: it carries what it needs (the command
// line, the self-check, the launcher it installs), a missing or damaged resource bundle ends it
// with the error text and status 255, and started as from a desktop launcher its output goes into
// the boot log beside it, with one alert.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bundle_copy.h"
#include "run_program.h"
#include "support/temp_dir.h"

namespace {

using boot_tests::ProgramResult;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() + "/alone");
    program_ = dir_.path() + "/alone/brenvik";
    fs::copy_file(BRENVIK_BINARY, program_);
  }

  ProgramResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                    const std::string& program = "") {
    boot_tests::ProgramRun run;
    run.program = program.empty() ? program_ : program;
    run.args = std::move(args);
    run.env = {{"XDG_CONFIG_HOME", dir_.path() + "/xdg"}, {"HOME", dir_.path() + "/home"}};
    for (auto& [name, value] : env) run.env[name] = value;
    run.timeout_seconds = 60;
    return boot_tests::run_program(run);
  }

  // A copy of the program beside it whose bundle `edit` changed.
  std::string with_bundle(const std::string& name, const std::function<void(std::string&)>& edit) {
    return boot_tests::copy_with_bundle(program_, dir_.path() + "/alone/" + name, edit);
  }

  testing_support::TempDir dir_;
  std::string program_;
};

TEST_F(HostTest, TheExecutableAloneRunsItsCommands) {
  ProgramResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Brenvik 1.1 r3448\n");

  ProgramResult added = run({"job", "add", "Docs", dir_.path()});
  EXPECT_EQ(added.status, 0) << added.err;
  ProgramResult listed = run({"job", "list"});
  EXPECT_NE(listed.out.find("Docs"), std::string::npos) << listed.out;

  ProgramResult checked = run({"self-check"});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  for (const char* line :
       {"OK resource bundle: ",
        "OK start-up list: boot_stdout, boot_resdll, revision_stamp, "
        "__main__\n",
        "OK desktop files: launcher and credits, ",
        "OK native module probe: loaded from memory, version 1, its own check passed\n"}) {
    EXPECT_NE(checked.out.find(line), std::string::npos) << line << "\n" << checked.out;
  }
  // Nothing was unpacked beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() + "/alone"), {}), 1);
}

// The launcher runs the executable where it lies, whatever its folder is called.
TEST_F(HostTest, TheLauncherItInstallsRunsItWhereItLies) {
  const std::string odd = dir_.path() + "/my apps 100%";
  fs::create_directories(odd);
  fs::copy_file(program_, odd + "/brenvik");
  ProgramResult installed =
      run({"install-launcher"}, {{"XDG_DATA_HOME", dir_.path() + "/data"}}, odd + "/brenvik");
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string launcher = slurp(dir_.path() + "/data/applications/brenvik.desktop");
  EXPECT_NE(launcher.find("\nExec=\"" + dir_.path() + "/my apps 100%%/brenvik\"\n"),
            std::string::npos)
      << launcher;
  EXPECT_NE(launcher.find("\nIcon=brenvik\n"), std::string::npos) << launcher;
  const std::string icon = slurp(dir_.path() + "/data/icons/hicolor/16x16/apps/brenvik.png");
  EXPECT_EQ(icon.substr(0, 4), "\x89PNG");
}

TEST_F(HostTest, AMissingOrDamagedBundleEndsItWithTheErrorAnd255) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    std::string text;
  };
  const Case cases[] = {
      {"missing", [](std::string& b) { b.assign(b.size(), '\0'); },
       "Brenvik: No such file or directory\nCould not locate script resource.\n"
       "The program carries no resource bundle\n"},
      {"damaged", [](std::string& b) { b[b.size() / 2] ^= 0x10; },
       "Brenvik: Bad message\nCould not load script resource.\n"
       "The resource bundle is damaged: its checksum does not match its content\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string broken = with_bundle(c.name, c.edit);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"config", "show"}}) {
      ProgramResult result = run(args, {}, broken);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.err, c.text);
      EXPECT_EQ(result.out, "");
    }
  }
}

// Started as from a desktop launcher (a display named, no terminal, no command), what the program
// writes goes into the log beside it, and the user is told once; the display here can't be
// opened, so the program says so and ends, and the alert falls back to the standard error the
// program was given.
TEST_F(HostTest, OutputOfAProgramStartedFromALauncherGoesIntoTheBootLog) {
  const std::map<std::string, std::string> launcher{{"DISPLAY", ":9999"},
                                                    {"PATH", dir_.path() + "/no-programs"}};
  ProgramResult started = run({}, launcher);
  EXPECT_EQ(started.status, 2);
  const std::string log = program_ + ".log";
  EXPECT_EQ(started.err, "Errors occurred: See the logfile '" + log + "' for details\n");
  EXPECT_EQ(started.out, "");
  EXPECT_NE(slurp(log).find("brenvik: no display: the window opens on a desktop"),
            std::string::npos)
      << slurp(log);
  // The log is kept: a second start appends to it.
  const std::size_t first = slurp(log).size();
  EXPECT_EQ(run({}, launcher).status, 2);
  EXPECT_EQ(slurp(log).size(), 2 * first);

  // Where the log can't be made, the alert says why, and the output is dropped.
  fs::remove(log);
  fs::create_directory(log);
  ProgramResult unopened = run({}, launcher);
  EXPECT_EQ(unopened.status, 2);
  EXPECT_EQ(unopened.err.substr(0, unopened.err.find('\n') + 2),
            "Errors occurred: The logfile '" + log + "' could not be opened:\n ");
  EXPECT_EQ(std::count(unopened.err.begin(), unopened.err.end(), '\n'), 2) << unopened.err;

  // A command keeps its output where it was sent.
  ProgramResult command = run({"config", "show"}, launcher);
  EXPECT_EQ(command.status, 0);
  EXPECT_NE(command.out.find("bucket"), std::string::npos) << command.out;
  EXPECT_TRUE(fs::is_directory(log));
}

}  // namespace
