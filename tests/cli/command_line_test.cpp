// The command-line grammar: what parses into what, and what is a usage error.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Args = std::vector<std::string>;

// Each row goes through both parse_command_line and get_opt_job, which must agree on the job, so
// changing how -j is read in just one of them fails here.
TEST(CommandLineTest, JobAndConsoleOptionsInTheirAcceptedForms) {
  struct Case {
    Args args;
    std::optional<std::string> job;
    bool console;
  };
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"-j", "Nightly"}, "Nightly", false},
      {{"-jNightly"}, "Nightly", false},
      {{"--job", "Nightly"}, "Nightly", false},
      {{"--job=Nightly"}, "Nightly", false},
      {{"--job=a=b"}, "a=b", false},
      {{"--console", "-j", "x"}, "x", true},
      {{"-j", "x", "--console"}, "x", true},
      {{"-j", "--weird-name"}, "--weird-name", false},  // a value is taken as it comes
      {{"-j", "a", "-j", "b"}, "b", false},             // the last one counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.job, c.job);
    EXPECT_EQ(line.console, c.console);
    EXPECT_FALSE(line.command.has_value());
    EXPECT_EQ(get_opt_job(c.args), c.job);
  }
}

TEST(CommandLineTest, CommandsAndTheirArguments) {
  // Dereferences the optional unchecked, so pass it only lines that parse to a command. The
  // command is returned by value because the CommandLine it comes from is a temporary that ends
  // with the return statement.
  auto parse = [](Args args) { return *parse_command_line(args).command; };
  EXPECT_TRUE(std::holds_alternative<ConfigShow>(parse({"config", "show"})));
  EXPECT_TRUE(std::holds_alternative<ConfigShow>(parse({"--console", "config", "show"})));

  // std::get throws when the variant holds another alternative, so these lines check the command's
  // type as well as its fields.
  auto set = std::get<ConfigSet>(parse({"config", "set", "bucket", "photos"}));
  EXPECT_EQ(set.key, "bucket");
  EXPECT_EQ(set.value, "photos");
  // The key decides whether the value may be missing: "secret" parses without one and leaves it
  // std::nullopt, while "bucket" without one is among the usage errors below.
  set = std::get<ConfigSet>(parse({"config", "set", "secret"}));
  EXPECT_EQ(set.key, "secret");
  EXPECT_EQ(set.value, std::nullopt);

  // Both spellings of --exclude-mask add to one list in the order given, so "*.tmp" stays ahead of
  // "*.bak". A repeated -j replaces the earlier value instead.
  auto add = std::get<JobAdd>(parse(
      {"job", "add", "Docs", "/home/bob/Docs", "--target", "/pc/docs", "--exclude-mask", "*.tmp",
       "--exclude-mask=*.bak", "--exclude-folder", "/home/bob/Docs/cache", "--propagate-deletes"}));
  EXPECT_EQ(add.name, "Docs");
  EXPECT_EQ(add.source, "/home/bob/Docs");
  EXPECT_EQ(add.target, "/pc/docs");
  EXPECT_EQ(add.exclude_masks, (std::vector<std::string>{"*.tmp", "*.bak"}));
  EXPECT_EQ(add.exclude_folders, (std::vector<std::string>{"/home/bob/Docs/cache"}));
  EXPECT_TRUE(add.propagate_deletes);
  // After "--" a word counts as positional even with a leading dash; without it "-odd name-" would
  // be read as an option. The line also shows that --target can be left out.
  add = std::get<JobAdd>(parse({"job", "add", "--", "-odd name-", "src"}));
  EXPECT_EQ(add.name, "-odd name-");

  EXPECT_EQ(std::get<JobRemove>(parse({"job", "remove", "Docs"})).name, "Docs");
  EXPECT_TRUE(std::holds_alternative<JobList>(parse({"job", "list"})));
  auto rename = std::get<JobRename>(parse({"job", "rename", "Docs", "Docs 1.2"}));
  EXPECT_EQ(rename.old_name, "Docs");
  EXPECT_EQ(rename.new_name, "Docs 1.2");
  // The schedule is kept as separate words, without the job name. "off" gives an empty list, not a
  // list holding "off".
  const struct {
    Args args;
    std::vector<std::string> schedule;
  } schedules[] = {
      {{"job", "schedule", "Docs", "daily", "17:00"}, {"daily", "17:00"}},
      {{"job", "schedule", "Docs", "weekly", "mon,thu", "09:30"}, {"weekly", "mon,thu", "09:30"}},
      {{"job", "schedule", "Docs", "every", "6", "hours"}, {"every", "6", "hours"}},
      {{"job", "schedule", "Docs", "off"}, {}},
      // Values are checked when the command runs.
      {{"job", "schedule", "Docs", "daily", "99:99"}, {"daily", "99:99"}},
  };
  for (const auto& c : schedules) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto schedule = std::get<JobSchedule>(parse(c.args));
    EXPECT_EQ(schedule.name, "Docs");
    EXPECT_EQ(schedule.schedule, c.schedule);
  }
  // Here "off" stays in the list as a word, unlike in a schedule. A limit takes one word such as
  // "80%" or two such as "500" and "files", which are not joined.
  const struct {
    Args args;
    std::vector<std::string> value;
  } limits[] = {
      {{"job", "set", "Docs", "deletion-limit", "80%"}, {"80%"}},
      {{"job", "set", "Docs", "deletion-limit", "500", "files"}, {"500", "files"}},
      {{"job", "set", "Docs", "deletion-limit", "1", "file"}, {"1", "file"}},
      {{"job", "set", "Docs", "deletion-limit", "off"}, {"off"}},
      // Values are checked when the command runs.
      {{"job", "set", "Docs", "deletion-limit", "250%"}, {"250%"}},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto set = std::get<JobSet>(parse(c.args));
    EXPECT_EQ(set.name, "Docs");
    EXPECT_EQ(set.key, "deletion-limit");
    EXPECT_EQ(set.value, c.value);
  }
  CommandLine lifted = parse_command_line({"-j", "Docs", "--lift-deletion-limit"});
  EXPECT_EQ(lifted.job, "Docs");
  EXPECT_TRUE(lifted.lift_deletion_limit);
  EXPECT_FALSE(parse_command_line({"-j", "Docs"}).lift_deletion_limit);
  EXPECT_TRUE(std::holds_alternative<Buckets>(parse({"buckets"})));
  EXPECT_EQ(std::get<Ls>(parse({"ls"})).path, "/");
  EXPECT_EQ(std::get<Ls>(parse({"ls", "/pc/docs/"})).path, "/pc/docs/");
  auto restore = std::get<Restore>(parse({"restore", "/pc/docs/", "out"}));
  EXPECT_EQ(restore.path, "/pc/docs/");
  EXPECT_EQ(restore.dest, "out");
  // The percent sign is optional and dropped: "2.5%" becomes 2.5 and "10" becomes 10, and without
  // --sample the value is 100. These numbers are exact in binary, so the doubles can be compared
  // with EXPECT_EQ.
  const struct {
    Args args;
    std::string path;
    double sample;
  } verifies[] = {
      {{"verify"}, "/", 100},
      {{"verify", "/pc/docs/"}, "/pc/docs/", 100},
      {{"verify", "--sample", "10"}, "/", 10},
      {{"verify", "/pc/", "--sample=2.5%"}, "/pc/", 2.5},
      {{"verify", "--sample", "100%", "--", "-odd"}, "-odd", 100},
  };
  for (const auto& v : verifies) {
    SCOPED_TRACE(testing::PrintToString(v.args));
    auto verify = std::get<Verify>(parse(v.args));
    EXPECT_EQ(verify.path, v.path);
    EXPECT_EQ(verify.sample_percent, v.sample);
  }
}

