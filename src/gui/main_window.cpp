/*
 * Ties the bucket browser, the menus and the job windows to the stored configuration and the
 * current target. The constructor makes the navigation panel first and then runs on_frame_init,
 * which either builds the menus and lists the bucket or queues the settings. Menu records are made
 * afresh from the configuration each time, so a change of jobs is shown by storing it first and
 * calling refresh_backups_menu after. Work that must outlast an event handler is queued with
 * CallAfter or the loop, often behind a weak reference to the window, while the two checks of
 * stored data run on threads that hold their own copy of the target.
 */
#include "gui/main_window.h"

#include <wx/textdlg.h>
#include <wx/wx.h>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "backup_logic/job_run.h"
#include "boot/metadata.h"
#include "backup_logic/verify.h"
#include "filedb/validate.h"
#include "gui/about_window.h"
#include "gui/bucket_manager.h"
#include "gui/desktop_open.h"
#include "gui/feedback_window.h"
#include "gui/images.h"
#include "gui/job_window.h"
#include "gui/settings_dialog.h"
#include "gui/transfer_progress_window.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "scheduler/backends.h"
#include "scheduler/job_tasks.h"
#include "vesk/app/app.h"
#include "vesk/format.h"
#include "vesk/log/log.h"
#include "vesk/threads/thread.h"
#include "vesk/uidgen/uidgen.h"

namespace gui {

namespace {

using vesk::format;

const vesk::log::Logger& main_log() {
  // Made on first use. The worker threads below log through it too, and C++ initialises a local
  // static once even when several threads arrive together.
  static const vesk::log::Logger logger("main");
  return logger;
}

}  // namespace

MainWindow* MainWindow::open(std::shared_ptr<log_helpers::DebugLogHandler> debug_log) {
  auto* window = toolkit_owned<MainWindow>(std::move(debug_log));
  window->Show();
  return window;
}

MainWindow::MainWindow(std::shared_ptr<log_helpers::DebugLogHandler> debug_log)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxSize(600, 500)),
      debug_log_(std::move(debug_log)) {
  SetMinSize(wxSize(450, 300));
  FsNavigationPanel::Hooks hooks;
  hooks.edit_settings = [this] { edit_settings(); };
  hooks.status = [this](const std::string& text) {
    // The panel is made before on_frame_init creates the status bar, so a text that arrives that
    // early is dropped.
    if (GetStatusBar()) SetStatusText(wx_text(text), 0);
  };
  navigation_ = toolkit_owned<FsNavigationPanel>(this, std::move(hooks));
  navigation_->listing()->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { on_ctx_menu(); });
  // Comes last because it uses navigation_ and its listing.
  on_frame_init();
}

void MainWindow::on_frame_init() {
  SetIcon(icon("appicon"));
  wxStatusBar* status = CreateStatusBar(2, wxSTB_DEFAULT_STYLE | wxSTB_SIZEGRIP);
  auto app = vesk::app::App::get();
  status->SetStatusText(wx_text(format("%s, version: %s", app->name(), app->version())), 1);
  SetTitle(wx_text(app->name()));
  if (appstate::cfg().settings()->bucket) {
    initialize_navigation();
  } else {
    // Queued so that the constructor returns and the window can be shown before the settings open
    // over it.
    CallAfter([this] { edit_settings(); });
  }
  navigation_->listing()->SetColumnWidth(kColumnName, 250);
  navigation_->listing()->SetFocus();
}

MainWindow::Status::Status(MainWindow& window, const std::string& text, int field)
    : window_(&window), field_(field) {
  window.PushStatusText(wx_text(text), field_);
  // Repaints at once: the caller goes on working on the GUI thread, and an ordinary repaint would
  // wait until that work is over, when the text is already popped.
  window.Update();
}

MainWindow::Status::~Status() {
  // The weak reference is empty if the window went first; otherwise this takes off the text that
  // the constructor pushed on the same field.
  if (window_) window_->PopStatusText(field_);
}

void MainWindow::initialize_navigation() {
  Status status(*this, "Listing directory...");
  navigation_->listing()->Disable();
  // The old bar goes once the new one is in place.
  std::unique_ptr<wxMenuBar> previous(GetMenuBar());
  // bind_menubar empties bound_menus_ before filling it, so the old BoundMenu objects go while
  // their native menus still live in `previous`. release() passes the new bar to the frame, which
  // owns it from here on.
  SetMenuBar(bind_menubar(main_menu(), bound_menus_).release());
  previous.reset();
  filedb::TargetStack target = appstate::target().get();
  // Without a target the panel is given a null filesystem, so it does not go on browsing the one
  // it had.
  navigation_->set_filesystem(target ? target.fs : nullptr);
  navigation_->refresh();
  navigation_->listing()->Enable();
}

