/*
 * Runs the two scheduler back ends, systemd units and the user's crontab, through storing,
 * loading, replacing and removing tasks. FakeCommands answers for systemctl and crontab while it
 * is in scope, and unit files go to a temporary folder, so most tests can compare exact file text,
 * table text and the order of command calls. A parameterized suite puts the same demands on both
 * back ends, and the tests after it pin down what is particular to one. A few tests run the real
 * systemd-analyze, crontab or systemctl and skip themselves where that command doesn't answer.
 */
#include "scheduler/backends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scheduler/job_tasks.h"
#include "scheduler/quoting.h"
#include "support/fake_commands.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"

namespace scheduler {
namespace {

using testing_support::FakeCommands;
using testing_support::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a record with something to quote in it: the environment value holds an apostrophe, a
// percent sign, a dollar sign and double quotes. The expected texts further down are spelled out
// from these exact values, so a change here breaks them.
TaskRecord sample_task(const std::string& job_name) {
  TaskRecord task;
  task.name = task_for_job(job_name);
  task.comment = task_comment(job_name);
  task.app = "/opt/brenvik/bin/brenvik";
  task.args = {"--console", "--job=" + job_name};
  task.wdir = "/home/tester";
  task.env = {"XDG_CONFIG_HOME=/home/tester/it's 50% $HOME \"cfg\""};
  // The first argument is a bit mask of days: 1 | 8 is Monday and Thursday, which comes out as
  // "Mon,Thu" in a timer and as "1,4" in a crontab line.
  task.schedule = Schedule::weekly(1 | 8, 9, 30);
  return task;
}

// Both back ends, each against its stand-in.
class BackendTest : public testing::TestWithParam<std::string> {
 protected:
  // The systemd back end gets a folder that the fixture has not created, so storing must work
  // without one. The crontab back end needs no path, because its table lives in commands_.crontab.
  std::unique_ptr<Scheduler> make() {
    if (GetParam() == "systemd") return std::make_unique<SystemdScheduler>(dir_ / "units");
    return std::make_unique<CrontabScheduler>();
  }
  TempDir dir_;
  FakeCommands commands_;
};

TEST_P(BackendTest, StoreLoadReplaceRemove) {
  auto scheduler = make();
  // A job name with command substitution, both kinds of quotes, a percent sign, a semicolon and a
  // two-byte UTF-8 letter. Loading must give it back unchanged from the stored form.
  const TaskRecord task = sample_task("Docs $(touch x) 'q' \"d\" 50% ;\xc3\xa9");
  EXPECT_FALSE(scheduler->exists(task.name));
  scheduler->store(task);
  std::optional<TaskRecord> loaded = scheduler->load(task.name);
  ASSERT_TRUE(loaded);
  TaskRecord expected = task;
  if (GetParam() == "crontab") expected.comment.clear();  // cron keeps no comment
  EXPECT_EQ(*loaded, expected);

  // Storing again replaces the task: still one.
  TaskRecord changed = task;
  changed.schedule = Schedule::every(4);
  scheduler->store(changed);
  EXPECT_EQ(scheduler->load(task.name)->schedule, Schedule::every(4));
  if (GetParam() == "crontab") {
    // The table started out missing and a task takes one line, so a second line break would mean
    // that the old entry was left beside the new one.
    EXPECT_EQ(std::count(commands_.crontab->begin(), commands_.crontab->end(), '\n'), 1);
  }
  EXPECT_FALSE(scheduler->exists("Backup other"));
  scheduler->remove(task.name);
  EXPECT_FALSE(scheduler->exists(task.name));
  scheduler->remove(task.name);  // nothing there: no error
}

// Follows one job through its life with the functions of job_tasks.h, so that these are tried
// against each back end and not just one.
TEST_P(BackendTest, EnableDisableEnableAgainRenameDelete) {
  auto scheduler = make();
  const JobCommand command = job_command("Docs", {"--console"}, "/usr/bin/brenvik", "/home/t");
  // Enable: a new task, daily at 17:00, with the job's comment.
  schedule_job(*scheduler, "Docs", command);
  std::optional<TaskRecord> task = job_task(*scheduler, "Docs");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->name, "Backup Docs");
  EXPECT_EQ(task->schedule, Schedule::daily(17, 0));
  EXPECT_EQ(task->args, (std::vector<std::string>{"--console", "--job=Docs"}));
  // A schedule set, then Enable again keeps it.
  schedule_job(*scheduler, "Docs", command, Schedule::every(8));
  schedule_job(*scheduler, "Docs", command);
  EXPECT_EQ(job_task(*scheduler, "Docs")->schedule, Schedule::every(8));
  // Disable, and Enable again: a fresh task with the default.
  unschedule_job(*scheduler, "Docs");
  EXPECT_FALSE(job_task(*scheduler, "Docs"));
  schedule_job(*scheduler, "Docs", command);
  EXPECT_EQ(job_task(*scheduler, "Docs")->schedule, Schedule::daily(17, 0));
  // Rename: the task moves, with the same timing and the new job argument.
  schedule_job(*scheduler, "Docs", command, Schedule::weekly(2, 6, 15));
  rename_job_task(*scheduler, "Docs", "Docs 1.2");
  EXPECT_FALSE(job_task(*scheduler, "Docs"));
  std::optional<TaskRecord> renamed = job_task(*scheduler, "Docs 1.2");
  ASSERT_TRUE(renamed);
  // The dot of the job name becomes an underscore in the task name, while the job argument checked
  // below keeps the dot.
  EXPECT_EQ(renamed->name, "Backup Docs 1_2");
  EXPECT_EQ(renamed->schedule, Schedule::weekly(2, 6, 15));
  EXPECT_EQ(renamed->args, (std::vector<std::string>{"--console", "--job=Docs 1.2"}));
  // A rename between names with the same task name keeps the one task.
  rename_job_task(*scheduler, "Docs 1.2", "Docs 1:2");
  // "Docs 1.2" and "Docs 1:2" both give the task "Backup Docs 1_2". A rename that stored the new
  // task and then removed the old name would delete what it had just written. Here the argument is
  // what shows that the rename took place.
  EXPECT_EQ(job_task(*scheduler, "Docs 1:2")->args.back(), "--job=Docs 1:2");
  // Rename of a job without a task does nothing.
  rename_job_task(*scheduler, "Nothing", "Still nothing");
  EXPECT_FALSE(job_task(*scheduler, "Still nothing"));
  // Delete.
  unschedule_job(*scheduler, "Docs 1:2");
  EXPECT_FALSE(job_task(*scheduler, "Docs 1:2"));
}

TEST_P(BackendTest, NameWithLineBreakChangesNothing) {
  auto scheduler = make();
  // The line break also ends up in the "--job=" argument. In a crontab or a unit file it would
  // start a new line, so the record has to be refused as a whole.
  TaskRecord task = sample_task("two\nlines");
  EXPECT_THROW(scheduler->store(task), vesk::ValueError);
  EXPECT_FALSE(scheduler->exists(task.name));
  // The count covers the refused store and the exists call together, since the list has not been
  // emptied in between.
  EXPECT_TRUE(commands_.take_calls().size() <= 1);  // at most the crontab read
}

INSTANTIATE_TEST_SUITE_P(Both, BackendTest, testing::Values("systemd", "crontab"));

TEST(SystemdSchedulerTest, UnitFilesAndSystemctlCalls) {
  TempDir dir;
  FakeCommands commands;
  SystemdScheduler scheduler(dir / "units");
  const TaskRecord task = sample_task("Docs 1.2");
  scheduler.store(task);
  // The unit name is "brenvik-" and the escaped task name, where each blank turns into \x20.
  const std::string stem = "brenvik-Backup\\x20Docs\\x201_2";
  // The first line carries the task name in its tag encoding, with a blank as =20. In the
  // Environment value the percent sign is doubled and the double quotes get a backslash, while
  // $HOME stays as it is because systemd expands no variables there.
  EXPECT_EQ(read_text(dir / ("units/" + stem + ".service")),
            "# brenvik-task: Backup=20Docs=201_2\n"
            "[Unit]\nDescription=Run Brenvik job 'Docs 1.2'\n\n"
            "[Service]\nType=oneshot\nWorkingDirectory=/home/tester\n"
            "Environment=\"XDG_CONFIG_HOME=/home/tester/it's 50%% $HOME \\\"cfg\\\"\"\n"
            "ExecStart=\"/opt/brenvik/bin/brenvik\" \"--console\" \"--job=Docs 1.2\"\n");
  // Persistent=true lets systemd catch up on a run that was missed while the machine was off.
  EXPECT_EQ(read_text(dir / ("units/" + stem + ".timer")),
            "# brenvik-task: Backup=20Docs=201_2\n"
            "[Unit]\nDescription=Run Brenvik job 'Docs 1.2'\n\n"
            "[Timer]\nOnCalendar=Mon,Thu *-*-* 09:30:00\nPersistent=true\n\n"
            "[Install]\nWantedBy=timers.target\n");
  // The order matters: systemd must reload before it knows the new unit files, and a timer that is
  // already running takes up a changed schedule only when restarted.
  EXPECT_EQ(commands.take_calls(),
            (std::vector<std::string>{"systemctl --user daemon-reload",
                                      "systemctl --user enable " + stem + ".timer",
                                      "systemctl --user restart " + stem + ".timer"}));
  scheduler.remove(task.name);
  // "--now" stops the running timer along with disabling it. The reload comes last so that systemd
  // forgets the deleted units.
  EXPECT_EQ(commands.take_calls(),
            (std::vector<std::string>{"systemctl --user disable --now " + stem + ".timer",
                                      "systemctl --user daemon-reload"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "units"));
}

TEST(SystemdSchedulerTest, RefusalOfSystemctlIsAnError) {
  TempDir dir;
  FakeCommands commands;
  commands.systemctl_status = 1;
  SystemdScheduler scheduler(dir / "units");
  EXPECT_THROW(scheduler.store(sample_task("Docs")), vesk::IOError);
}

TEST(SystemdSchedulerTest, TimesFromSystemctlShow) {
  TempDir dir;
  FakeCommands commands;
  SystemdScheduler scheduler(dir / "units");
  Task task(scheduler, "Backup Docs");
  task.set_app("/usr/bin/brenvik", {"--job=Docs"}, "/");
  task.save();
  commands.show_output = "LastTriggerUSec=@1765900800\nNextElapseUSecRealtime=@1765987200\n";
  // A second Task object under the same name has to find the saved record through the scheduler,
  // not through the first object.
  Task stored(scheduler, "Backup Docs");
  EXPECT_FALSE(stored.is_new());
  EXPECT_EQ(stored.times().last_run, 1765900800);
  EXPECT_EQ(stored.times().next_run, 1765987200);
  // A time before 2007 is none; without an answer the next run is computed.
  commands.show_output = "LastTriggerUSec=@1000\nNextElapseUSecRealtime=n/a\n";
  // The same object gives a different answer once show_output has changed, so the times have to be
  // asked for anew. "@1000" would be less than 17 minutes into 1970.
  EXPECT_FALSE(stored.times().last_run);
  EXPECT_TRUE(stored.times().next_run);
}

TEST(SystemdSchedulerTest, LongNamesGiveValidDistinctUnitNames) {
  // The two long names differ in their last word alone, after 407 equal characters. Cutting them
  // to length would make them the same, so something that depends on the whole name must remain in
  // the stem.
  const std::string long_a = "Backup " + std::string(400, 'a') + " one";
  const std::string long_b = "Backup " + std::string(400, 'a') + " two";
  // Each of the 200 bytes is escaped to four characters, which makes 800 of them, so the cut falls
  // among escapes.
  const std::string accented = "Backup " + std::string(200, '\xc3');
  for (const std::string& name : {long_a, long_b, accented}) {
    const std::string stem = SystemdScheduler::unit_stem(name);
    // ".service" has 8 characters, which leaves at most 212 for the stem. The shorter ".timer"
    // then fits as well, and both stay under the usual limit of 255 bytes for a file name.
    EXPECT_LE(stem.size() + std::string(".service").size(), 220u);
    // No escape is cut in half.
    const size_t backslash = stem.rfind('\\');
    if (backslash != std::string::npos) {
      // If the stem ended in the backslash, this index would be the string's size. That reads as a
      // null character, so the check fails cleanly.
      EXPECT_EQ(stem[backslash + 1], 'x');
    }
  }
  EXPECT_NE(SystemdScheduler::unit_stem(long_a), SystemdScheduler::unit_stem(long_b));
  TempDir dir;
  FakeCommands commands;
  SystemdScheduler scheduler(dir / "units");
  TaskRecord task = sample_task("x");
  task.name = long_a;
  scheduler.store(task);
  EXPECT_TRUE(scheduler.exists(long_a));
  EXPECT_FALSE(scheduler.exists(long_b));
}

// systemd's own checker reads the units we write, hostile names included. The executable must
// exist for it, so the command is /bin/true.
TEST(SystemdSchedulerTest, SystemdAnalyzeVerifiesTheUnits) {
  // Asked before any FakeCommands exists, so the answer comes from the machine itself.
  if (!platform::run_command({"systemd-analyze", "--version"}).ok()) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir dir;
  for (const std::string job :
       {"Docs", "$(touch x) `y` 'q' \"d\" 50% ;$HOME \\", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(job);
    std::string service, timer;
    {
      FakeCommands commands;
      SystemdScheduler scheduler(dir / "units");
      TaskRecord task = sample_task(job);
      task.app = "/bin/true";
      task.wdir = "/";
      scheduler.store(task);
      const std::string stem = SystemdScheduler::unit_stem(task.name);
      service = dir / ("units/" + stem + ".service");
      timer = dir / ("units/" + stem + ".timer");
    }
    platform::CommandResult result =
        platform::run_command({"systemd-analyze", "verify", service, timer});
    // The syntax of unit files is the same for the user's manager; the system's test mode runs
    // without a user session.
    if (result.error.find("Failed to initialize manager") != std::string::npos) {
      GTEST_SKIP() << "systemd-analyze can't run here: " << result.error;
    }
    EXPECT_EQ(result.status, 0) << result.error;
    // The checker can print a warning and still return 0, so its error output has to be empty too.
    EXPECT_EQ(result.error, "");
  }
}

TEST(CrontabSchedulerTest, ForeignLinesStayByteForByte) {
  FakeCommands commands;
  // A table with a comment, a variable, an empty line, trailing blanks and a line that contains
  // our marker. What follows that marker is no valid tag, so the line must count as foreign.
  const std::string foreign =
      "# m h  dom mon dow   command\n"
      "MAILTO=me@example.com\n"
      "\n"
      "*/5 * * * * /usr/bin/fetchmail -s  # brenvik-task: looks like ours but is not=zz\n"
      "@reboot echo 'hi %there'   \t\n";
  commands.crontab = foreign;
  CrontabScheduler scheduler;
  const TaskRecord task = sample_task("Docs");
  scheduler.store(task);
  EXPECT_EQ(commands.crontab->substr(0, foreign.size()), foreign);
  EXPECT_EQ(commands.crontab->substr(foreign.size()), CrontabScheduler::line_for(task) + "\n");
  // Inside the single-quoted value an apostrophe is written as '\'' and a percent sign as '\%',
  // each time closing the quote and opening it again. The tag after "#" is what load and remove
  // can find the task by.
  EXPECT_EQ(
      CrontabScheduler::line_for(task),
      "30 9 * * 1,4 cd '/home/tester' && "
      "XDG_CONFIG_HOME='/home/tester/it'\\''s 50'\\%' $HOME \"cfg\"' "
      "exec '/opt/brenvik/bin/brenvik' '--console' '--job=Docs' # brenvik-task: Backup=20Docs");
  // A task stored again keeps its place among the other lines.
  commands.crontab = *commands.crontab + "0 1 * * * /usr/bin/other\n";
  TaskRecord changed = task;
  changed.schedule = Schedule::daily(5, 0);
  scheduler.store(changed);
  EXPECT_EQ(*commands.crontab,
            foreign + CrontabScheduler::line_for(changed) + "\n" + "0 1 * * * /usr/bin/other\n");
  scheduler.remove(task.name);
  EXPECT_EQ(*commands.crontab, foreign + "0 1 * * * /usr/bin/other\n");
}

TEST(CrontabSchedulerTest, MissingAndUnreadableCrontab) {
  FakeCommands commands;
  CrontabScheduler scheduler;
  EXPECT_FALSE(scheduler.exists("Backup Docs"));  // "no crontab for": empty
  scheduler.store(sample_task("Docs"));
  // The table was missing and not just empty, yet the first store creates it with this single
  // line.
  EXPECT_EQ(*commands.crontab, CrontabScheduler::line_for(sample_task("Docs")) + "\n");
  // Any other failure of "crontab -l" must not let a store write over the user's table.
  commands.crontab_fails = true;
  commands.take_calls();
  EXPECT_THROW(scheduler.store(sample_task("Other")), vesk::IOError);
  // The read is the last call: no "crontab -" follows that would replace the table.
  EXPECT_EQ(commands.take_calls(), std::vector<std::string>{"crontab -l"});
}

// The user's real crontab, where the command exists and works; restored afterwards.
TEST(CrontabSchedulerTest, RealCrontab) {
  platform::CommandResult before = platform::run_command({"crontab", "-l"});
  if (before.status == 127) GTEST_SKIP() << "crontab is not installed";
  // Having no crontab is a normal state that the test can start from, although the command reports
  // it as a failure.
  if (!before.ok() && before.error.find("no crontab for") == std::string::npos) {
    GTEST_SKIP() << "crontab doesn't work for this user: " << before.error;
  }
  // The destructor puts the table back even if the test leaves early. A user who had no crontab
  // gets "crontab -r", so that no empty table stays behind.
  struct Restore {
    platform::CommandResult before;
    ~Restore() {
      if (before.ok()) {
        platform::run_command({"crontab", "-"}, before.output);
      } else {
        platform::run_command({"crontab", "-r"});
      }
    }
  } restore{before};
  CrontabScheduler scheduler;
  const TaskRecord task = sample_task("Real 50% $(x)");
  scheduler.store(task);
  EXPECT_EQ(scheduler.load(task.name)->args, task.args);
  scheduler.remove(task.name);
  EXPECT_FALSE(scheduler.exists(task.name));
  // This is checked before the destructor runs, so the scheduler's own remove must have brought
  // the old text back.
  EXPECT_EQ(platform::run_command({"crontab", "-l"}).output, before.output);
}

// The user's real systemd, where it answers; the timer is removed afterwards.
TEST(SystemdSchedulerTest, RealUserSystemd) {
  if (!platform::run_command({"systemctl", "--user", "show-environment"}).ok()) {
    GTEST_SKIP() << "the user's systemd doesn't answer here";
  }
  SystemdScheduler scheduler(user_unit_dir());
  TaskRecord task = sample_task("Brenvik test job");
  // The timer is a real one, so the command is harmless should it fire, and the working folder is
  // one that exists.
  task.app = "/bin/true";
  task.wdir = "/";
  scheduler.store(task);
  EXPECT_TRUE(scheduler.exists(task.name));
  // The times have to be read before the remove, because the timer that supplies them is gone
  // afterwards.
  TaskTimes times = scheduler.times(task);
  scheduler.remove(task.name);
  EXPECT_TRUE(times.next_run);
  EXPECT_FALSE(scheduler.exists(task.name));
}

}  // namespace
}  // namespace scheduler
