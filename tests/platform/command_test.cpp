/*
 * Real programs are run through run_command, and their status, output and error text are compared
 * with a table; a second test swaps the runner for a canned one and back.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CommandTest, InputOutputErrorAndStatus) {
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    // An exit code as a shell gives it: 127 for a program that cannot be started, 128 plus the
    // signal number for a killed one, so SIGTERM (15) makes 143.
    int status;
    std::string output;
    std::string error;
  } cases[] = {
      {{"/bin/sh", "-c", "cat; echo oops >&2; exit 3"},
       "line 1\nline 2\n",
       3,
       "line 1\nline 2\n",
       "oops\n"},
      {{"sh", "-c", "echo found in PATH"}, "", 0, "found in PATH\n", ""},
      // A child that reads nothing of a large input: no blocking, no SIGPIPE for us.
      {{"/bin/sh", "-c", "exit 0"}, std::string(1 << 20, 'x'), 0, "", ""},
      // Output larger than a pipe holds, while input is still being written.
      {{"/bin/cat"}, std::string(1 << 20, 'y'), 0, std::string(1 << 20, 'y'), ""},
      {{"/no/such/program"}, "", 127, "", ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "", 128 + 15, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    CommandResult result = run_command(c.argv, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.ok(), c.status == 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
  }
}

class CannedRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv, const std::string& input) override {
    // Echoes the program name and the input, so the test sees that both arguments reached the
    // replacement.
    return {7, argv[0] + ":" + input, {}};
  }
};

TEST(CommandTest, RunnerCanBeReplacedForAScope) {
  CannedRunner canned;
  {
    // The inner block ends the replacement, so the printf below runs for real.
    ScopedCommandRunner scoped(canned);
    EXPECT_EQ(run_command({"anything"}, "in").output, "anything:in");
  }
  EXPECT_EQ(run_command({"/bin/sh", "-c", "printf real"}).output, "real");
}

}  // namespace
}  // namespace platform