void MainWindow::edit_settings() {
  static_cast<void>(settings_then_browse(this));
}

// Static, with the weak reference taken by value: the coroutine keeps its own copy across the wait
// and can tell afterwards whether the window still exists. A member coroutine would be left with a
// bare `this`.
vesk::async::Co<> MainWindow::settings_then_browse(wxWeakRef<MainWindow> self) {
  auto closed = show_settings_dlg(self.get());
  co_await vesk::async::WAIT(closed);
  if (!self) co_return;
  // Goes by the stored configuration and not by how the dialog was closed: leaving the settings
  // unchanged with a bucket set also rebuilds the menus and sets the filesystem again.
  if (appstate::cfg().settings()->bucket) {
    self->initialize_navigation();
    co_return;
  }
  message_box("Application not configured",
              "You need to select a S3 storage bucket for this application to work",
              wxOK | wxICON_ERROR, self.get());
  // The window can also go during this delay, so the reference is tested once more before Close().
  WxLoop().call_later(0.5, [self] {
    if (self) self->Close();
  });
}

// Returns a new record on each call, because the File menu and the context menu both move the
// entries out of it.
Menu MainWindow::file_base_items() {
  Menu base;
  base.items.push_back(
      Menu::item("Upload files", "s3nav_upload_files", "", true, [this] { on_upload(false); }));
  base.items.push_back(
      Menu::item("Upload folder", "s3nav_upload_folder", "", true, [this] { on_upload(true); }));
  base.items.push_back(
      Menu::item("Create folder", "s3nav_mkdir", "", true, [this] { navigation_->mkdir(); }));
  return base;
}

Menu MainWindow::backups_menu() {
  Menu menu = Menu::submenu("&Backups");
  std::vector<JobEntry> entries = backup_menu_entries(appstate::cfg().settings()->backup_jobs);
  for (const JobEntry& entry : entries) {
    // The action needs its own copy of the id: `entries` ends with this function, while the action
    // runs when the entry is chosen.
    std::string id = entry.job_id;
    menu.items.push_back(Menu::item(entry.label, "backup", entry.hotkey, true,
                                    [this, id] { on_menu_backup_job(id); }));
  }
  // Two jobs give two entries, the line and "Create new job..."; with no jobs the last stands
  // alone, without a line above it.
  if (!entries.empty()) menu.items.push_back(Menu::separator());
  menu.items.push_back(Menu::item("Create new job...", "backup_new", "Ctrl+J", true,
                                  [this] { on_menu_backup_job(std::nullopt); }));
  return menu;
}

Menu MainWindow::main_menu() {
  const std::string name = vesk::app::App::get()->name();
  Menu file = Menu::submenu("&File");
  // The range refers to a member of the returned temporary, which keeps the whole record alive for
  // the loop, so its entries can be moved from.
  for (Menu& entry : file_base_items().items) file.items.push_back(std::move(entry));
  file.items.push_back(Menu::separator());
  file.items.push_back(Menu::item("Exit", "app_exit", "Alt+X", true, [this] { Close(); }));

  Menu tools = Menu::submenu("&Tools");
  tools.items.push_back(
      Menu::item("Bucket manager", "bucketman", "", true, [this] { show_bucketman_win(this); }));
  tools.items.push_back(Menu::item("Show debug log", "app_debuglog", "Ctrl+L", true, [this] {
    if (debug_log_) debug_log_->make_win();
  }));
  tools.items.push_back(Menu::item("View past logs", "logs", "", true, [this] { show_logs(); }));
  tools.items.push_back(Menu::item("Usage report", "usage_report", "", true, [this] {
    open_with_desktop(boot::kUsageReportUrl, "the usage report");
  }));
  tools.items.push_back(
      Menu::item("Validate filedb", "validate", "", true, [this] { validate_filedb(); }));
  tools.items.push_back(
      Menu::item("Verify stored files", "verify", "", true, [this] { verify_stored_files(); }));
  tools.items.push_back(
      Menu::item("Settings...", "s3nav_settings", "F12", true, [this] { edit_settings(); }));

  Menu help = Menu::submenu("&Help");
  help.items.push_back(Menu::item("Send feedback", "app_feedback", "Ctrl+F1", true,
                                  [this] { show_feedback_dlg(this); }));
  help.items.push_back(Menu::item("Product website", "app_website", "", true, [this] {
    open_with_desktop(vesk::app::App::get()->website(), "the website");
  }));
  help.items.push_back(
      Menu::item("About", "app_about", "Alt+F1", true, [this] { show_about_dlg(this); }));

  Menu bar;
  // Backups has to stay second, since refresh_backups_menu picks it by index 1.
  bar.items = {std::move(file), backups_menu(), std::move(tools), std::move(help)};
  return bar;
}

