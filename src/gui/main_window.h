// The main window: the bucket browser, the menus through which every other window is reached,
// and a status bar (field 0 for passing texts, field 1 "Brenvik, version: ...").
//
// Start-up: with a bucket set, the menus are built and the bucket's root folder is listed (off
// the GUI thread: the window is up before the listing arrives); without one the settings open
// first, and the application closes when they are left without a bucket.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/fs_navigation.h"
#include "gui/job_editor.h"
#include "gui/job_window.h"
#include "gui/menus.h"
#include "log_helpers/debug_log_handler.h"
#include "vesk/async/co.h"

namespace gui {

class MainWindow : public wxFrame {
 public:
  // Creates the main window and shows it; the toolkit owns it (it goes when it is closed).
  static MainWindow* open(std::shared_ptr<log_helpers::DebugLogHandler> debug_log);

  explicit MainWindow(std::shared_ptr<log_helpers::DebugLogHandler> debug_log);

  // Builds the menu bar and lists the configured bucket's root folder.
  void initialize_navigation();
  // The settings; afterwards the browser starts again from the bucket's root (or the
  // application closes when no bucket is set).
  void edit_settings();
  // Rebuilds the Backups submenu from the current configuration.
  void refresh_backups_menu();
  // The job window of `job_id`, or the new-job flow without one.
  void on_menu_backup_job(const std::optional<std::string>& job_id);
  // Tools "Validate filedb": the debug log window, and a walk over the bucket on a worker thread
  // that brings the file database in line with it.
  void validate_filedb();
  // Tools "Verify stored files": the debug log window, and every stored file below the folder
  // shown downloaded and checked on a worker thread (backup_logic/verify.h), one line per file
  // and the totals on the "main" log, failures as warnings.
  void verify_stored_files();
  // Tools "View past logs": the logs folder in the desktop's file manager.
  void show_logs();

  // The job window of `job_id` (nothing when the job is gone).
  void open_job_window(const std::string& job_id);
  // The new-job flow: the editor, the name, the stored record; answers the new job's id.
  std::optional<std::string> new_job();
  // The job editor the job windows and the new-job flow use (tests give their own).
  std::function<std::optional<fsmap::JobRecord>(wxWindow*, fsmap::JobRecord)> configure_job =
      gui_configure_backup_job;
  // The options the program was started with ("--console"): a job's scheduled run gets them too.
  std::vector<std::string> process_args;

  FsNavigationPanel* navigation() const { return navigation_; }
  // The records behind the menu bar and the context menu, for tests.
  Menu main_menu();
  Menu context_menu();

  // Pushes a text onto a status-bar field for its lifetime.
  class Status {
   public:
    Status(MainWindow& window, const std::string& text, int field = 0);
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

   private:
    wxWeakRef<MainWindow> window_;
    int field_;
  };

 private:
  void on_frame_init();
  static vesk::async::Co<> settings_then_browse(wxWeakRef<MainWindow> self);
  Menu file_base_items();
  Menu backups_menu();
  void on_upload(bool folder);
  void on_ctx_menu();
  void open_with_desktop(std::string target, std::string what);
  JobWindowHooks job_hooks();
  void notice(const std::string& title, const std::string& text);

  std::shared_ptr<log_helpers::DebugLogHandler> debug_log_;
  FsNavigationPanel* navigation_ = nullptr;
  std::vector<std::unique_ptr<BoundMenu>> bound_menus_;  // File, Backups, Tools, Help
};

}  // namespace gui
