/*
 * Checks that job names full of shell, cron and systemd syntax reach the program as plain text.
 * Most tests go round in a circle: a list of hostile names is quoted, then read back by a real
 * shell or by the matching parser, and the result must equal the input. The other tests fix the
 * exact written form of small examples and list the input that must be refused because a line has
 * no way to hold it.
 */
#include "scheduler/quoting.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/command.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"

namespace scheduler {
namespace {

// Names that would run a command, end a quote, cut a crontab line at "%", expand a systemd
// specifier or variable, or split a word, if any of them were written unquoted.
const std::vector<std::string> kHostileNames = {
    "Docs",
    "two words  and   blanks",
    "$(touch pwned)",
    "`touch pwned`",
    "it's",
    "'; touch pwned; '",
    "\"; touch pwned #",
    "100% done %s %n %% %",
    "a\\%b\\\\%c\\",
    "semi;colon && more || stuff | cat > out",
    "$HOME ${HOME} $$ $",
    "Sauvegarde \xc3\xa9t\xc3\xa9 \xe6\x96\x87\xe6\x9b\xb8 \xf0\x9f\x93\x81",
    "-leading dash",
    "*?[glob]~",
    "# not a comment",
    std::string(3000, 'L') + "'%$`\"",
};

// The words printed NUL-separated by a shell script: its working folder, the variable V, then its
// arguments.
constexpr const char* kPrintArgs =
    "printf '%s\\0' \"$PWD\" \"$V\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done";

// Each word must end with a NUL, as kPrintArgs writes them. Empty words are kept: "a", NUL, NUL
// gives "a" and an empty word.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

TEST(QuotingTest, CrontabCommandGivesTheShellTheExactArguments) {
  testing_support::TempDir dir;
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 60));
    // The working folder carries the name too (a folder name can't hold "/").
    const std::string wdir = dir / std::string(name.substr(0, 200));
    // The name is cut to 200 bytes above because file systems commonly allow 255 at most, and one
    // of the names has more than 3000.
    std::filesystem::create_directory(wdir);
    // After the script, "sh" becomes the shell's $0, so "$@" starts with the name itself.
    const std::vector<std::string> argv = {"/bin/sh", "-c", kPrintArgs,
                                           "sh",      name, "--job=" + name};
    const std::string line_command = crontab_command(argv, wdir, {"V=" + name});
    EXPECT_EQ(line_command.find('\n'), std::string::npos);
    // cron_to_shell does cron's part, the handling of percent signs, and a real /bin/sh does the
    // rest. Both layers of quoting are undone in the order they would be in use.
    const platform::CommandResult result =
        platform::run_command({"/bin/sh", "-c", cron_to_shell(line_command)});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(split_nul(result.output),
              (std::vector<std::string>{wdir, name, name, "--job=" + name}));
    // The command changes into this folder first, so a "touch pwned" that got loose would leave
    // its file here.
    EXPECT_TRUE(std::filesystem::is_empty(wdir)) << "a command of the name ran";
  }
  // Catches a substitution that ran before the "cd", in the folder of the test process.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST(QuotingTest, CronSeesNoUnescapedPercent) {
  const std::string command = crontab_command({"/bin/app", "50%", "a\\%"}, "/");
  // Every "%" is escaped, and no escape follows a backslash of the argument.
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') continue;
    // Keeps i - 2 from wrapping around below zero in the next line.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(command.substr(i - 2, 2), "'\\");
  }
  // In the crontab 50% is written '50'\%''. cron drops the backslash, and the shell joins '50', %
  // and '' into one word. The backslash of the second argument stays inside its own quotes, so it
  // can't be mistaken for part of the escape.
  EXPECT_EQ(cron_to_shell(command), "cd '/' && exec '/bin/app' '50'%'' 'a\\'%''");
  // cron's own reading: text after an unescaped "%" is the command's input.
  EXPECT_EQ(cron_to_shell("echo a%b"), "echo a");
  // A backslash before any other character than "%" is left in place.
  EXPECT_EQ(cron_to_shell("echo a\\%b\\x"), "echo a%b\\x");
}

TEST(QuotingTest, SystemdExecLineReadsBackAsTheArguments) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 60));
    const std::vector<std::string> argv = {"/usr/bin/brenvik", "--console", "--job=" + name};
    const std::string line = systemd_exec_line(argv);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(parse_systemd_exec_line(line), argv);
    // No lone "%" (a specifier) or "$" (a variable) is left for systemd to expand.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '%' || line[i] == '$') {
        ASSERT_LT(i + 1, line.size());
        EXPECT_EQ(line[i + 1], line[i]);
        // Steps over the second character of the pair. Two percent signs in a name are written as
        // four and must be checked as two pairs.
        ++i;
      }
    }
  }
}

