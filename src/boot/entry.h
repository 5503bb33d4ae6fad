// The application's entry: one straight start-up sequence on the main thread, then job mode, a
// command, or the interactive program, and the event loop until the application ends.
//
//   1. the user's locale                     7. the base context state (cfg.push_base_state)
//   2. the App identity                      8. the settings: "config.json", an earlier version's
//   3. event loop, dialogs and passwords        "settings.xml" (import hook) or the defaults
//      for a run without a window system     9. an earlier version's "backups.xml" (import hook)
//   4. logs: the run's log file under        10. (the codecs' fallback decoder is the legacy one)
//      "logs/", and for job mode and the     11. the error hooks
//      interactive program without a         12. "Started %s version: %s" on "main"
//      terminal, standard output and error   13. job mode / the command / the interactive program
//      redirected to "stdout.txt"            14. job mode: the event loop until the run ends it
//   5. "--console": the log on standard error
//   6. the file database "filedb.db"
//
// Before all of it, main() marks the process as not dumpable (platform/process.h): no core file
// holds the secrets. After step 9 a settings folder or key file that others may read or write is
// warned about (the log; standard error too for a command). Job mode drops the application
// password from the configuration before the run (appstate::drop_app_password): it needs none.
//
// Exit status: 0 success; 1 a failed or cancelled run, a failed command, a job that does not
// exist; 2 a usage error (the usage goes to standard error before anything else happens); 255 an
// error that escaped the entry (a settings file that can't be read among them), reported on
// standard error and, once the error hooks are installed, through them.
//
// What later parts of the program provide plugs in through EntryHooks: the backup run, the
// interactive program (the main window), and the import of an earlier version's files.
//
// Job mode at a terminal: when standard error is a terminal (and "--console" doesn't show the
// whole log there already), errors logged during the run are printed there too, so that a
// mistyped job name or a missing bucket is seen, not only written to the log file.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boot/job_mode.h"
#include "cli/command_line.h"
#include "filedb/database.h"

namespace boot {

struct EntryHooks {
  // Starts a backup run in job mode. Null: job mode reports that this build can't run backups.
  JobRunner run_job;
  // Whether job mode shows its run in a window. With a window the application ends
  // autostop_delay seconds after the run (the user may read the finished window); without one
  // (the terminal front end) it ends at once, so cron and scripts are not held up.
  bool job_shows_window = false;
  // The interactive program, run after the start-up sequence when no job and no command is
  // given; answers the exit status. Null: the usage is printed and the status is 2.
  std::function<int(const cli::CommandLine&)> interactive;
  // An earlier version's files. Each hook, when set, converts the file's bytes: "settings.xml"
  // into settings data (applied and saved, then the file is deleted; only when "config.json"
  // does not exist), "backups.xml" into the value of "backup_jobs" (saved, then the file is
  // deleted). Null: the files are left alone.
  std::function<nlohmann::json(const std::string& xml)> import_settings_xml;
  std::function<nlohmann::json(const std::string& xml)> import_backups_xml;
  // Brings an older file database up to date; null: nothing to do.
  std::function<void(const std::shared_ptr<const filedb::Engine>&)> migrate_filedb;
  // Seconds between the end of a job run shown in a window and the end of the application.
  double autostop_delay = kAutostopDelay;
};

// What this build provides.
EntryHooks default_hooks();

// Runs the program for `args` (the process arguments without the program name) on the main
// thread and answers the exit status. Process-wide effects: locale, standard output and error,
// the root log's handlers, the uncaught-error handler. Called once per process.
int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks);

}  // namespace boot
