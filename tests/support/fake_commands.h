// Stand-ins for systemctl and crontab behind the platform's command seam (tests only): systemctl
// answers every call and remembers it; crontab keeps the table in memory, or answers as when the
// user has none.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/command.h"

namespace testing_support {

class FakeCommands : public platform::CommandRunner {
 public:
  FakeCommands() : scoped_(*this) {}

  platform::CommandResult run(const std::vector<std::string>& argv,
                              const std::string& input) override {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const std::string& arg : argv) joined += (joined.empty() ? "" : " ") + arg;
    calls.push_back(joined);
    if (argv[0] == "systemctl") {
      if (argv.size() > 2 && argv[2] == "show") return {0, show_output, {}};
      return {systemctl_status, {}, {}};
    }
    if (argv[0] == "crontab") {
      if (crontab_fails) return {1, {}, "crontab: cannot open the spool\n"};
      if (argv[1] == "-l") {
        if (!crontab) return {1, {}, "no crontab for tester\n"};
        return {0, *crontab, {}};
      }
      if (argv[1] == "-") {
        crontab = input;
        return {0, {}, {}};
      }
    }
    return {127, {}, {}};
  }

  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls, {});
  }

  std::vector<std::string> calls;
  std::optional<std::string> crontab;  // none: the user has no crontab
  bool crontab_fails = false;
  int systemctl_status = 0;
  std::string show_output = "LastTriggerUSec=n/a\nNextElapseUSecRealtime=\n";

 private:
  std::mutex mutex_;
  platform::ScopedCommandRunner scoped_;
};

}  // namespace testing_support
