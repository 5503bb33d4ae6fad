// The application's entry: one straight start-up sequence on the main thread, then job mode, a
// command, or the interactive program, and the event loop until the application ends.
//
//   1. the user's locale                     7. the base context state (cfg.push_base_state)
//   2. the App identity                      8. the settings: "config.json", an earlier version's
//   3. event loop, dialogs and passwords:       "settings.xml" (import hook) or the defaults
//      the window system's, else plain ones  9. an earlier version's "backups.xml" (import hook)
//   4. logs: the run's log file under        10. (the codecs' fallback decoder is the legacy one)
//      "logs/", and for job mode and the     11. the error hooks
//      interactive program without a         12. "Started %s version: %s" on "main"
//      terminal, standard output and error   13. job mode / the command / the interactive program
//      redirected to "stdout.txt" (started   14. job mode: the event loop until the run ends it
//      from a launcher: the boot log moves
//      there unless it was written already)
//   5. "--console": the debug log window, or
//      without windows the log on stderr
//   6. the file database "filedb.db", an earlier version's records converted (migrate hook)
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
// window system (the main window, a job run in a window), and the import of an earlier
// version's files. What an import did is logged and, for a command or at a terminal, said on
// standard error; a file that can't be imported stays where it is, the reason logged (which
// opens the debug log window on a desktop) and start-up goes on with what it has. Without a
// display, job mode shows its run on the terminal, and the program without a command says that it
// needs a desktop (exit status 2).
//
// Job mode at a terminal: when standard error is a terminal (and "--console" doesn't show the
// whole log there already), errors logged during the run are printed there too, so that a
// mistyped job name or a missing bucket is seen, not only written to the log file.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "appstate/legacy_files.h"
#include "boot/job_mode.h"
#include "cli/command_line.h"
#include "filedb/database.h"
#include "log_helpers/debug_log_handler.h"
#include "planning/transfer.h"

namespace boot {

// The windows of a program started on a desktop: their event loop and the services that show
// things to the user. Made at step 3 by EntryHooks::open_window_system; used on the main thread.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Connects the debug log to its window (which opens by itself on warnings); with `open` (the
  // "--console" option) the window opens now.
  virtual void attach_debug_log(const std::shared_ptr<log_helpers::DebugLogHandler>& handler,
                                bool open) = 0;
  // The interactive program: the application password question when one is set, the main
  // window, and the event loop until the application ends; answers the exit status. A cancelled
  // password question raises WrongPassword.
  virtual int run_interactive() = 0;
  // How a job run shows its progress: in a window.
  virtual std::shared_ptr<planning::TransferFrontEnd> job_front_end() = 0;
  // Runs the event loop until it is asked to end (job mode).
  virtual void run_loop() = 0;
};

// Starts a backup run of `job` shown by `front_end`, and calls `done` at its end.
using JobStarter =
    std::function<void(const fsmap::JobRecord& job,
                       std::shared_ptr<planning::TransferFrontEnd> front_end, RunDone done)>;

struct EntryHooks {
  // Starts a backup run in job mode. Null: job mode reports that this build can't run backups.
  JobStarter run_job;
  // Opens the window system for job mode and the interactive program (never for a command):
  // activates its event loop, dialogs and password questions in the caller's context and answers
  // it; null when no display can be opened (the services without windows are activated then).
  // `argv0` is the program's name. Null hook: this build has no windows.
  std::function<std::unique_ptr<WindowSystem>(const std::string& argv0)> open_window_system;
  // An earlier version's files (appstate/legacy_files.h): "settings.xml" into settings data,
  // "backups.xml" into backup jobs. Null: the files are left alone.
  appstate::SettingsImporter import_settings_xml;
  appstate::JobsImporter import_backups_xml;
  // Brings an older file database up to date, writing its own log file under `logs_dir`; answers
  // what it did, none when there was nothing to do. A failure propagates (start-up ends; the
  // next start tries again).
  std::function<std::optional<std::string>(const std::shared_ptr<const filedb::Engine>&,
                                           const std::string& logs_dir)>
      migrate_filedb;
  // Seconds between the end of a job run shown in a window and the end of the application (the
  // user may read the finished window). Without a window the application ends at once, so cron
  // and scripts are not held up.
  double autostop_delay = kAutostopDelay;
};

// What this build provides.
EntryHooks default_hooks();

// Runs the program for `args` (the process arguments without the program name) on the main
// thread and answers the exit status. Process-wide effects: locale, standard output and error,
// the root log's handlers, the uncaught-error handler. Called once per process.
int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks,
              const std::string& argv0 = "brenvik");

}  // namespace boot