// Many rows are one word away from a line accepted above: the limit "80" lacks the percent sign of
// "80%" and the unit of "500 files". The sample's range is checked while parsing, so 101 fails
// here, whereas the deletion limit "250%" parses. "nan" has its own row because comparisons with
// NaN are false, so a test for values below or above the range wouldn't catch it.
TEST(CommandLineTest, UsageErrors) {
  const Args cases[] = {
      {"--bogus"},
      {"-x"},
      {"-j"},
      {"--job"},
      {"-j", "x", "config", "show"},  // a job run takes no command
      {"frobnicate"},
      {"config"},
      {"config", "show", "extra"},
      {"config", "set"},
      {"config", "set", "colour", "blue"},
      {"config", "set", "bucket"},
      {"config", "set", "bucket", "a", "b"},
      {"job", "add", "OnlyAName"},
      {"job", "add", "n", "s", "third"},
      {"job", "add", "n", "s", "--target"},
      {"job", "add", "n", "s", "--unknown"},
      {"job", "add", "n", "s", "--propagate-deletes=yes"},
      {"job", "remove"},
      {"job", "rename", "OnlyOld"},
      {"job", "rename", "a", "b", "c"},
      {"job", "schedule", "Docs"},
      {"job", "schedule", "Docs", "hourly"},
      {"job", "schedule", "Docs", "daily"},
      {"job", "schedule", "Docs", "daily", "17:00", "extra"},
      {"job", "schedule", "Docs", "weekly", "mon"},
      {"job", "schedule", "Docs", "every", "6"},
      {"job", "schedule", "Docs", "off", "now"},
      {"job", "set", "Docs"},
      {"job", "set", "Docs", "colour", "blue"},
      {"job", "set", "Docs", "deletion-limit"},
      {"job", "set", "Docs", "deletion-limit", "80"},
      {"job", "set", "Docs", "deletion-limit", "500", "bytes"},
      {"job", "set", "Docs", "deletion-limit", "off", "files"},
      {"job", "set", "Docs", "deletion-limit", "80%", "or", "500"},
      {"--lift-deletion-limit"},  // only for a job run
      {"--lift-deletion-limit", "ls"},
      {"buckets", "x"},
      {"ls", "a", "b"},
      {"restore", "only-path"},
      {"verify", "a", "b"},
      {"verify", "--sample"},
      {"verify", "--sample", "0"},
      {"verify", "--sample", "101"},
      {"verify", "--sample", "ten"},
      {"verify", "--sample", "5%%"},
      {"verify", "--sample", "nan"},
      {"verify", "--fast"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_THROW(parse_command_line(args), UsageError);
  }
}

// Arguments can end up in the shell history and the process list, so these keys take no value
// here. The message must name the key, to tell the user which setting was refused, but not the
// value.
TEST(CommandLineTest, ASecretGivenOnTheCommandLineIsRefusedWithoutBeingRepeated) {
  for (const char* key : {"secret", "encryption-key", "password"}) {
    try {
      parse_command_line({"config", "set", key, "hunter2"});
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining keys are
      // still tried.
      ADD_FAILURE() << key << " accepted from the command line";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace cli