Menu MainWindow::context_menu() {
  // Decides only whether Download and Delete are enabled. Their actions ask the panel again when
  // chosen, so they work on the selection of that moment.
  const bool selected = !navigation_->selected_objs().empty();
  Menu menu;
  menu.items.push_back(Menu::item("Download", "s3nav_download_files", "", selected,
                                  [this] { navigation_->download(navigation_->selected_objs()); }));
  for (Menu& entry : file_base_items().items) menu.items.push_back(std::move(entry));
  menu.items.push_back(Menu::item("Delete", "s3nav_delete", "", selected, [this] {
    navigation_->delete_items(navigation_->selected_objs());
  }));
  return menu;
}

// Until initialize_navigation has run once, bound_menus_ is empty and nothing happens here; the
// bar built later reads the jobs itself.
void MainWindow::refresh_backups_menu() {
  // The bar's menus are bound in order: File, Backups, Tools, Help.
  if (bound_menus_.size() > 1) bound_menus_[1]->recreate(backups_menu());
}

void MainWindow::on_menu_backup_job(const std::optional<std::string>& job_id) {
  std::string id;
  if (job_id) {
    id = *job_id;
  } else {
    std::optional<std::string> made = new_job();
    // Cancelled in the editor or at the name: nothing has been stored, so there is no window to
    // open.
    if (!made) return;
    id = *made;
  }
  // Opened once the menu event that asked for it has been handled.
  wxWeakRef<MainWindow> self(this);
  CallAfter([self, id] {
    if (self) self->open_job_window(id);
  });
}

std::optional<std::string> MainWindow::new_job() {
  // The editor comes before the name and starts from a default record; `job` stays local until a
  // free name is given, so Cancel at either step leaves the configuration as it was.
  std::optional<fsmap::JobRecord> job = configure_job(this, fsmap::JobRecord{});
  if (!job) return std::nullopt;
  // Job mode finds jobs by name ignoring case: a second job of a name could never run, so a taken
  // name is asked again (what the editor made is kept).
  while (true) {
    // Made anew each round with the last answer filled in, so a refused name can be amended
    // instead of typed again.
    wxTextEntryDialog ask(this, "Please give a name for this backup job:", "New backup job",
                          wx_text(job->name));
    if (ask.ShowModal() != wxID_OK) return std::nullopt;
    job->name = ask.GetValue().utf8_string();  // empty as well
    // The jobs are read again for each answer, and the message below quotes the stored job's name
    // and not the one typed.
    std::optional<fsmap::JobRecord> other =
        fsmap::find_job(appstate::cfg().settings()->backup_jobs, job->name);
    if (!other) break;
    message_box("New backup job", vesk::format("A job named %r exists already", other->name),
                wxOK | wxICON_ERROR, this);
  }
  const std::string id = vesk::uidgen::uuid4();
  appstate::cfg().edit([&](nlohmann::json& data) {
    // The jobs are taken from the data being edited, not from an earlier settings() result: the
    // whole map is written back, and an older copy would undo changes made to other jobs in
    // between.
    fsmap::BackupJobs jobs = appstate::backup_jobs(data);
    jobs[id] = *job;
    data[appstate::kBackupJobs] = fsmap::jobs_to_json(jobs);
  });
  // Has to follow the edit, as the menu is built from the stored jobs.
  refresh_backups_menu();
  return id;
}

void MainWindow::open_job_window(const std::string& job_id) {
  if (!appstate::cfg().settings()->backup_jobs.contains(job_id)) return;  // deleted meanwhile
  toolkit_owned<JobWindow>(this, job_id, job_hooks())->open();
}

