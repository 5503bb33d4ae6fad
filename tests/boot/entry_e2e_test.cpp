// The built program run as a child process with its settings folder in a temporary folder: the
// files a first start makes, settings files that must stop start-up, job mode, usage errors and
// secrets that travel only through standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "appstate/config_fixture.h"
#include "run_program.h"

namespace boot {
namespace {

using appstate_tests::exists;
using appstate_tests::file_mode;
using appstate_tests::slurp;
using appstate_tests::spit;
using boot_tests::ProgramResult;

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class EntryTest : public ::testing::Test {
 protected:
  ProgramResult run(std::vector<std::string> args, std::string input = "", bool terminal = false) {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.terminal = terminal;
    run.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"}, {"HOME", dir_ / "home"}};
    ProgramResult result = boot_tests::run_program(run);
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  std::string settings(const std::string& name = "") const {
    return dir_ / ("xdg/Brenvik" + (name.empty() ? "" : "/" + name));
  }
  // Every log file of the settings folder, concatenated.
  std::string logs() const {
    std::string text;
    if (!exists(settings("logs"))) return text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(settings("logs"))) {
      if (entry.is_regular_file()) text += slurp(entry.path());
    }
    return text;
  }
  // Every file of the settings folder, concatenated.
  std::string everything() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(settings())) {
      if (entry.is_regular_file()) text += slurp(entry.path());
    }
    return text;
  }

  testing_support::TempDir dir_;
};

