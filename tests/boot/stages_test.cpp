/*
 * Checks two parts of the program's start: the decision whether a desktop launcher started it, and
 * the named stages that boot_stages returns. The decision is tested with a fake environment and
 * scoped variables, so the terminal and display of the machine running the tests don't matter. The
 * stages are called by hand with a HostState, and their effects are read back through functions
 * that take no state, such as boot::revision(). Those effects therefore outlast the HostState, and
 * the order of calls and checks matters.
 */
#include "boot/stages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/metadata.h"
#include "host/loader/process_loader.h"
#include "host/native_import.h"
#include "support/fake_env.h"
#include "support/scoped_var.h"

namespace {

// Standard output and error as terminals or not.
class TerminalEnv : public testing_support::FakeEnv {
 public:
  bool out_terminal = false;
  bool err_terminal = false;
  // Descriptors other than 1 and 2, standard input among them, are reported as no terminal.
  bool isatty(int fd) override { return fd == 1 ? out_terminal : fd == 2 ? err_terminal : false; }
};

using testing_support::ScopedVar;

TEST(StagesTest, ALauncherStartIsTheDesktopProgramWithADisplayAndNoTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* display;
    bool out_terminal;
    bool err_terminal;
    bool launcher;
  };
  // The rows with a job, a command, an option or a usage error keep the display and have no
  // terminal, so a false answer there can only come from the arguments.
  const Case cases[] = {
      {"the desktop program", {}, ":0", false, false, true},
      {"with --console", {"--console"}, ":0", false, false, true},
      {"no display", {}, nullptr, false, false, false},
      {"started at a terminal", {}, ":0", true, true, false},
      {"output piped, errors on the terminal", {}, ":0", false, true, false},
      {"output on the terminal, errors piped", {}, ":0", true, false, false},
      {"a job run", {"-j", "Nightly"}, ":0", false, false, false},
      {"a command", {"config", "show"}, ":0", false, false, false},
      {"--version", {"--version"}, ":0", false, false, false},
      {"--help", {"--help"}, ":0", false, false, false},
      {"a usage error", {"--bogus"}, ":0", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEnv env;
    env.out_terminal = c.out_terminal;
    env.err_terminal = c.err_terminal;
    // Declared after env, so the scope ends before the environment it refers to is destroyed.
    platform::ScopedEnv scoped(env);
    ScopedVar display("DISPLAY", c.display);
    // Cleared for every row, or a Wayland session on the test machine could stand in for the
    // missing display.
    ScopedVar wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(boot::started_from_launcher(c.args), c.launcher);
  }
}

TEST(StagesTest, TheStagesStampTheRevisionAndInstallTheNativeModules) {
  std::map<std::string, host::Stage> stages = boot::boot_stages(boot::EntryHooks{});
  // Looked up with contains, since the operator[] used below would insert an entry for a missing
  // name.
  for (const char* name : {"boot_stdout", "boot_resdll", "revision_stamp", "__main__"}) {
    EXPECT_TRUE(stages.contains(name)) << name;
  }
  // Holds only while nothing earlier in this process has run the revision_stamp stage.
  EXPECT_EQ(boot::revision(), boot::kUnstampedRevision);
  host::HostState state;
  stages["revision_stamp"](state);
  EXPECT_EQ(boot::revision(), "r3448");
  EXPECT_EQ(boot::version_text(), "1.1 r3448");
  stages["boot_resdll"](state);
  EXPECT_EQ(host::native_modules(), boot::native_module_map());
  EXPECT_EQ(host::native_modules().at("probe"), "probe.so");
  EXPECT_NO_THROW(host::loader::process_loader());
}

// The application's entry ends the process with its status through an exit request; 0 lets the
// start-up end normally.
TEST(StagesTest, TheEntrysStatusBecomesAnExitRequest) {
  std::map<std::string, host::Stage> stages = boot::boot_stages(boot::EntryHooks{});
  host::HostState state;
  state.args = {"--bogus"};
  try {
    stages["__main__"](state);
    // Reached only when the stage returns normally; an exception of another type isn't caught here
    // and fails the test as well.
    ADD_FAILURE() << "no exit request";
  } catch (const host::ExitRequest& request) {
    EXPECT_EQ(request.status, 2);
  }
  state.args = {"--version"};
  EXPECT_NO_THROW(stages["__main__"](state));
}

}  // namespace
