// The commands that change the settings, run in-process against a configuration in a temporary
// folder: values, secrets from piped input and from the terminal, the application password, jobs.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>

#include "appstate/config_fixture.h"
#include "appstate/values.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "fsmap/default_target.h"
#include "platform/env.h"
#include "scheduler/backends.h"
#include "scheduler/job_tasks.h"
#include "support/fake_commands.h"
#include "support/log_capture.h"

namespace cli {
namespace {

using nlohmann::json;

// A terminal that answers from a script (nullopt: the user cancels) and records the prompts.
class ScriptedTerminal : public platform::Terminal {
 public:
  // Used up from the front, one entry per prompt. Entries left over stay for the next command, so
  // tests assign the whole queue before each command that prompts.
  std::deque<std::optional<std::string>> answers;
  // Grows across commands until a test clears it, so a count covers everything asked since the
  // last clear().
  std::vector<std::string> prompts;
  bool available() override { return true; }
  std::optional<std::string> read_secret(const std::string& prompt) override {
    prompts.push_back(prompt);
    // A script that has run out counts as a cancel. This keeps an unexpected extra prompt from
    // calling front() on an empty deque, which is undefined.
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Fixture that runs commands in-process on one long-lived configuration and checks the result from
// two sides: config_ in memory, and saved(), which reads the file again through a second Config.
// The streams hold what the latest run() wrote, so a test must look at out_ and err_ before it
// runs the next command.
class CliTest : public appstate_tests::ConfigTestBase {
 protected:
  void SetUp() override {
    ConfigTestBase::SetUp();
    // Built on the same file and key paths that saved() uses. The defaults set up here stay in
    // memory: the file first appears when a command saves.
    config_ = std::make_unique<appstate::Config>(fn(), appstate::ConfigKeyFile(key_path()));
    config_->push_base_state();
    config_->init_default_config();
  }

  // Runs a command with `input` piped in (or, with `terminal`, typed at the scripted terminal).
  int run(const Command& command, const std::string& input = "", bool terminal = false) {
    in_.str(input);
    // Replacing the text does not reset the stream's state. If an earlier command read to the end
    // of its input, the end-of-file flag would still be set and this command's reads would fail at
    // once.
    in_.clear();
    out_.str("");
    err_.str("");
    // The scripted terminal is handed over for piped runs too, so a test can check that no prompt
    // reached it; the flag tells the command which of the two is in use.
    Console console{in_, out_, err_, terminal, terminal_};
    return run_command(command, *config_, console);
  }
  // Through the command line's parser: every key the command knows must be one it accepts.
  int set(const std::string& key, std::optional<std::string> value = std::nullopt,
          const std::string& input = "", bool terminal = false) {
    std::vector<std::string> args{"config", "set", key};
    // No value and an empty value are different: nullopt leaves the word off, as for secrets,
    // whose value is read from the input, while "" passes an empty word. For example set("region",
    // "") parses config, set, region and an empty fourth word.
    if (value) args.push_back(std::move(*value));
    // The status returned is that of running the command, so a bad value such as compress=maybe
    // has to get through the parser and be refused by the command itself.
    return run(*parse_command_line(args).command, input, terminal);
  }
  // The settings as the file holds them (a fresh load).
  json saved() {
    appstate::Config reader(fn(), appstate::ConfigKeyFile(key_path()));
    // Remembered before the switch below, because the test's own state has to be current again
    // when this returns. Otherwise the next command would run in the state made for the reader.
    vesk::context::State::Ptr current = vesk::context::State::get();
    vesk::context::State::root()->child()->swap();
    vesk::app::App::activate("Brenvik", "1.1 r3448");
    reader.push_base_state();
    reader.load();
    // Taken by value while the reader's state is still current, so the result outlives both the
    // reader and the switch back.
    json data = reader.copy();
    current->swap();
    return data;
  }

  // Keeps its state between commands. Tests call load() on it after setting a password, which
  // brings back the locked state a new start of the program would meet.
  std::unique_ptr<appstate::Config> config_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  ScriptedTerminal terminal_;
};

// The rows run in order on one configuration and some build on earlier ones. The endpoint row
// stores host, scheme and port; path-style, signature and region then each change one field and
// expect the others kept, so these rows can't be reordered or run alone.
TEST_F(CliTest, PlainSettingsTakeTheirValueFromTheCommandLine) {
  struct Case {
    const char* key;
    const char* value;
    // The member of the settings that holds the value, which is not always the key with its dashes
    // replaced: id lands inside s3_cred, and endpoint, path-style, signature and region share
    // s3_endpoint.
    const char* member;
    // Compared with the whole member, so a row for one field of s3_endpoint also fails if a
    // neighbouring field changes.
    json expected;
  };
  const Case cases[] = {
      {"id", "AKID", "s3_cred", {{"id", "AKID"}, {"secret", ""}}},
      {"bucket", "photos", "bucket", "photos"},
      {"bucket", "", "bucket", nullptr},
      {"compress", "no", "compress", false},
      {"encrypt", "OFF", "encrypt", false},
      {"rrs", "1", "rrs", true},
      {"transfers", "8", "transfers", 8},
      {"bandwidth-limit", "512", "bandwidth_limit", 512},
      {"bandwidth-limit", "none", "bandwidth_limit", 0},
      {"endpoint",
       "http://127.0.0.1:4569/",
       "s3_endpoint",
       {{"host", "127.0.0.1"},
        {"scheme", "http"},
        {"port", 4569},
        {"path_style", false},
        {"signature", "v4"},
        {"region", nullptr}}},
      {"path-style",
       "true",
       "s3_endpoint",
       {{"host", "127.0.0.1"},
        {"scheme", "http"},
        {"port", 4569},
        {"path_style", true},
        {"signature", "v4"},
        {"region", nullptr}}},
      {"signature",
       "V2",
       "s3_endpoint",
       {{"host", "127.0.0.1"},
        {"scheme", "http"},
        {"port", 4569},
        {"path_style", true},
        {"signature", "v2"},
        {"region", nullptr}}},
      {"region",
       "eu-west-1",
       "s3_endpoint",
       {{"host", "127.0.0.1"},
        {"scheme", "http"},
        {"port", 4569},
        {"path_style", true},
        {"signature", "v2"},
        {"region", "eu-west-1"}}},
      {"multipart-threshold", "5242880", "multipart_threshold", 5242880},
      {"multipart-threshold", "4294967296", "multipart_threshold", 4294967296LL},
      {"storage-class", "standard-ia", "storage_class", "STANDARD_IA"},
      {"storage-class", "Glacier_IR", "storage_class", "GLACIER_IR"},
      {"feedback-url", "https://feedback.example.org/form?via=app", "feedback_url",
       "https://feedback.example.org/form?via=app"},
      {"feedback-url", "http://127.0.0.1:8080", "feedback_url", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(set(c.key, c.value), kExitOk) << err_.str();
    EXPECT_EQ((*config_)[c.member], c.expected);
    // On the temporary json, [] gives null for a member that is absent, so the row that empties
    // the bucket passes whether null is stored or nothing is. The checks further down that need a
    // member gone use contains() instead.
    EXPECT_EQ(saved()[c.member], c.expected);
  }
  EXPECT_EQ(run(ConfigShow{}), kExitOk);
  // The limit was last set with "none", which is stored as 0 and has to be shown as a word again.
  // Searching for both lines in one string also fixes their order.
  EXPECT_NE(out_.str().find("transfers: 8\nbandwidth-limit: none\n"), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("storage-class: GLACIER_IR\n"), std::string::npos) << out_.str();
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(out_.str().find("\nfeedback-url: http://127.0.0.1:8080\n"), std::string::npos)
      << out_.str();
  // "" clears the feedback endpoint: the member goes away.
  EXPECT_EQ(set("feedback-url", ""), kExitOk) << err_.str();
  EXPECT_FALSE(saved().contains("feedback_url"));
  EXPECT_EQ(run(ConfigShow{}), kExitOk);
  EXPECT_NE(out_.str().find("\nfeedback-url: (not set)\n"), std::string::npos) << out_.str();
  // Back to the provider's endpoint: the member goes away.
  for (auto [key, value] : {std::pair{"endpoint", "https://s3.amazonaws.com"},
                            {"path-style", "false"},
                            {"signature", "v4"},
                            {"region", ""}}) {
    EXPECT_EQ(set(key, value), kExitOk) << err_.str();
  }
  // Checked after all four resets, since the table above left path_style true, signature v2 and
  // region eu-west-1 behind along with the custom host.
  EXPECT_FALSE(saved().contains("s3_endpoint"));
}

TEST_F(CliTest, InvalidValuesFailAndChangeNothing) {
  // Several values sit right beside accepted ones: 5242879 is one below the smallest threshold the
  // test above stores, and 4294967297 one above the largest. "4 " shows that the whole text must
  // be a number, and the twenty-digit values don't fit in 64 bits. "none" is a word for
  // bandwidth-limit but not for transfers.
  const std::pair<const char*, const char*> cases[] = {
      {"compress", "maybe"},
      {"endpoint", "s3.example.com"},
      {"endpoint", "ftp://host"},
      {"endpoint", "http://host:99999"},
      {"endpoint", "http://bad host"},
      {"signature", "v3"},
      {"region", "Not A Region"},
      {"bucket", "\xff\xfe"},
      {"transfers", "0"},
      {"transfers", "33"},
      {"transfers", "4 "},
      {"transfers", "none"},
      {"bandwidth-limit", "-1"},
      {"bandwidth-limit", "1.5"},
      {"bandwidth-limit", "fast"},
      {"bandwidth-limit", "99999999999999999999"},
      {"multipart-threshold", "5242879"},  // parts below 5 MiB are refused by the service
      {"multipart-threshold", "4294967297"},
      {"multipart-threshold", "64M"},
      {"multipart-threshold", "-1"},
      {"multipart-threshold", ""},
      {"multipart-threshold", "99999999999999999999"},
      {"storage-class", "GLACIER"},  // needs a restore request before reading: not offered
      {"storage-class", "DEEP_ARCHIVE"},
      {"storage-class", ""},
      {"feedback-url", "feedback.example.org"},
      {"feedback-url", "ftp://feedback.example.org/"},
      {"feedback-url", "https://"},
      {"feedback-url", "https://user:pw@feedback.example.org/"},
      {"feedback-url", "https://feedback.example.org:http/"},
      {"feedback-url", "https://feedback.example.org:70000/"},
      {"feedback-url", "https://feedback example.org/"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    EXPECT_EQ(set(key, value), kExitFailed);
    // rfind with position 0 can match at the very start alone, so this is a test for the prefix.
    EXPECT_EQ(err_.str().rfind("brenvik: ", 0), 0u) << err_.str();
  }
  // The file has never existed in this test, so a single save by one of the refused commands would
  // show up here.
  EXPECT_FALSE(appstate_tests::exists(fn())) << "nothing was saved";
  // The file check can't see a change made in memory and left unsaved; this one can, for the
  // compress=maybe row.
  EXPECT_EQ((*config_)["compress"], true);
}

TEST_F(CliTest, APipedSecretIsStoredAndAppearsNowhereElse) {
  const std::string secret = "wJdvqABhvDYDA/E6CENBR+wNbEscUUeXEGORJCNNY";
  // Has to exist before the first command runs, so that whatever is logged while the secrets are
  // handled gets recorded.
  testing_support::LogCapture capture;
  EXPECT_EQ(set("secret", std::nullopt, secret + "\n"), kExitOk) << err_.str();
  // A Windows line ending is removed whole, carriage return included, while the space inside the
  // value is kept.
  EXPECT_EQ(set("encryption-key", std::nullopt, "enc key\r\n"), kExitOk) << err_.str();
  EXPECT_EQ(saved()["s3_cred"]["secret"], secret);
  EXPECT_EQ(saved()["encryption_key"], "enc key");
  EXPECT_TRUE(terminal_.prompts.empty()) << "piped input is not a terminal";

  EXPECT_EQ(run(ConfigShow{}), kExitOk);
  std::string shown = out_.str();
  EXPECT_NE(shown.find("secret: ********\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("encryption-key: ********\n"), std::string::npos) << shown;
  // A secret that was never set is told apart from a hidden one, so the mask itself says that a
  // value exists.
  EXPECT_NE(shown.find("password: (not set)\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(secret), std::string::npos);
  // Looks at the raw bytes of the file. saved() returns the same secret from that file through the
  // key file, so it is stored there, but not as readable text.
  EXPECT_EQ(appstate_tests::slurp(fn()).find(secret), std::string::npos);
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.full_message.find(secret), std::string::npos) << record.full_message;
  }
  EXPECT_EQ(set("secret", std::nullopt, ""), kExitFailed) << "no input, no change";
  // The failed command must leave the earlier secret in place rather than replace it with an empty
  // one.
  EXPECT_EQ(saved()["s3_cred"]["secret"], secret);
}

TEST_F(CliTest, OnATerminalASecretIsTypedTwiceAlike) {
  terminal_.answers = {"first", "first"};
  EXPECT_EQ(set("password", std::nullopt, "", true), kExitOk) << err_.str();
  EXPECT_EQ(terminal_.prompts.size(), 2u);
  EXPECT_EQ(saved()["password"], "first");

  // With a password set, the changing command asks for it first; typos are asked again.
  config_->load();
  // Cleared so that the count below covers the next command alone.
  terminal_.prompts.clear();
  // Used in turn: "wrong" is refused and asked again, "first" unlocks the settings, "second" is
  // the new password and "typo" its repetition. The last two don't match, so the command fails
  // after four prompts and the old password stays.
  terminal_.answers = {"wrong", "first", "second", "typo"};
  EXPECT_EQ(set("password", std::nullopt, "", true), kExitFailed);
  EXPECT_NE(err_.str().find("differ"), std::string::npos) << err_.str();
  EXPECT_EQ(terminal_.prompts.size(), 4u);
  EXPECT_NE(terminal_.prompts[0].find(kProtectedText), std::string::npos);
  EXPECT_EQ(saved()["password"], "first");
}

TEST_F(CliTest, WithAPasswordSetChangesNeedItFirst) {
  terminal_.answers = {"pw", "pw"};
  // An ASSERT, because without a stored password the rest of the test would check nothing.
  ASSERT_EQ(set("password", std::nullopt, "", true), kExitOk);
  config_->load();
  ASSERT_TRUE(config_->immutable());

  // The value is on the command line, so the piped line is read as the password. Unlike on the
  // terminal, a wrong one ends the command here.
  EXPECT_EQ(set("rrs", "true", "wrong\n"), kExitFailed);
  EXPECT_EQ(err_.str(), "brenvik: Wrong password\n");
  EXPECT_EQ(set("rrs", "true", ""), kExitFailed) << "no answer";
  EXPECT_EQ(saved()["rrs"], false);

  EXPECT_EQ(set("rrs", "true", "pw\n"), kExitOk) << err_.str();
  EXPECT_EQ(saved()["rrs"], true);
  // Piped: the password comes first, then the secret's value.
  config_->load();
  // Two lines for two questions: "pw" is used up by the password check and "new secret" is left as
  // the value. If the order were swapped, the secret would be tried as the password.
  EXPECT_EQ(set("secret", std::nullopt, "pw\nnew secret\n"), kExitOk) << err_.str();
  EXPECT_EQ(saved()["s3_cred"]["secret"], "new secret");
  // Reading needs no password.
  config_->load();
  EXPECT_EQ(run(ConfigShow{}), kExitOk);
}

TEST_F(CliTest, JobsAreAddedListedAndRemovedByNameIgnoringCase) {
  std::string source = dir_ / "docs";
  std::filesystem::create_directory(source);
  // In order: name, source, target, exclude masks, excluded folders, propagate deletions. With no
  // target given, the job is expected to get the default one for its source.
  JobAdd add{"Nightly", source, std::nullopt, {"*.tmp"}, {source + "/cache"}, true};
  EXPECT_EQ(run(add), kExitOk) << err_.str();
  // Both jobs may share a source folder. The slash given here must not be doubled in the stored
  // source, and the one at the end of the target is dropped: "/pc/photos/" becomes "/pc/photos".
  EXPECT_EQ(run(JobAdd{.name = "Photos", .source = source + "/", .target = "/pc/photos/"}), kExitOk)
      << err_.str();

  fsmap::BackupJobs jobs = appstate::backup_jobs(saved());
  ASSERT_EQ(jobs.size(), 2u);
  // The jobs are keyed by freshly made ids, so their order here is unknown and they are told apart
  // by name.
  for (const auto& [id, job] : jobs) {
    EXPECT_EQ(id.size(), 36u) << "a fresh job id";
    ASSERT_EQ(job.include_folders.size(), 1u);
    EXPECT_EQ(job.include_folders[0].source_path, source + "/");
    if (job.name == "Nightly") {
      EXPECT_EQ(job.include_folders[0].target_path, fsmap::default_target_path(source + "/"));
      EXPECT_EQ(job.include_folders[0].exclude_masks, (std::vector<std::string>{"*.tmp"}));
      // Excluded folders are stored with a slash at the end, like the source, though the command
      // was given "/cache" without one.
      EXPECT_EQ(job.exclude_folders, (std::vector<std::string>{source + "/cache/"}));
      EXPECT_TRUE(job.propagate_deletes);
    } else {
      EXPECT_EQ(job.include_folders[0].target_path, "/pc/photos");
      EXPECT_FALSE(job.propagate_deletes);
    }
  }
  EXPECT_EQ(run(JobList{}), kExitOk);
  // Position 0 means Nightly is listed first, ahead of Photos.
  EXPECT_EQ(out_.str().find("Nightly (propagates deletions)\n"), 0u) << out_.str();
  EXPECT_NE(out_.str().find("Photos\n  " + source + "/ -> /pc/photos\n"), std::string::npos);

  EXPECT_EQ(run(JobAdd{.name = "NIGHTLY", .source = source}), kExitFailed)
      << "the name is taken, ignoring case";
  EXPECT_EQ(run(JobAdd{.name = "Elsewhere", .source = dir_ / "missing"}), kExitFailed);
  EXPECT_NE(err_.str().find("Not a folder"), std::string::npos);
  EXPECT_EQ(run(JobRemove{"nightly"}), kExitOk) << err_.str();
  EXPECT_EQ(run(JobRemove{"nightly"}), kExitFailed);
  // The message repeats the name as it was typed, not as it was once stored.
  EXPECT_EQ(err_.str(), "brenvik: Job named 'nightly' was not found\n");
  // The earlier map is a copy and doesn't follow the removal, so the jobs are read again.
  jobs = appstate::backup_jobs(saved());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs.begin()->second.name, "Photos");
}

// The scheduler the commands find: systemd (a stand-in systemctl answers) with its unit folder
// under the test's folder.
class SchedulerEnv : public platform::EnvWrapper {
 public:
  explicit SchedulerEnv(std::string config_home)
      : EnvWrapper(platform::Env::get()), config_home_(std::move(config_home)) {}
  std::optional<std::string> getenv(const std::string& name) override {
    // Systemd looks for a user's units in systemd/user below this folder, so redirecting it keeps
    // the tests out of the real units of whoever runs them.
    if (name == "XDG_CONFIG_HOME") return config_home_;
    // Reported as not set, so a value in the tester's own environment can't affect which scheduler
    // is chosen.
    if (name == "BRENVIK_SCHEDULER") return std::nullopt;
    return EnvWrapper::getenv(name);
  }

 private:
  std::string config_home_;
};

// Each step changes one part of the limit and keeps the other; a refused value changes nothing.
TEST_F(CliTest, AJobsDeletionLimitIsSetRaisedAndLifted) {
  std::filesystem::create_directory(dir_ / "docs");
  ASSERT_EQ(run(JobAdd{.name = "Docs", .source = dir_ / "docs", .propagate_deletes = true}),
            kExitOk)
      << err_.str();
  // Runs one "job set docs deletion-limit ..." through the real parser. The job is stored as
  // "Docs", so each step also finds it ignoring case.
  auto set_limit = [&](std::vector<std::string> words) {
    std::vector<std::string> args{"job", "set", "docs", "deletion-limit"};
    args.insert(args.end(), words.begin(), words.end());
    return run(*parse_command_line(args).command);
  };
  // The steps build on each other: "500 files" expects the 80% set before it, and the refused rows
  // repeat 80 and 500 because nothing may change. "off" is stored as 100 percent with no file
  // count, which is why the "0%" after it is reported without a number of files.
  const struct {
    std::vector<std::string> words;
    int status;
    const char* out;  // or the error
    int percent;
    // Empty when the number of files isn't limited, which differs from a limit of 0 files.
    std::optional<std::int64_t> files;
  } steps[] = {
      {{"80%"}, kExitOk, "Docs: deletion limit 80% or 1000 files\n", 80, 1000},
      {{"500", "files"}, kExitOk, "Docs: deletion limit 80% or 500 files\n", 80, 500},
      {{"101%"},
       kExitFailed,
       "brenvik: Invalid deletion limit: '101%' (a share is a whole number from 0% to 100%)\n",
       80,
       500},
      {{"-1", "files"},
       kExitFailed,
       "brenvik: Invalid deletion limit: '-1 files' (a number of files is a whole number from 0 "
       "up)\n",
       80,
       500},
      {{"x%"},
       kExitFailed,
       "brenvik: Invalid deletion limit: 'x%' (a share is a whole number from 0% to 100%)\n",
       80,
       500},
      {{"off"}, kExitOk, "Docs: deletion limit off\n", 100, std::nullopt},
      {{"0%"}, kExitOk, "Docs: deletion limit 0%\n", 0, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.words));
    EXPECT_EQ(set_limit(step.words), step.status);
    EXPECT_EQ(step.status == kExitOk ? out_.str() : err_.str(), step.out);
    // Copied out, since the map is a temporary that is gone at the end of this statement.
    const fsmap::JobRecord job = appstate::backup_jobs(saved()).begin()->second;
    EXPECT_EQ(job.deletion_limit_percent, step.percent);
    EXPECT_EQ(job.deletion_limit_files, step.files);
  }
  // The file limit was lifted by "off" above and stays lifted, so the list shows the share alone.
  EXPECT_EQ(set_limit({"50%"}), kExitOk);
  EXPECT_EQ(run(JobList{}), kExitOk);
  EXPECT_NE(out_.str().find("  deletion limit: 50%\n"), std::string::npos) << out_.str();
  EXPECT_EQ(run(*parse_command_line({"job", "set", "Other", "deletion-limit", "off"}).command),
            kExitFailed);
  EXPECT_EQ(err_.str(), "brenvik: Job named 'Other' was not found\n");
}

TEST_F(CliTest, JobsAreScheduledRenamedAndRemovedWithTheirTask) {
  testing_support::FakeCommands commands;
  SchedulerEnv env(dir_ / "xdg");
  // Declared after env and so destroyed before it: the replacement environment is no longer
  // installed by the time the object goes away.
  platform::ScopedEnv scoped(env);
  // The test's own view of the unit folder. The path has to match what the commands derive from
  // XDG_CONFIG_HOME, or the checks would look at a folder nobody writes to.
  scheduler::SystemdScheduler units(dir_ / "xdg/systemd/user");
  std::filesystem::create_directory(dir_ / "docs");
  ASSERT_EQ(run(JobAdd{.name = "Docs", .source = dir_ / "docs"}), kExitOk) << err_.str();
  // Kept for the whole test: the id survives the rename, and the run record is filed under it
  // rather than under the name.
  const std::string id = appstate::backup_jobs(saved()).begin()->first;
  auto schedule = [&](std::vector<std::string> words) {
    std::vector<std::string> args{"job", "schedule", "docs"};
    args.insert(args.end(), words.begin(), words.end());
    return run(*parse_command_line(args).command);
  };

  // The stored column is what the scheduler must hold after the step, so the refused rows repeat
  // the weekly schedule before them. Their out is empty because errors go to the other stream.
  // Weekdays are bits: Monday is 1 and Thursday 8, so "mon,thu" becomes 1 | 8 = 9.
  const struct {
    std::vector<std::string> words;
    int status;
    const char* out;
    std::optional<scheduler::Schedule> stored;
  } steps[] = {
      {{"daily", "17:00"},
       kExitOk,
       "Docs: Every day at 17:00\n",
       scheduler::Schedule::daily(17, 0)},
      {{"weekly", "mon,thu", "09:30"},
       kExitOk,
       "Docs: Every Monday and Thursday at 09:30\n",
       scheduler::Schedule::weekly(1 | 8, 9, 30)},
      {{"daily", "25:00"}, kExitFailed, "", scheduler::Schedule::weekly(1 | 8, 9, 30)},
      {{"every", "5", "hours"}, kExitFailed, "", scheduler::Schedule::weekly(1 | 8, 9, 30)},
      {{"off"}, kExitOk, "Docs: not scheduled\n", std::nullopt},
      {{"every", "6", "hours"}, kExitOk, "Docs: Every 6 hours\n", scheduler::Schedule::every(6)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.words));
    EXPECT_EQ(schedule(step.words), step.status) << err_.str();
    EXPECT_EQ(out_.str(), step.out);
    std::optional<scheduler::TaskRecord> task = scheduler::job_task(units, "Docs");
    // Compares whether a task exists on both sides first; the guard below then keeps the
    // comparison of schedules from reading an empty optional after "off".
    EXPECT_EQ(task.has_value(), step.stored.has_value());
    if (task && step.stored) {
      EXPECT_EQ(task->schedule, *step.stored);
    }
  }
  EXPECT_EQ(scheduler::job_task(units, "Docs")->args, std::vector<std::string>{"--job=Docs"});

  // The list shows the schedule and the last run with its outcome.
  scheduler::record_run(dir_.path(), id, {1765900800, scheduler::RunOutcome::kIncomplete});
  EXPECT_EQ(run(JobList{}), kExitOk);
  // The search stops before the time, because the next run depends on when the test is executed.
  EXPECT_NE(out_.str().find("\n  schedule: Every 6 hours (next run "), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("\n  last run: "), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(", incomplete\n"), std::string::npos) << out_.str();

  // Rename moves the task with its timing; a name taken by another job is refused.
  ASSERT_EQ(run(JobAdd{.name = "Other", .source = dir_ / "docs"}), kExitOk) << err_.str();
  // Refused although the spelling differs, since "Other" already exists and names are compared
  // ignoring case.
  EXPECT_EQ(run(JobRename{"docs", "OTHER"}), kExitFailed);
  EXPECT_EQ(run(JobRename{"missing", "x"}), kExitFailed);
  EXPECT_EQ(err_.str(), "brenvik: Job named 'missing' was not found\n");
  EXPECT_EQ(run(JobRename{"docs", "Docs 1.2"}), kExitOk) << err_.str();
  EXPECT_FALSE(scheduler::job_task(units, "Docs"));
  std::optional<scheduler::TaskRecord> moved = scheduler::job_task(units, "Docs 1.2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->schedule, scheduler::Schedule::every(6));
  // The name now holds a space, and the option must still be one argument rather than two.
  EXPECT_EQ(moved->args, std::vector<std::string>{"--job=Docs 1.2"});
  // Looked up by the old id: at() throws if the rename had made a new job instead of changing this
  // one.
  EXPECT_EQ(appstate::backup_jobs(saved()).at(id).name, "Docs 1.2");
  EXPECT_EQ(run(JobList{}), kExitOk);
  // The slash operator binds tighter than plus, so the path is joined first and the text put in
  // front of it afterwards.
  EXPECT_NE(out_.str().find("Other\n  " + dir_ / "docs/ -> "), std::string::npos);
  EXPECT_NE(out_.str().find("  schedule: none\n  last run: never\n"), std::string::npos)
      << out_.str();

  // Remove takes the task and the run record with it.
  EXPECT_EQ(run(JobRemove{"docs 1.2"}), kExitOk) << err_.str();
  EXPECT_FALSE(scheduler::job_task(units, "Docs 1.2"));
  EXPECT_FALSE(scheduler::last_run(dir_.path(), id));
  // Nothing may be left of any unit, under the old name or the new one. The folder itself must
  // still be there, since is_empty throws on a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "xdg/systemd/user"));
}

// A folder name that is not UTF-8 is legal on the disk but can't be kept in the settings: the job
// is refused with the name shown escaped, and the settings stay as they were.
TEST_F(CliTest, AJobFolderWhoseNameIsNotUtf8IsRefused) {
  // The byte e9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence, and here
  // nothing follows it.
  const std::string bad = dir_ / "caf\xe9";
  std::filesystem::create_directory(bad);
  std::filesystem::create_directory(dir_ / "docs");
  // The bad name is tried once as the source and once as an excluded folder beside a valid source,
  // so checking the source alone would not be enough.
  const JobAdd cases[] = {
      {.name = "Latin-1", .source = bad},
      {.name = "Excluding", .source = dir_ / "docs", .exclude_folders = {bad}},
  };
  for (const JobAdd& add : cases) {
    SCOPED_TRACE(add.name);
    EXPECT_EQ(run(add), kExitFailed);
    EXPECT_NE(err_.str().find("not valid UTF-8"), std::string::npos) << err_.str();
    // The doubled backslash makes this a search for the visible characters \xe9, not for the raw
    // byte.
    EXPECT_NE(err_.str().find("caf\\xe9"), std::string::npos) << err_.str();
  }
  // Checked in memory, where a job that was added before the refusal would still be found.
  EXPECT_TRUE(appstate::backup_jobs(config_->copy()).empty());
}

// The second argument asks for a folder path, which ends in a slash.
TEST(LocalPathTest, MakesAbsoluteNormalisedPaths) {
  std::string cwd = platform::Env::get().current_dir();
  EXPECT_EQ(cli::local_path("/a/b", false), "/a/b");
  EXPECT_EQ(cli::local_path("/a/b", true), "/a/b/");
  // The empty part and "." are dropped and "b/.." cancels out, leaving /a/c, with one slash at the
  // end.
  EXPECT_EQ(cli::local_path("/a//./b/../c/", true), "/a/c/");
  // Going up from the root stays at the root, and the folder's slash isn't added a second time.
  EXPECT_EQ(cli::local_path("/..", true), "/");
  // The expected path goes through local_path as well, so the check holds even if the current
  // folder's own path gets normalised.
  EXPECT_EQ(cli::local_path("x/y", false), cli::local_path(cwd + "/x/y", false));
}

}  // namespace
}  // namespace cli
