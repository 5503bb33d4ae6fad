#include "platform/notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/command.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

// The environment variables given here (the others unset), over the real system.
class VarsEnv : public platform::EnvWrapper {
 public:
  VarsEnv() : EnvWrapper(platform::posix_env()) {}
  std::map<std::string, std::string> vars;
  std::optional<std::string> getenv(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

class RecordingRunner : public platform::CommandRunner {
 public:
  platform::CommandResult run(const std::vector<std::string>& argv, const std::string&) override {
    calls.push_back(argv);
    return {status, {}, {}};
  }
  std::vector<std::vector<std::string>> calls;
  int status = 0;
};

TEST(NotifyTest, TheSessionBusIsFoundWithoutItsVariable) {
  testing_support::TempDir dir;
  std::ofstream(dir / "bus") << "";
  const std::string runtime = dir.path();
  const struct {
    std::map<std::string, std::string> vars;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus"}}, "unix:path=/x/bus"},
      // cron and systemd timers: no address, the socket of the session's runtime folder.
      {{{"XDG_RUNTIME_DIR", runtime}}, "unix:path=" + runtime + "/bus"},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}},
       "unix:path=" + runtime + "/bus"},
      {{{"XDG_RUNTIME_DIR", runtime + "/none"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    VarsEnv env;
    env.vars = c.vars;
    platform::ScopedEnv scoped(env);
    EXPECT_EQ(platform::session_bus_address(), c.expected);
  }
}

// The texts reach notify-send as single arguments after "--", markup characters of the body as
// entities; a failure of notify-send (or of the bus) is answered, and without a bus nothing runs.
TEST(NotifyTest, NotifySendGetsTheTextsAsTheyAre) {
  VarsEnv env;
  env.vars = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/7/bus"}};
  platform::ScopedEnv scoped(env);
  RecordingRunner runner;
  platform::ScopedCommandRunner scoped_runner(runner);
  platform::Notification notice{"-Backup job '$(x)' failed", "No <b>bucket</b> & more\nLog: /l",
                                true};
  EXPECT_TRUE(platform::notify_desktop(notice, 7));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0],
            (std::vector<std::string>{
                "timeout", "7", "env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/7/bus",
                "notify-send", "--app-name=Brenvik", "--urgency=critical", "--",
                "-Backup job '$(x)' failed", "No &lt;b&gt;bucket&lt;/b&gt; &amp; more\nLog: /l"}));
  runner.status = 127;  // no notify-send
  EXPECT_FALSE(platform::notify_desktop(notice));

  env.vars = {{"XDG_RUNTIME_DIR", "/nonexistent-runtime"}};
  runner.calls.clear();
  EXPECT_FALSE(platform::notify_desktop(notice));
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
