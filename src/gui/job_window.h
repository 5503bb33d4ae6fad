// The window of one backup job: run it now, rename it, delete it, change what it covers in the
// job editor, and switch its scheduled run on and off and set when it happens (the Schedule tab).
// Every change is one configuration edit, saved at once; the scheduled run follows a rename and
// goes with the job.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsmap/rules.h"
#include "scheduler/run_records.h"
#include "scheduler/task.h"

class wxButton;
class wxNotebook;
class wxStaticText;

namespace gui {

// "Job name: %s", a name of more than 25 characters cut to its first 22 and "...", every "&"
// doubled so that the label shows it as typed.
std::string job_name_label(const std::string& name);
// `text` with its line breaks as blanks, wrapped at blanks into lines of at most `width`
// characters (a longer word stands alone on its line).
std::string wrap_words(const std::string& text, size_t width);
// "Last run: <date and time> (<how long ago>), <outcome>", or "No run recorded yet".
std::string last_run_text(const std::optional<scheduler::RunRecord>& run);

// What the job window asks of the program around it.
struct JobWindowHooks {
  // The job editor over `parent` on `job`: the edited record on OK, none on Cancel.
  std::function<std::optional<fsmap::JobRecord>(wxWindow* parent, fsmap::JobRecord job)> configure;
  // The jobs changed (a rename or a delete): the Backups menu is rebuilt.
  std::function<void()> jobs_changed;
  // Starts the backup run of the job `job_id` as `job` (with its progress window).
  std::function<void(const std::string& job_id, const fsmap::JobRecord& job)> run_backup;
  // The system's scheduler, asked once as the window opens. Null: no Schedule tab, and renames
  // and deletes touch no scheduled run.
  std::function<std::unique_ptr<scheduler::Scheduler>()> scheduler;
  // The arguments the program was started with ("--console"): a scheduled run gets them too.
  std::vector<std::string> process_args;
};

class JobWindow : public wxDialog {
 public:
  // The job `job_id` of the current configuration (NotFoundError when there is none).
  JobWindow(wxWindow* parent, std::string job_id, JobWindowHooks hooks);
  ~JobWindow() override;

  // Shows the window centred on its parent, the other windows disabled until it closes.
  void open();

  const fsmap::JobRecord& job() const { return job_; }
  wxStaticText* name_label() const { return name_label_; }
  wxButton* rename_button() const { return rename_; }
  wxButton* delete_button() const { return delete_; }
  wxButton* backup_button() const { return backup_; }
  wxButton* settings_button() const { return settings_; }
  wxNotebook* notebook() const { return notebook_; }
  wxStaticText* last_run_label() const { return last_run_; }
  // The Schedule tab's controls (null without a scheduler).
  wxButton* enable_button() const { return enable_; }
  wxButton* disable_button() const { return disable_; }
  wxButton* edit_schedule_button() const { return edit_schedule_; }
  wxStaticText* schedule_label() const { return schedule_text_; }

  void on_rename();
  void on_delete();
  void on_backup_now();
  void on_settings();
  void on_enable();
  void on_disable();
  void on_edit_schedule();

 private:
  wxWindow* build_actions(wxWindow* parent);
  wxWindow* build_schedule(wxWindow* parent);
  void store(const fsmap::JobRecord& job);
  void changed();
  // Shows whether the job is scheduled and its schedule text, as the scheduler holds them.
  void show_schedule();
  void show_enabled(bool enabled);
  // Runs a change of the scheduled run; a failure is shown, and the tab shows what is stored.
  void change_schedule(const std::function<void()>& change);

  const std::string job_id_;
  JobWindowHooks hooks_;
  fsmap::JobRecord job_;
  std::unique_ptr<scheduler::Scheduler> scheduler_;
  std::unique_ptr<class wxWindowDisabler> disabler_;
  wxNotebook* notebook_ = nullptr;
  wxStaticText* name_label_ = nullptr;
  wxButton* rename_ = nullptr;
  wxButton* delete_ = nullptr;
  wxButton* backup_ = nullptr;
  wxButton* settings_ = nullptr;
  wxStaticText* last_run_ = nullptr;
  wxButton* enable_ = nullptr;
  wxButton* disable_ = nullptr;
  wxButton* edit_schedule_ = nullptr;
  wxStaticText* schedule_text_ = nullptr;
};

}  // namespace gui
