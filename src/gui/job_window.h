// The window of one backup job: run it now, rename it, delete it, or change what it covers in
// the job editor. Every change is one configuration edit, saved at once.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fsmap/rules.h"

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

// What the job window asks of the program around it.
struct JobWindowHooks {
  // The job editor over `parent` on `job`: the edited record on OK, none on Cancel.
  std::function<std::optional<fsmap::JobRecord>(wxWindow* parent, fsmap::JobRecord job)> configure;
  // The jobs changed (a rename or a delete): the Backups menu is rebuilt.
  std::function<void()> jobs_changed;
  // Starts the backup run of `job` (with its progress window).
  std::function<void(const fsmap::JobRecord& job)> run_backup;
  // A job was renamed (its scheduled run follows it) or deleted (its scheduled run goes).
  std::function<void(const std::string& old_name, const std::string& new_name)> renamed;
  std::function<void(const std::string& name)> deleted;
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

  void on_rename();
  void on_delete();
  void on_backup_now();
  void on_settings();

 private:
  wxWindow* build_actions(wxWindow* parent);
  void store(const fsmap::JobRecord& job);
  void changed();

  const std::string job_id_;
  JobWindowHooks hooks_;
  fsmap::JobRecord job_;
  std::unique_ptr<class wxWindowDisabler> disabler_;
  wxNotebook* notebook_ = nullptr;
  wxStaticText* name_label_ = nullptr;
  wxButton* rename_ = nullptr;
  wxButton* delete_ = nullptr;
  wxButton* backup_ = nullptr;
  wxButton* settings_ = nullptr;
};

}  // namespace gui