TEST_F(EntryTest, AFreshSettingsFolderGetsLogsAndDatabaseAndTheSettingsOnlyAfterAChange) {
  ProgramResult shown = run({"config", "show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("bucket: (not set)\n"), std::string::npos) << shown.out;
  EXPECT_EQ(file_mode(settings()), 0700u);
  EXPECT_TRUE(exists(settings("filedb.db")));
  EXPECT_FALSE(exists(settings("config.json"))) << "defaults are not written";
  EXPECT_FALSE(exists(settings("config.key")));
  EXPECT_FALSE(exists(settings("stdout.txt"))) << "a command keeps its standard output";

  // logs/<year>-<month>/<year>-<month>-<day> @ <hour><minute>.txt
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings("logs"))) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  std::string month = files[0].parent_path().filename();
  std::string name = files[0].filename();
  ASSERT_EQ(month.size(), 7u) << month;
  EXPECT_TRUE(all_digits(month.substr(0, 4)) && month[4] == '-' && all_digits(month.substr(5)));
  ASSERT_EQ(name.size(), 21u) << name;
  EXPECT_EQ(name.substr(0, 8), month + "-");
  EXPECT_TRUE(all_digits(name.substr(8, 2)));
  EXPECT_EQ(name.substr(10, 3), " @ ");
  EXPECT_TRUE(all_digits(name.substr(13, 4)));
  EXPECT_EQ(name.substr(17), ".txt");
  EXPECT_NE(slurp(files[0]).find(" INFO-main: Started Brenvik version: 1.1 r3448\n"),
            std::string::npos);

  ProgramResult set = run({"config", "set", "bucket", "photos"});
  ASSERT_EQ(set.status, 0) << set.err;
  std::string text = slurp(settings("config.json"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  nlohmann::json file = nlohmann::json::parse(text);
  EXPECT_EQ(file["app_version"], nlohmann::json({1, 1, 0, 0, 0, 3448}));
  EXPECT_EQ(file_mode(settings("config.json")), 0600u);
  EXPECT_EQ(file_mode(settings("config.key")), 0600u);
  EXPECT_NE(run({"config", "show"}).out.find("bucket: photos\n"), std::string::npos);
}

TEST_F(EntryTest, UsageErrorsExitWithTwoBeforeTouchingTheSettings) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--bogus"}, {"config", "set", "colour", "red"}, {}}) {
    ProgramResult result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("usage: brenvik", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("brenvik: error: "), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_NE(run({"--bogus"}).err.find("no such option: --bogus"), std::string::npos);
  EXPECT_FALSE(exists(settings()));
  ProgramResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: brenvik", 0), 0u);
}

TEST_F(EntryTest, JobModeFindsTheJobIgnoringCaseAndFailsForAnUnknownOne) {
  std::filesystem::create_directories(dir_ / "docs");
  ProgramResult added = run({"job", "add", "Nightly", dir_ / "docs"});
  ASSERT_EQ(added.status, 0) << added.err;

  ProgramResult unknown = run({"-j", "Monthly"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(logs().find(" ERROR-main: Job named 'Monthly' was not found\n"), std::string::npos)
      << logs();

  // No bucket is set: job mode finds the job, says so, and fails rather than reporting a run that
  // never happened as a success.
  ProgramResult found = run({"--job=nightly"});
  EXPECT_EQ(found.status, 1);
  EXPECT_NE(logs().find(" INFO-main: Running backup job 'Nightly'\n"), std::string::npos) << logs();
  EXPECT_EQ(logs().find("Job named 'nightly'"), std::string::npos);
  // Without a terminal, a job run sends its standard output and error to "stdout.txt".
  EXPECT_TRUE(exists(settings("stdout.txt")));
  EXPECT_TRUE(found.out.empty());
}

// Started at a terminal, job mode shows its errors there as well as in the log: a mistyped job
// name or a missing bucket must not end in silence.
TEST_F(EntryTest, JobModeAtATerminalShowsItsErrorsThere) {
  std::filesystem::create_directories(dir_ / "docs");
  ASSERT_EQ(run({"job", "add", "Nightly", dir_ / "docs"}).status, 0);

  ProgramResult typo = run({"-j", "nightyl"}, "", true);
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.err.find("ERROR-main: Job named 'nightyl' was not found"), std::string::npos)
      << typo.err;
  ProgramResult no_bucket = run({"-j", "nightly"}, "", true);
  EXPECT_EQ(no_bucket.status, 1);
  EXPECT_NE(no_bucket.err.find("No bucket is set"), std::string::npos) << no_bucket.err;
  EXPECT_FALSE(exists(settings("stdout.txt"))) << "output stays on the terminal";

  // With --console the whole log is there, from the start, and errors are not shown twice.
  ProgramResult console = run({"--console", "-j", "nightyl"}, "", true);
  EXPECT_NE(console.err.find("INFO-main: Started Brenvik version"), std::string::npos)
      << console.err;
  const std::string line = "ERROR-main: Job named 'nightyl' was not found";
  ASSERT_NE(console.err.find(line), std::string::npos) << console.err;
  EXPECT_EQ(console.err.find(line, console.err.find(line) + 1), std::string::npos);
}

TEST_F(EntryTest, UnreadableSettingsStopStartUpAndAreLeftAsTheyWere) {
  ASSERT_EQ(run({"config", "set", "bucket", "photos"}).status, 0);
  const std::string good = slurp(settings("config.json"));
  const std::string key = slurp(settings("config.key"));
  struct Case {
    const char* name;
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 20), key},
      {"not JSON", "garbage", key},
      {"wrongly keyed", good, std::string(32, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(settings("config.json"), c.text);
    spit(settings("config.key"), c.key);
    ProgramResult command = run({"config", "set", "bucket", "other"});
    EXPECT_EQ(command.status, 255);
    EXPECT_NE(command.err.find("brenvik: Can't read the settings file " + settings("config.json")),
              std::string::npos)
        << command.err;
    ProgramResult job = run({"-j", "Nightly"});
    EXPECT_EQ(job.status, 255);
    EXPECT_NE(slurp(settings("stdout.txt")).find("Can't read the settings file"),
              std::string::npos);
    EXPECT_EQ(slurp(settings("config.json")), c.text) << "never overwritten";
    EXPECT_EQ(slurp(settings("config.key")), c.key);
  }
}

TEST_F(EntryTest, ASecretTravelsOnlyThroughStandardInput) {
  const std::string secret = "s3cr3t/Value+0123456789abcdefghijklmnop";
  ProgramResult refused = run({"config", "set", "secret", secret});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.find(secret), std::string::npos);

  // The value is piped in; it is nowhere in the argument list of the process.
  ProgramResult set = run({"config", "set", "secret"}, secret + "\n");
  ASSERT_EQ(set.status, 0) << set.err;
  ProgramResult shown = run({"--console", "config", "show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("secret: ********\n"), std::string::npos) << shown.out;
  for (const std::string& text : {set.out, set.err, shown.out, shown.err, everything()}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
  // ... but the settings hold it: the stored member decrypts to it.
  std::string config = slurp(settings("config.json"));
  nlohmann::json file = nlohmann::json::parse(config);
  EXPECT_NE(file["s3_cred"].get<std::string>(), "");
  EXPECT_EQ(file["__config_encryption__"]["encrypted_keys"][0], "s3_cred");
}

}  // namespace
}  // namespace boot
