#include "boot/entry.h"

#include <iostream>

#include "appstate/appstate.h"
#include "appstate/exposure.h"
#include "appstate/files.h"
#include "appstate/values.h"
#include "backup_logic/job_run.h"
#include "boot/boot_log.h"
#include "boot/metadata.h"
#include "boot/plain_loop.h"
#include "boot/run_notice.h"
#include "cli/cli.h"
#include "cli/console_dialogs.h"
#include "cli/terminal_front_end.h"
#include "cli/terminal_prompt.h"
#include "compat/backups_xml.h"
#include "compat/filedb_migrate.h"
#include "compat/settings_xml.h"
#include "excepthooks/excepthooks.h"
#include "log_helpers/debug_log_handler.h"
#include "log_helpers/log_file.h"
#include "platform/env.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "scheduler/run_records.h"
#include "vesk/app/app.h"
#include "vesk/dialogs/ui_dialogs.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"
#include "vesk/log/log.h"
#include "vesk/utf8.h"

namespace boot {

namespace {

using nlohmann::json;
using vesk::app::App;

const vesk::log::Logger& main_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

// The program without a command, where no window can be opened.
constexpr const char* kNoDisplay =
    "brenvik: no display: the window opens on a desktop (DISPLAY is not set, or the display "
    "can't be opened).\nOn a computer without a desktop, give a command: brenvik --help lists "
    "them.\n";

bool file_exists(const std::string& path) {
  return platform::Env::get().stat(path).has_value();
}

void write_stderr(const std::string& text) noexcept {
  try {
    platform::Env::get().write_fd(2, text);
  } catch (...) {
  }
}

class Entry {
 public:
  Entry(const cli::CommandLine& line, const EntryHooks& hooks, std::string argv0)
      : line_(line), hooks_(hooks), argv0_(std::move(argv0)) {}

  int run() {
    platform::set_user_locale();
    app_ = App::activate(kAppName, version_text(),
                         App::Fields{{"website", kWebsite}, {"help", kHelpUrl}});
    activate_services();
    if (!line_.job && !line_.command && !windows_) {
      write_stderr(kNoDisplay);
      return cli::kExitUsage;
    }
    set_up_logs();
    if (windows_) {
      windows_->attach_debug_log(debug_log_, line_.console);
    } else if (line_.console) {
      show_console_log();
    }
    open_file_database();
    appstate::cfg().push_base_state();
    load_settings();
    import_jobs();
    warn_if_settings_exposed();
    excepthooks::install(excepthooks::make_default_registry());
    hooks_installed_ = true;
    main_log().info("Started %s version: %s", app_->name(), app_->version());
    return dispatch();
  }

  // An error that left run(): through the error hooks once they are installed, else into the
  // log when there is one; and always one line on standard error.
  void report_escaped(const std::exception_ptr& error) noexcept {
    try {
      if (hooks_installed_) {
        vesk::excepthook::handle_uncaught(error);
      } else {
        if (logs_ready_) main_log().critical_exc(error, "Start-up failed");
        // A program started from the desktop has nobody reading its standard error.
        if (windows_) {
          vesk::dialogs::UiDialogs::get()->show_error(kAppName, cli::describe_failure(error));
        }
      }
      write_stderr("brenvik: " + vesk::escape_control(cli::describe_failure(error)) + "\n");
    } catch (...) {
      write_stderr("brenvik: start-up failed\n");
    }
  }

 private:
  // The window system's services when it opens (job mode and the interactive program on a
  // desktop); otherwise the plain loop, dialogs on standard error, password questions on the
  // terminal (when there is one).
  void activate_services() {
    if (!line_.command && hooks_.open_window_system) {
      windows_ = hooks_.open_window_system(argv0_);
      if (windows_) return;
    }
    loop_ = vesk::async::ELoop::activate<PlainLoop>();
    vesk::dialogs::UiDialogs::activate<cli::ConsoleDialogs>();
    cli::activate_console_passwords();
  }

  // Commands keep standard output for what they print; a run without a terminal (a scheduled
  // job) sends it, with standard error, to "stdout.txt".
  bool redirects_output() const { return !line_.command && !platform::Env::get().isatty(1); }