// Environment= expands specifiers but no variables: "%" doubled, "$" as it is.
TEST(QuotingTest, SystemdEnvironmentReadsBackAsTheAssignments) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 60));
    // Two assignments, so that the boundary between them is tested along with the quoting inside
    // each.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=/home/" + name, "V=" + name};
    const std::string line = systemd_environment(env);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(parse_systemd_environment(line), env);
  }
  EXPECT_EQ(systemd_environment({"A=50% $HOME \"q\""}), "\"A=50%% $HOME \\\"q\\\"\"");
}

TEST(QuotingTest, OnlyVariableAssignmentsPassAsEnvironment) {
  // The name of a variable is written without quotes in the crontab, so it must be a plain
  // identifier. The last entry has a good name but a line break in its value.
  for (const std::string& bad :
       {std::string(""), std::string("NOEQUALS"), std::string("=value"), std::string("1A=x"),
        std::string("A B=x"), std::string("$(x)=y"), std::string("A=line\nbreak")}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(check_assignment(bad), vesk::ValueError);
    EXPECT_THROW(crontab_command({"/bin/app"}, "/", {bad}), vesk::ValueError);
    EXPECT_THROW(systemd_environment({bad}), vesk::ValueError);
  }
  // A leading underscore and an empty value are both allowed.
  EXPECT_NO_THROW(check_assignment("_A1="));
  // Only the value is quoted, since the shell would take a quoted name for a command. For a'b% the
  // apostrophe becomes '\'' and the percent sign stands between two quoted parts.
  EXPECT_EQ(cron_to_shell(crontab_command({"/bin/app"}, "/", {"X=a'b%"})),
            "cd '/' && X='a'\\''b'%'' exec '/bin/app'");
}

TEST(QuotingTest, SystemdReaderFollowsSystemdQuoting) {
  using Words = std::vector<std::string>;
  // Two blanks in a row make no empty word, \x41 is read as "A", and the doubled signs shrink to
  // "%$".
  EXPECT_EQ(parse_systemd_exec_line("/bin/a b  'c d' \"e\\\"f\" g\\x41 %%$$"),
            (Words{"/bin/a", "b", "c d", "e\"f", "gA", "%$"}));
  // An empty line is valid and gives an empty list, unlike the broken lines below, which give no
  // value.
  EXPECT_EQ(parse_systemd_exec_line(""), Words{});
  for (const char* bad : {"\"open", "'open", "a\\", "a\\q", "%n", "$HOME", "\\x00"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_systemd_exec_line(bad));
  }
}

TEST(QuotingTest, ControlCharactersAreRefused) {
  // The string with the NUL is built with its length, as it would otherwise end at that byte.
  for (const std::string& name :
       {std::string("two\nlines"), std::string("cr\r"), std::string("tab\t"),
        std::string("nul\0x", 5), std::string("del\x7f")}) {
    EXPECT_THROW(crontab_command({"/bin/app", "--job=" + name}, "/"), vesk::ValueError);
    EXPECT_THROW(crontab_command({"/bin/app"}, "/tmp/" + name), vesk::ValueError);
    EXPECT_THROW(systemd_exec_line({"/bin/app", "--job=" + name}), vesk::ValueError);
    EXPECT_THROW(systemd_plain_value(name), vesk::ValueError);
  }
  // A backslash at the end of a line makes systemd join the next line to it, so such a value is
  // refused.
  EXPECT_THROW(systemd_plain_value("ends with \\"), vesk::ValueError);
  EXPECT_EQ(systemd_plain_value("100% sure"), "100%% sure");
}

TEST(QuotingTest, UnitNameEscaping) {
  // The examples of systemd-escape's manual and its rules.
  EXPECT_EQ(systemd_escape("Backup Docs 1_2"), "Backup\\x20Docs\\x201_2");
  // "/" is written as "-", so a real "-" needs an escape to stay distinct.
  EXPECT_EQ(systemd_escape("a/b-c"), "a-b\\x2dc");
  // A dot is escaped only at the beginning of the name.
  EXPECT_EQ(systemd_escape(".hidden.x"), "\\x2ehidden.x");
  EXPECT_EQ(systemd_escape("\xc3\xa9:"), "\\xc3\\xa9:");
}

TEST(QuotingTest, TagsRoundTrip) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 60));
    const std::string tag = encode_tag(name);
    // The tag keeps to characters that mean nothing to cron or a unit file's comment line: no
    // blank, no percent sign, no line break.
    EXPECT_EQ(
        tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-="),
        std::string::npos);
    EXPECT_EQ(decode_tag(tag), name);
  }
  // "=" must be followed by two hex digits. The first tag ends too early and the second has other
  // letters.
  EXPECT_FALSE(decode_tag("abc=4"));
  EXPECT_FALSE(decode_tag("abc=zz"));
}

}  // namespace
}  // namespace scheduler
