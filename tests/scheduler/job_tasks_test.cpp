#include "scheduler/job_tasks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/env.h"
#include "scheduler/backends.h"
#include "support/fake_commands.h"
#include "support/temp_dir.h"

namespace scheduler {
namespace {

using testing_support::FakeCommands;
using testing_support::TempDir;
using Args = std::vector<std::string>;

// Each refused character turns into one underscore, so the eleven in the third case give eleven.
// Different jobs can thus share a task name. Blanks, quotes, "$" and UTF-8 bytes stay, which
// leaves them to the quoting of the back ends.
TEST(JobTasksTest, TaskNames) {
  EXPECT_EQ(task_for_job("Docs 1.2"), "Backup Docs 1_2");
  EXPECT_EQ(task_for_job("a/b:c"), "Backup a_b_c");
  EXPECT_EQ(task_for_job("/\\?%*:|\"<>."), "Backup ___________");
  EXPECT_EQ(task_for_job("$(x) 'q' \xc3\xa9"), "Backup $(x) 'q' \xc3\xa9");
  EXPECT_EQ(task_comment("Docs"), "Run Brenvik job 'Docs'");
}

TEST(JobTasksTest, RegisteredCommand) {
  struct Case {
    // The arguments of the running process, which the registered command takes over. A job
    // argument counts as present only if it matches exactly: "--job=docs" stays and "--job=Docs"
    // is added after it.
    Args process_args;
    const char* job;
    Args expected;
  } cases[] = {
      {{}, "Docs", {"--job=Docs"}},
      {{"--console"}, "Docs", {"--console", "--job=Docs"}},
      // The executable's own path is left out; the job argument is not repeated.
      {{"/usr/bin/brenvik", "--job=Docs"}, "Docs", {"--job=Docs"}},
      {{"--job=docs"}, "Docs", {"--job=docs", "--job=Docs"}},
      // The job name goes into the argument unchanged; quoting is the back end's.
      {{}, "a/b:c", {"--job=a/b:c"}},
      {{}, "say \"hi\"", {"--job=say \"hi\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    JobCommand command = job_command(c.job, c.process_args, "/usr/bin/brenvik", "/home/t");
    EXPECT_EQ(command.app, "/usr/bin/brenvik");
    EXPECT_EQ(command.args, c.expected);
    EXPECT_EQ(command.wdir, "/home/t");
    EXPECT_EQ(command.env, Args{});
  }
}

// Neither cron nor the user's systemd passes the session's environment on: a settings folder of
// the user's own choosing travels with the command.
TEST(JobTasksTest, TheRunFindsTheSameSettingsFolder) {
  // Replaces one variable and hands other names on to the real environment. An empty optional
  // stands for a variable that isn't set.
  struct ConfigHomeEnv : platform::EnvWrapper {
    ConfigHomeEnv() : EnvWrapper(platform::posix_env()) {}
    std::optional<std::string> value;
    std::optional<std::string> getenv(const std::string& name) override {
      return name == "XDG_CONFIG_HOME" ? value : target().getenv(name);
    }
  };
  const struct {
    std::optional<std::string> config_home;
    Args expected;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"relative/cfg", {}},  // ignored by the program too
      {"/home/t/my settings", {"XDG_CONFIG_HOME=/home/t/my settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_home.value_or("(unset)"));
    ConfigHomeEnv env;
    env.value = c.config_home;
    // Makes env the current environment until the end of this round. It is declared after env, so
    // it is gone before the object it refers to.
    platform::ScopedEnv scoped(env);
    EXPECT_EQ(job_command("Docs", {}).env, c.expected);
  }
}

TEST(JobTasksTest, ScheduleText) {
  TempDir dir;
  FakeCommands commands;
  SystemdScheduler scheduler(dir / "units");
  EXPECT_EQ(job_schedule_text(scheduler, "Docs"), "");  // not scheduled
  // No schedule is given, so the new task gets the default, daily at 17:00, which the text below
  // shows.
  schedule_job(scheduler, "Docs", job_command("Docs", {}, "/usr/bin/brenvik", "/"));
  // Never ran: no "Last run" section.
  commands.show_output = "LastTriggerUSec=n/a\nNextElapseUSecRealtime=@1765990800\n";
  const std::string text = job_schedule_text(scheduler, "Docs");
  // rfind with position 0 tests how the text begins. The date after the last tab depends on the
  // machine's time zone and is left out of the comparison.
  EXPECT_EQ(text.rfind("Current schedule:\n\tEvery day at 17:00\nNext run:\n\t", 0), 0u) << text;
  EXPECT_EQ(text.find("Last run"), std::string::npos);
  // Job mode's record wins over the scheduler's time.
  commands.show_output = "LastTriggerUSec=@1765900800\nNextElapseUSecRealtime=n/a\n";
  const std::string with_run =
      job_schedule_text(scheduler, "Docs", RunRecord{1765900900, RunOutcome::kIncomplete});
  EXPECT_NE(with_run.find("\nLast run:\n\t"), std::string::npos) << with_run;
  // The scheduler answered "n/a" for the next run, so this section has to be worked out from the
  // schedule.
  EXPECT_NE(with_run.find("\nNext run:\n\t"), std::string::npos) << with_run;
}

TEST(RunRecordsTest, RecordReadForget) {
  TempDir dir;
  EXPECT_FALSE(last_run(dir.path(), "id-1"));
  record_run(dir.path(), "id-1", {1765900800, RunOutcome::kSucceeded});
  record_run(dir.path(), "id-2", {1765900900, RunOutcome::kCancelled});
  // A second record for the same id replaces the first and must leave the entry of "id-2" alone.
  record_run(dir.path(), "id-1", {1765901000, RunOutcome::kFailed});
  EXPECT_EQ(last_run(dir.path(), "id-1"), (RunRecord{1765901000, RunOutcome::kFailed}));
  EXPECT_EQ(last_run(dir.path(), "id-2"), (RunRecord{1765900900, RunOutcome::kCancelled}));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "runs.json").c_str(), &info), 0);
  // The file may be read and written by its owner and by nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  forget_runs(dir.path(), "id-1");
  EXPECT_FALSE(last_run(dir.path(), "id-1"));
  EXPECT_TRUE(last_run(dir.path(), "id-2"));
}

TEST(RunRecordsTest, DamagedFileStartsAfresh) {
  TempDir dir;
  // Four kinds of damage: no JSON at all, JSON that isn't an object, a time that isn't a number,
  // and an outcome with an unknown name. Each must read as "no record" and not as an error.
  for (const char* content : {"not json", "[1,2]", "{\"id-1\": {\"time\": \"x\"}}",
                              "{\"id-1\": {\"time\": 5, \"outcome\": \"exploded\"}}"}) {
    SCOPED_TRACE(content);
    // The stream is a temporary, so the file is written and closed before the next line reads it.
    std::ofstream(dir / "runs.json") << content;
    EXPECT_FALSE(last_run(dir.path(), "id-1"));
  }
  // The file still holds the last damaged text here, so recording has to replace it instead of
  // failing on it.
  record_run(dir.path(), "id-1", {1765900800, RunOutcome::kIncomplete});
  EXPECT_EQ(last_run(dir.path(), "id-1"), (RunRecord{1765900800, RunOutcome::kIncomplete}));
  EXPECT_EQ(outcome_name(RunOutcome::kIncomplete), "incomplete");
}

}  // namespace
}  // namespace scheduler