  void set_up_logs() {
    debug_log_ = std::make_shared<log_helpers::DebugLogHandler>();
    vesk::log::root_log()->remove(vesk::log::stdout_log());
    if (redirects_output() && BootLog::active() != nullptr) {
      // Started from a desktop launcher: what the program writes goes into the settings folder
      // now that it is known, unless the boot log has opened its file already.
      BootLog::active()->set_fname_if_unopened(app_->config_fn("stdout.txt"));
    } else if (redirects_output()) {
      platform::redirect_std_output(*open_output_log(app_->config_fn("stdout.txt")));
    }
    vesk::log::root_log()->add(log_helpers::make_handler(
        app_->config_fn("logs"), log_helpers::run_name(platform::Env::get().now()), &log_path_));
    vesk::log::root_log()->add(debug_log_);
    logs_ready_ = true;
  }

  void open_file_database() {
    auto engine = filedb::create_fdb_engine(app_->config_fn("filedb.db"));
    appstate::filedb_engine().set(engine);
    if (!hooks_.migrate_filedb) return;
    std::optional<std::string> done;
    try {
      done = hooks_.migrate_filedb(engine, app_->config_fn("logs"));
    } catch (const vesk::Error& e) {
      throw vesk::IOError(vesk::format(
          "The file database of an earlier version could not be converted: %s. Nothing was "
          "changed; it is tried again at the next start",
          e.what()));
    }
    if (done) tell(appstate::ImportNote{true, *done});
  }

  void load_settings() {
    appstate::MyConfig& cfg = appstate::cfg();
    if (file_exists(cfg.fn())) {
      cfg.load();
      if (hooks_.import_settings_xml) {
        tell(appstate::import_legacy_settings_over(cfg, hooks_.import_settings_xml));
      }
      return;
    }
    std::optional<appstate::ImportNote> imported;
    if (hooks_.import_settings_xml) {
      imported = appstate::import_legacy_settings(cfg, hooks_.import_settings_xml);
    }
    if (!imported || !imported->imported) cfg.init_default_config();
    tell(imported);
  }

  void import_jobs() {
    if (hooks_.import_backups_xml) {
      tell(appstate::import_legacy_jobs(appstate::cfg(), hooks_.import_backups_xml));
    }
  }

  // What an import did: logged (a failure as an error), and said on standard error for a
  // command or at a terminal, where the user is.
  void tell(const std::optional<appstate::ImportNote>& note) {
    if (!note) return;
    if (note->imported) {
      main_log().info("%s", note->text);
    } else {
      main_log().error("%s", note->text);
    }
    if (line_.command || platform::Env::get().isatty(2)) {
      write_stderr("brenvik: " + vesk::escape_control(note->text) + "\n");
    }
  }

  // A settings folder or key file that others may read: logged, and shown to the user of a
  // command (job mode's standard error is often a file nobody reads; its log has it).
  void warn_if_settings_exposed() {
    const appstate::MyConfig& cfg = appstate::cfg();
    for (const std::string& warning :
         appstate::settings_exposure(app_->config_dir(), cfg.key_file().path())) {
      main_log().warning("%s", warning);
      if (line_.command) write_stderr("brenvik: warning: " + vesk::escape_control(warning) + "\n");
    }
  }

  // "--console" without a window system: the log goes to standard error as well.
  void show_console_log() {
    vesk::log::root_log()->add(std::make_shared<vesk::log::StreamHandler>(
        [](std::string_view text) { platform::Env::get().write_fd(2, text); },
        "%(level_name)s-%(logger_name)s: %(full_message)s\n"));
  }

  // Job mode at a terminal without "--console": errors are shown there too. The line starts by
  // wiping the progress line, which the next update draws again.
  void show_errors_on_terminal() {
    vesk::log::root_log()->add(std::make_shared<vesk::log::StreamHandler>(
        [](std::string_view text) { platform::Env::get().write_fd(2, text); },
        "\r\x1b[K%(level_name)s-%(logger_name)s: %(full_message)s\n", vesk::log::ERROR));
  }

