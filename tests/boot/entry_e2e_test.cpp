// The built program run as a child process with its settings folder in a temporary folder: the
// files a first start makes, settings files that must stop start-up, job mode, usage errors and
// secrets that travel only through standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "appstate/config_fixture.h"
#include "filedb/sqlite.h"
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

  // Sets the application password (piped, so given once).
  void set_app_password(const std::string& password) {
    ProgramResult set = run({"config", "set", "password"}, password + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
  }

  testing_support::TempDir dir_;
};

// Standard error or standard output without any control character but line feeds.
void expect_no_controls(const std::string& text) {
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
}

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
       {std::vector<std::string>{"--bogus"}, {"config", "set", "colour", "red"}}) {
    ProgramResult result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("usage: brenvik", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("brenvik: error: "), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_NE(run({"--bogus"}).err.find("no such option: --bogus"), std::string::npos);
  // Without a command the program opens its window; without a display it says what to do.
  ProgramResult windowless = run({});
  EXPECT_EQ(windowless.status, 2);
  EXPECT_NE(windowless.err.find("brenvik: no display"), std::string::npos) << windowless.err;
  EXPECT_NE(windowless.err.find("brenvik --help"), std::string::npos) << windowless.err;
  EXPECT_TRUE(windowless.out.empty());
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

// A job run that fails while nobody watches (started by the scheduler: no terminal, no session
// bus address in its environment) is shown on the desktop, found through the session's socket,
// naming the run's log file.
TEST_F(EntryTest, AFailedJobRunIsShownOnTheDesktop) {
  std::filesystem::create_directories(dir_ / "docs");
  ASSERT_EQ(run({"job", "add", "Night & <day>", dir_ / "docs"}).status, 0);
  const std::string bin = dir_ / "bin";
  const std::string runtime = dir_ / "runtime";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(runtime);
  spit(runtime + "/bus", "");
  // The stand-in notify-send writes its arguments and the bus address, one per line.
  spit(bin + "/notify-send",
       "#!/bin/sh\n"
       "{ echo \"$DBUS_SESSION_BUS_ADDRESS\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
           dir_ / "notified.txt" + "'\n");
  std::filesystem::permissions(bin + "/notify-send", std::filesystem::perms::owner_all);

  boot_tests::ProgramRun job;
  job.args = {"--job=Night & <day>"};
  job.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"},
             {"HOME", dir_ / "home"},
             {"XDG_RUNTIME_DIR", runtime},
             {"PATH", bin + ":" + std::getenv("PATH")}};
  ProgramResult failed = boot_tests::run_program(job);
  EXPECT_EQ(failed.status, 1);
  const std::string notified = slurp(dir_ / "notified.txt");
  const std::string log_dir = settings("logs");
  EXPECT_EQ(notified.rfind("unix:path=" + runtime +
                               "/bus\n--app-name=Brenvik\n"
                               "--urgency=critical\n--\nBackup job 'Night & <day>' failed\n"
                               "No bucket is set",
                           0),
            0u)
      << notified;
  const size_t log = notified.find("\nLog: " + log_dir + "/");
  ASSERT_NE(log, std::string::npos) << notified;
  const std::string log_path = notified.substr(log + 6, notified.size() - log - 7);
  EXPECT_NE(slurp(log_path).find("Running backup job 'Night & <day>'"), std::string::npos)
      << log_path;
}

// Files of an earlier version that can't be taken over leave everything as it was, say why, and
// start-up goes on: a truncated settings file (kept, no settings file written), a jobs file
// beside settings of now (taken without the application password), a settings file beside
// settings of now (neither read nor deleted), and a file database another program is writing to
// (start-up ends with the reason; the earlier tables stay for the next start).
TEST_F(EntryTest, EarlierFilesThatCantBeTakenOverChangeNothing) {
  std::filesystem::create_directories(settings());
  spit(settings("settings.xml"), "<Settings crypto_key_hash='00'><s3><id value='x'/>");
  ProgramResult truncated = run({"job", "list"});
  EXPECT_EQ(truncated.status, 0) << truncated.err;
  EXPECT_NE(truncated.err.find("brenvik: The settings of an earlier version (settings.xml) were "
                               "not imported: settings.xml is not well-formed XML"),
            std::string::npos)
      << truncated.err;
  EXPECT_TRUE(exists(settings("settings.xml")));
  EXPECT_FALSE(exists(settings("config.json")));
  EXPECT_NE(logs().find(" ERROR-main: The settings of an earlier version"), std::string::npos);

  set_app_password("now");
  spit(settings("backups.xml"),
       "<Backups><Job name='Old'><Engine><Exclude path='/tmp'/></Engine></Job></Backups>");
  ProgramResult jobs = run({"job", "list"});
  EXPECT_EQ(jobs.status, 0) << jobs.err;
  EXPECT_NE(jobs.err.find("brenvik: Imported 1 backup job of an earlier version (backups.xml)"),
            std::string::npos)
      << jobs.err;
  EXPECT_NE(jobs.out.find("Old"), std::string::npos) << jobs.out;
  EXPECT_FALSE(exists(settings("backups.xml")));
  EXPECT_TRUE(exists(settings("settings.xml"))) << "settings of now: the file is not read";
  EXPECT_EQ(jobs.err.find("settings.xml"), std::string::npos) << jobs.err;

  // Another program holds the file database; the earlier tables wait for the next start.
  {
    filedb::sqlite::Connection legacy(settings("filedb.db"));
    legacy.exec("CREATE TABLE fs (id INTEGER PRIMARY KEY, name TEXT)");
    legacy.exec(
        "CREATE TABLE fsitems (id INTEGER PRIMARY KEY, fs_id INTEGER, path TEXT,"
        " isdir BOOLEAN, size INTEGER, selective_hash TEXT)");
    legacy.exec("BEGIN IMMEDIATE");
    ProgramResult locked = run({"job", "list"});
    EXPECT_EQ(locked.status, 255);
    EXPECT_NE(locked.err.find("The file database of an earlier version could not be converted: "),
              std::string::npos)
        << locked.err;
    EXPECT_NE(locked.err.find("it is tried again at the next start"), std::string::npos);
    legacy.exec("ROLLBACK");
  }
  ProgramResult converted = run({"job", "list"});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(converted.err.find("Converted the file database of an earlier version: 0 buckets"),
            std::string::npos)
      << converted.err;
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

// A name that carries a line feed or a terminal's control sequence is shown and logged escaped:
// it can't forge a log line, and nothing reaches the terminal raw.
TEST_F(EntryTest, NamesFromOutsideAreEscapedOnTheTerminalAndInTheLog) {
  const std::string hostile = "miss\n2011-01-15 09:30:00 INFO-main: forged\x1b[2J\x07";
  const std::string escaped = "miss\\n2011-01-15 09:30:00 INFO-main: forged\\x1b[2J\\x07";
  ProgramResult failed = run({"job", "add", "Nightly", dir_ / hostile});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find(escaped), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << "one line: " << failed.err;
  expect_no_controls(failed.err);
  const std::string log = logs();
  EXPECT_NE(log.find("Command failed: Not a folder: " + dir_ / escaped), std::string::npos) << log;
  EXPECT_EQ(log.find("\n2011-01-15 09:30:00 INFO-main: forged"), std::string::npos) << log;
  expect_no_controls(log);

  // A job name from the command line, listed back.
  std::filesystem::create_directories(dir_ / "docs");
  ASSERT_EQ(run({"job", "add", "Night\x1b]0;owned\x07ly\r", dir_ / "docs"}).status, 0);
  ProgramResult listed = run({"job", "list"});
  EXPECT_EQ(listed.out.find("Night\\x1b]0;owned\\x07ly\\r\n"), 0u) << listed.out;
  expect_no_controls(listed.out);

  // A usage error names the argument it could not take.
  ProgramResult usage = run({"config", "set", "colour\x1b[2J\n", "red"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("brenvik: error: unknown setting: colour\\x1b[2J\\n\n"),
            std::string::npos)
      << usage.err;
  expect_no_controls(usage.err);
}

// Only the owner may read what the program keeps: the file database names every file backed up,
// the logs name them too.
TEST_F(EntryTest, TheDatabaseAndTheLogsAreTheOwnersOnly) {
  const mode_t previous = ::umask(022);
  ProgramResult shown = run({"config", "show"});
  ::umask(previous);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(file_mode(settings("filedb.db")), 0600u);
  EXPECT_EQ(file_mode(settings("logs")), 0700u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings("logs"))) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(file_mode(entry.path()), entry.is_directory() ? 0700u : 0600u);
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 1u);
}

// A settings folder or key file that others may read or change is warned about: in the log, and
// on standard error for a command.
TEST_F(EntryTest, ASettingsFolderOrKeyFileOthersCanReadDrawsAWarning) {
  ASSERT_EQ(run({"config", "set", "bucket", "photos"}).status, 0);
  struct Case {
    const char* name;
    unsigned folder, key;
    std::vector<std::string> warnings;
  };
  const std::string folder_warning = "The settings folder " + settings() +
                                     " can be read or changed by other users (permissions 0755)";
  const std::string key_warning = "The settings key file " + settings("config.key") +
                                  " can be read or changed by other users (permissions 0604)";
  const Case cases[] = {
      {"both private", 0700, 0600, {}},
      {"a readable folder", 0755, 0600, {folder_warning}},
      {"a key others can read", 0700, 0604, {key_warning}},
      {"both", 0755, 0604, {folder_warning, key_warning}},
      {"a folder the group can change",
       0730,
       0600,
       {"The settings folder " + settings() +
        " can be read or changed by other users (permissions 0730)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings("logs"));
    ::chmod(settings("config.key").c_str(), c.key);
    ::chmod(settings().c_str(), c.folder);
    ProgramResult shown = run({"config", "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    size_t lines = 0;
    for (size_t at = 0; (at = shown.err.find("brenvik: warning: ", at)) != std::string::npos;
         ++at) {
      ++lines;
    }
    EXPECT_EQ(lines, c.warnings.size()) << shown.err;
    for (const std::string& warning : c.warnings) {
      EXPECT_NE(shown.err.find("brenvik: warning: " + warning), std::string::npos) << shown.err;
      EXPECT_NE(logs().find(" WARNING-main: " + warning), std::string::npos) << logs();
    }
  }
  ::chmod(settings().c_str(), 0700);
}

// The process can't be dumped: no core file (and no other process of the user) gets at the keys
// and passwords in its memory. The kernel shows it in the owner of the process's files in /proc,
// which become root's for a process that is not dumpable: the program is run as an ordinary user
// and looked at while it waits for a secret on standard input.
TEST_F(EntryTest, TheProcessCannotBeDumped) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const std::string& path : {dir_.path(), dir_ / "xdg", dir_ / "home"}) {
      std::filesystem::create_directories(path);
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  boot_tests::ProgramRun run;
  run.args = {"config", "set", "secret"};
  run.keep_input_open = true;
  run.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"}, {"HOME", dir_ / "home"}};
  if (root) run.uid = kNobody;
  std::optional<uid_t> owner;
  run.while_running = [&](pid_t pid) {
    // The log's first line is written well after main() began.
    if (logs().find("Started Brenvik version") == std::string::npos) return false;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0) owner = st.st_uid;
    ::kill(pid, SIGKILL);
    return true;
  };
  ProgramResult result = boot_tests::run_program(run);
  EXPECT_FALSE(result.timed_out) << result.err;
  ASSERT_TRUE(owner) << "the program never got to wait: " << result.err;
  EXPECT_EQ(*owner, 0u) << "a dumpable process's files are its user's";
}

// The application password protects what the bucket holds as well as the settings: the commands
// that read the bucket ask for it before they do anything else. Job mode runs without it.
TEST_F(EntryTest, CommandsThatReadTheBucketNeedTheApplicationPassword) {
  set_app_password("open sesame");
  const std::string settings_file = slurp(settings("config.json"));
  struct Case {
    std::vector<std::string> args;
    const char* past_the_password;  // how the command fails once it may go on
  };
  const Case cases[] = {
      {{"buckets"}, "No access key is set"},
      {{"ls", "/"}, "No bucket is set"},
      {{"restore", "/docs/", dir_ / "out"}, "No bucket is set"},
      {{"validate"}, "No bucket is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (const std::string& input : {std::string(), std::string("wrong\n")}) {
      ProgramResult refused = run(c.args, input);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "brenvik: Wrong password\n");
    }
    ProgramResult allowed = run(c.args, "open sesame\n");
    EXPECT_EQ(allowed.status, 1);
    EXPECT_NE(allowed.err.find(c.past_the_password), std::string::npos) << allowed.err;
  }
  EXPECT_EQ(slurp(settings("config.json")), settings_file);

  std::filesystem::create_directories(dir_ / "docs");
  ASSERT_EQ(run({"job", "add", "Nightly", dir_ / "docs"}, "open sesame\n").status, 0);
  const std::string with_job = slurp(settings("config.json"));
  // The refused commands above logged "Wrong password" already: the run must add none.
  auto refusals = [&] {
    const std::string text = logs();
    std::size_t count = 0;
    for (std::size_t at = text.find("Wrong password"); at != std::string::npos;
         at = text.find("Wrong password", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t refused_before = refusals();
  ProgramResult job = run({"-j", "Nightly"});
  EXPECT_NE(logs().find("Running backup job 'Nightly'"), std::string::npos) << logs();
  EXPECT_EQ(refusals(), refused_before) << logs();
  EXPECT_EQ(slurp(settings("config.json")), with_job) << "the password stays in the file";
  EXPECT_NE(run({"config", "show"}).out.find("password: ********"), std::string::npos);
}

// The README's table of exit statuses, row by row, against what the program does.
TEST_F(EntryTest, ExitStatusesAreTheOnesTheReadmeGives) {
  const std::string readme = slurp(std::string(BRENVIK_SOURCE_DIR) + "/README.md");
  struct Case {
    const char* row;  // the start of the README's row
    std::function<void()> prepare;
    std::vector<std::string> args;
    int status;
  };
  auto unreadable_settings = [&] {
    ASSERT_EQ(run({"config", "set", "bucket", "photos"}).status, 0);
    spit(settings("config.json"), "garbage");
  };
  auto no_database = [&] {
    std::filesystem::create_directories(settings("filedb.db"));  // a folder where the file goes
  };
  const Case cases[] = {
      {"| 0 |", [] {}, {"config", "show"}, 0},
      {"| 1 |", [] {}, {"-j", "Missing"}, 1},
      {"| 1 |", [] {}, {"job", "remove", "Missing"}, 1},
      {"| 2 |", [] {}, {"--bogus"}, 2},
      {"| 255 |", unreadable_settings, {"config", "show"}, 255},
      {"| 255 |", unreadable_settings, {"-j", "Nightly"}, 255},
      {"| 255 |", no_database, {"config", "show"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.args[0]);
    std::filesystem::remove_all(settings());
    EXPECT_NE(readme.find("\n" + std::string(c.row)), std::string::npos) << "no such row";
    c.prepare();
    EXPECT_EQ(run(c.args).status, c.status);
  }
  // Start-up failures are not counted among the failures of a command or a run.
  const size_t row = readme.find("\n| 1 |");
  ASSERT_NE(row, std::string::npos);
  const std::string one = readme.substr(row, readme.find('\n', row + 1) - row);
  EXPECT_EQ(one.find("start"), std::string::npos) << one;
}

}  // namespace
}  // namespace boot