JobWindowHooks MainWindow::job_hooks() {
  // The hooks are handed to the job window and a backup started through them may still be running
  // when the main window closes, so they hold a weak reference and not `this`.
  wxWeakRef<MainWindow> self(this);
  JobWindowHooks hooks;
  // Copied now: an editor assigned to configure_job later reaches only the job windows opened
  // after that.
  hooks.configure = configure_job;
  hooks.jobs_changed = [self] {
    if (self) self->refresh_backups_menu();
  };
  hooks.scheduler = [] { return scheduler::system_scheduler(); };
  hooks.process_args = process_args;
  // A run started here is recorded as job mode records its runs.
  hooks.run_backup = [self](const std::string& job_id, const fsmap::JobRecord& job) {
    // With the main window gone the front end is made without a parent.
    backup_logic::start_job_run(
        job, appstate::target().get(), make_window_front_end(self ? self.get() : nullptr),
        [folder = appstate::cfg().folder(), job_id](const planning::TransferResult& result) {
          try {
            scheduler::record_run(folder, job_id, scheduler::run_record_of(result));
          } catch (const vesk::Error& e) {
            main_log().warning("The run of the job could not be recorded: %s", e.what());
          }
        },
        // Someone is at the window: deletions beyond the job's limit are theirs to allow.
        ask_before_deleting(job));
  };
  return hooks;
}

void MainWindow::on_upload(bool folder) {
  std::vector<std::string> paths;
  if (folder) {
    std::optional<std::string> chosen =
        navigation_->choosers.folder(this, "Select folder to upload recursively", std::string());
    if (chosen) paths.push_back(*chosen);
  } else {
    paths = navigation_->choosers.files(this, "Select files to upload");
  }
  // A cancelled chooser leaves `paths` empty, and no upload is started.
  if (!paths.empty()) navigation_->upload(std::move(paths));
}

void MainWindow::on_ctx_menu() {
  // Popped up after the event that asked for it has been handled.
  auto menu = std::make_shared<Menu>(context_menu());
  // The record was built before queuing, so what is enabled reflects the selection at the time of
  // the event; the shared pointer keeps it alive until the queued call runs.
  CallAfter([this, menu] {
    wxMenu native;
    BoundMenu bound(native, *menu);
    // PopupMenu returns once the menu is closed, which lets both objects live on the stack.
    // `bound` refers to `native` and is therefore declared after it.
    PopupMenu(&native);
  });
}

void MainWindow::validate_filedb() {
  if (debug_log_) debug_log_->make_win();
  filedb::TargetStack target = appstate::target().get();
  if (!target) {
    main_log().warning("No bucket is set: there is no file database to check");
    return;
  }
  main_log().info("Checking the file database against the bucket...");
  // The thread captures the target and not the window, so closing the window does not pull
  // anything from under it.
  vesk::threads::Thread::create(
      [target] {
        filedb::ValidationSummary summary = filedb::validate_filedb(target);
        // Saved before the summary is logged: the line appears only after the save has returned.
        target.hashing->filedb()->db().save();
        main_log().info("%s", filedb::describe(summary));
      },
      "validate_filedb")
      ->start_daemon();
}

void MainWindow::verify_stored_files() {
  if (debug_log_) debug_log_->make_win();
  filedb::TargetStack target = appstate::target().get();
  if (!target) {
    main_log().warning("No bucket is set: there is nothing to verify");
    return;
  }
  // Read here and copied into the thread, because the panel belongs to the GUI thread and the user
  // may browse on during the check. With no folder shown the check starts at "/".
  const std::string path = navigation_->cwd() ? navigation_->cwd()->path() : "/";
  main_log().info("Verifying the files stored at %s...", path);
  vesk::threads::Thread::create(
      [target, path] {
        auto on_file = [](const backup_logic::VerifiedFile& file,
                          const backup_logic::VerifySummary&) {
          if (!file.ok) {
            main_log().warning("FAILED %s: %s", file.path, file.problem);
          } else {
            main_log().info("OK %s%s", file.path, file.tagged ? "" : " (no integrity tag)");
          }
          return true;
        };
        // Caught inside the thread, where the failure can still be reported in the debug log that
        // the user is watching.
        try {
          backup_logic::VerifySummary summary =
              backup_logic::verify_stored(target, {path}, on_file);
          // Both branches log the same summary; the result only chooses the level.
          if (summary.all_well()) {
            main_log().info("%s", backup_logic::describe(summary));
          } else {
            main_log().warning("%s", backup_logic::describe(summary));
          }
        } catch (const std::exception&) {
          main_log().warning("The stored files could not be verified: %s",
                             vesk::describe_error(std::current_exception()).text);
        }
      },
      "verify_stored_files")
      ->start_daemon();
}

void MainWindow::show_logs() {
  open_with_desktop(vesk::app::App::get()->config_fn("logs"), "the logs folder");
}

// The desktop opens it; the GUI thread does not wait for the desktop to answer.
void MainWindow::open_with_desktop(std::string target, std::string what) {
  open_on_desktop(this, std::move(target), std::move(what));
}

void MainWindow::notice(const std::string& title, const std::string& text) {
  message_box(title, text, wxOK | wxICON_INFORMATION, this);
}

}  // namespace gui