  int dispatch() {
    if (line_.command) {
      cli::Console console{std::cin, std::cout, std::cerr, platform::Env::get().isatty(0),
                           platform::Terminal::get()};
      return cli::run_command(*line_.command, appstate::cfg(), console);
    }
    if (!line_.job) return windows_->run_interactive();
    if (!windows_ && !line_.console && platform::Env::get().isatty(2)) show_errors_on_terminal();
    // Job mode asks for no application password, so it keeps none in memory either.
    appstate::drop_app_password(appstate::cfg());
    JobMode job_mode;
    // Each run is recorded for the job list and the schedule text (the scheduler can't say how a
    // run went).
    // A run that did not go well is also shown on the desktop (nobody may be watching).
    job_mode.on_run_end([folder = app_->config_dir(), log_path = log_path_](
                            const std::string& job_id, const planning::TransferResult& result) {
      const fsmap::BackupJobs& jobs = appstate::cfg().settings()->backup_jobs;
      if (auto job = jobs.find(job_id); job != jobs.end()) {
        std::optional<platform::Notification> notice =
            run_notice(job->second.name, result, log_path);
        if (notice && !platform::notify_desktop(*notice)) {
          main_log().info("No desktop notification was shown (no session bus or notify-send)");
        }
      }
      scheduler::record_run(folder, job_id, scheduler::run_record_of(result));
    });
    JobRunner runner;
    if (hooks_.run_job) {
      runner = [this](const fsmap::JobRecord& job, RunDone done) {
        fsmap::JobRecord this_run = job;
        if (line_.lift_deletion_limit) {
          main_log().info("The deletion limit of the job is lifted for this run");
          fsmap::lift_deletion_limit(this_run);
        }
        std::shared_ptr<planning::TransferFrontEnd> front_end;
        if (windows_) {
          front_end = windows_->job_front_end();
        } else {
          front_end = std::make_shared<cli::TerminalFrontEnd>();
        }
        hooks_.run_job(this_run, std::move(front_end), std::move(done));
      };
    }
    const double delay = windows_ ? hooks_.autostop_delay : 0;
    bool started = job_mode.start(appstate::cfg().settings()->backup_jobs, *line_.job, runner,
                                  vesk::async::ELoop::get(), delay);
    if (!started) return cli::kExitFailed;
    if (windows_) {
      windows_->run_loop();
    } else {
      loop_->run();
    }
    return job_mode.exit_status();
  }

  const cli::CommandLine& line_;
  const EntryHooks& hooks_;
  const std::string argv0_;
  std::shared_ptr<App> app_;
  std::unique_ptr<WindowSystem> windows_;  // null without a display
  std::shared_ptr<PlainLoop> loop_;        // null with windows
  std::shared_ptr<log_helpers::DebugLogHandler> debug_log_;
  std::string log_path_;  // this run's log file
  bool logs_ready_ = false;
  bool hooks_installed_ = false;
};

}  // namespace

EntryHooks default_hooks() {
  EntryHooks hooks;
  hooks.run_job = [](const fsmap::JobRecord& job,
                     std::shared_ptr<planning::TransferFrontEnd> front_end, RunDone done) {
    backup_logic::start_job_run(job, appstate::target().get(), std::move(front_end),
                                std::move(done));
  };
  hooks.import_settings_xml = compat::import_settings_xml;
  hooks.import_backups_xml = compat::import_backups_xml;
  hooks.migrate_filedb = [](const std::shared_ptr<const filedb::Engine>& engine,
                            const std::string& logs_dir) -> std::optional<std::string> {
    if (!compat::has_legacy_tables(*engine)) return std::nullopt;
    // The migration's own log file, beside the run's.
    auto handler = log_helpers::make_handler(logs_dir, "filedb-migrate");
    vesk::log::root_log()->add(handler);
    struct Remove {
      std::shared_ptr<vesk::log::StreamHandler> handler;
      ~Remove() { vesk::log::root_log()->remove(handler); }
    } remove{handler};
    const compat::MigrationSummary done = compat::migrate_filedb(*engine);
    return vesk::format("Converted the file database of an earlier version: %s, %s",
                        vesk::humanize::humanize_count(done.buckets, "bucket"),
                        vesk::humanize::humanize_count(done.files, "file record"));
  };
  return hooks;
}

int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks,
              const std::string& argv0) {
  cli::CommandLine line;
  try {
    line = cli::parse_command_line(args);
    if (!line.help && !line.version && !line.job && !line.command && !hooks.open_window_system) {
      throw cli::UsageError("this build has no window system: give a command");
    }
  } catch (const cli::UsageError& e) {
    write_stderr(std::string(cli::usage_text()) +
                 "\nbrenvik: error: " + vesk::escape_control(e.what()) + "\n");
    return cli::kExitUsage;
  }
  if (line.help) {
    std::cout << cli::usage_text() << std::flush;
    return cli::kExitOk;
  }
  if (line.version) {
    std::cout << kAppName << " " << version_text() << "\n" << std::flush;
    return cli::kExitOk;
  }
  Entry entry(line, hooks, argv0);
  try {
    return entry.run();
  } catch (...) {
    entry.report_escaped(std::current_exception());
    return cli::kExitError;
  }
}

}  // namespace boot
