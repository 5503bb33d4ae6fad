// The command line: the two options of the application entry ("-j"/"--job" NAME runs one backup
// job and ends; "--console" shows the debug log) and the commands with which the program is set
// up and used without a display.
//
//   brenvik [--console] [-j NAME [--lift-deletion-limit]]
//   brenvik config show | config set KEY [VALUE]
//   brenvik job list | job add NAME SOURCE [options] | job remove NAME | job rename OLD NEW
//   brenvik job schedule NAME daily HH:MM | weekly DAYS HH:MM | every N hours | off
//   brenvik job set NAME deletion-limit PERCENT% | N files | off
//   brenvik buckets | ls [PATH] | restore PATH DEST | validate | verify [PATH] [--sample PERCENT]
//   brenvik self-check | install-launcher
//
// Parsing is pure: it checks the grammar only (values are checked when the command runs) and
// raises UsageError for anything else; the entry then prints the usage on standard error and
// ends with status 2.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/errors.h"

namespace cli {

// A command line outside the grammar; the message says what is wrong.
using vesk::ValueError;
VESK_DECLARE_ERROR(UsageError, ValueError);

// The usage text, ending with a line break.
const char* usage_text();

// `config set` keys; the secret ones take their value from standard input or a hidden prompt.
struct SettingKey {
  const char* name;
  bool secret;
};
const std::vector<SettingKey>& setting_keys();

struct ConfigShow {};
struct ConfigSet {
  std::string key;
  std::optional<std::string> value;  // none for secret keys
};
struct JobList {};
struct JobAdd {
  std::string name;
  std::string source;
  std::optional<std::string> target{};
  std::vector<std::string> exclude_masks{};
  std::vector<std::string> exclude_folders{};
  bool propagate_deletes = false;
};
struct JobRemove {
  std::string name;
};
struct JobRename {
  std::string old_name;
  std::string new_name;
};
struct JobSchedule {
  std::string name;
  std::vector<std::string> schedule;  // the words after the name; empty for "off"
};
// A setting of one job. The only one is "deletion-limit", whose value is one of "PERCENT%"
// (the share, the number kept), "N files" (the number, the share kept) and "off" (both lifted).
struct JobSet {
  std::string name;
  std::string key;
  std::vector<std::string> value;  // the words after the key
};
struct Buckets {};
struct Ls {
  std::string path = "/";
};
struct Restore {
  std::string path;
  std::string dest;
};
struct Validate {};
struct Verify {
  std::string path = "/";
  double sample_percent = 100;  // in (0, 100]
};
struct SelfCheck {};
struct InstallLauncher {};
using Command =
    std::variant<ConfigShow, ConfigSet, JobList, JobAdd, JobRemove, JobRename, JobSchedule,
                 JobSet, Buckets, Ls, Restore, Validate, Verify, SelfCheck, InstallLauncher>;

struct CommandLine {
  std::optional<std::string> job;  // "-j"/"--job"
  // "--lift-deletion-limit", only with a job: this one run may delete any share of the job's
  // stored files (the user has checked why it would delete so many).
  bool lift_deletion_limit = false;
  bool console = false;            // "--console"
  bool help = false;               // "-h"/"--help"
  bool version = false;            // "--version"
  std::optional<Command> command;  // none: job mode or the interactive program
};

// `args` without the program name. Options take the forms "-j NAME", "-jNAME", "--job NAME" and
// "--job=NAME"; "--console" may stand anywhere. A job together with a command is a usage error.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The value of "-j"/"--job", or none. UsageError as above.
std::optional<std::string> get_opt_job(const std::vector<std::string>& args);

}  // namespace cli
