/*
 * Runs the dialog in which one backup job is started, renamed, deleted, reconfigured or scheduled.
 * The constructor copies the job's record from the settings into job_, and the handlers work on
 * that copy: store writes a new record to the configuration first and then refreshes the copy.
 * Scheduler changes go through change_schedule, which reports a failure and then reads the
 * scheduler again so that the Schedule tab shows its real state. The scheduler finds a job's task
 * by job name, while the configuration and the run records use the job id, so a rename has to move
 * the task as well. The window shuts through its close handler, which re-enables the other
 * windows, calls the jobs_changed hook and destroys the dialog.
 */
#include "gui/job_window.h"

#include <wx/notebook.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/wx.h>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "gui/schedule_dialog.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "scheduler/job_tasks.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"
#include "vesk/tz/datetime.h"
#include "vesk/tz/zones.h"

namespace gui {

namespace {

// These two belong together: a cut name has 22 characters plus three dots, which is 25 again. A
// name of 25 characters is shown whole, one of 26 loses its last four.
constexpr size_t kMaxLabelChars = 25;
constexpr size_t kCutLabelChars = 22;
constexpr int kBorder = 8;
constexpr int kWrap = 280;
constexpr int kScheduleBorder = 12;
constexpr int kScheduleWrap = 300;
// "Backup Now" closes the window first; the run starts this much later.
constexpr double kBackupDelay = 0.2;

}  // namespace

std::string job_name_label(const std::string& name) {
  wxString text = wx_text(name);  // counted in characters, not bytes
  if (text.length() > kMaxLabelChars) text = text.Left(kCutLabelChars) + "...";
  // A label takes a single "&" as a shortcut marker, so it is doubled to be drawn literally.
  // Doubling after the cut keeps a pair from being split and keeps the extra character out of the
  // length count.
  text.Replace("&", "&&");
  return "Job name: " + text.utf8_string();
}

// Fills lines greedily: a word goes on the current line if that line, a space and the word fit in
// width characters. Line breaks in the text count as spaces, so paragraphs run together. A word
// longer than width is not broken but gets a line of its own. With width 7, "aaa bbb cc" becomes
// "aaa bbb" and "cc", since 3 + 1 + 3 is just 7.
std::string wrap_words(const std::string& text, size_t width) {
  wxString flat = wx_text(text);
  flat.Replace("\n", " ");
  std::string out;
  wxString line;
  // The '\0' turns off the split's escape character, which is a backslash by default, so
  // backslashes in the text stay as they are.
  for (const wxString& word : wxSplit(flat, ' ', '\0')) {
    if (!line.empty() && line.length() + 1 + word.length() > width) {
      out += line.utf8_string() + "\n";
      line.clear();
    }
    line += (line.empty() ? wxString() : wxString(" ")) + word;
  }
  return out + line.utf8_string();
}

std::string last_run_text(const std::optional<scheduler::RunRecord>& run) {
  if (!run) return "No run recorded yet";
  const std::string when = vesk::humanize::humanize_datetime(
      vesk::tz::DateTime::from_timestamp(static_cast<double>(run->time), vesk::tz::local_tz()));
  return "Last run: " + when + ", " + scheduler::outcome_name(run->outcome);
}

JobWindow::JobWindow(wxWindow* parent, std::string job_id, JobWindowHooks hooks)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(350, 440),
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER),
      job_id_(std::move(job_id)),
      hooks_(std::move(hooks)) {
  const fsmap::BackupJobs& jobs = appstate::cfg().settings()->backup_jobs;
  auto found = jobs.find(job_id_);
  // An unknown id throws before any control is built, so a window that exists has had a record to
  // show.
  if (found == jobs.end()) throw vesk::KeyError(vesk::format("No backup job %r", job_id_));
  job_ = found->second;

  auto* outer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  notebook_ = toolkit_owned<wxNotebook>(this, wxID_ANY);
  notebook_->AddPage(build_actions(notebook_), "Actions");
  // Without this hook there is no Schedule tab and scheduler_ stays empty, hence the checks on it
  // in the handlers. The hook must return a scheduler, because build_schedule uses it at once.
  if (hooks_.scheduler) {
    scheduler_ = hooks_.scheduler();
    notebook_->AddPage(build_schedule(notebook_), "Schedule");
  }
  outer->Add(notebook_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kBorder);
  auto* footer = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  footer->AddStretchSpacer();
  auto* close = toolkit_owned<wxButton>(this, wxID_CLOSE, "Close");
  footer->Add(close, 0);
  outer->Add(footer, 0, wxEXPAND | wxALL, kBorder);
  SetSizer(outer);
  // Escape acts as the Close button, so it also ends in the close handler below.
  SetEscapeId(wxID_CLOSE);

  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  // The other windows are enabled again before this one hides, so that focus can return to one of
  // them; otherwise the desktop may activate another program. Destroy only queues a top-level
  // window for deletion, which lets a handler that called Close() run to its end.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    disabler_.reset();
    Hide();
    changed();
    Destroy();
  });

  // In the order of opening: the name, the focus, the title, the Schedule tab.
  name_label_->SetLabel(wx_text(job_name_label(job_.name)));
  backup_->SetFocus();
  SetTitle(wx_text(vesk::format("Backup Job: %s", job_.name)));
  if (scheduler_) show_schedule();
}

JobWindow::~JobWindow() = default;

// Shows the window as if modal, but returns at once instead of waiting for it to close. The
// disabler blocks the program's other windows until the close handler drops it. The window
// destroys itself, so the caller must not delete it.
void JobWindow::open() {
  CentreOnParent();
  Show();
  disabler_ = std::make_unique<wxWindowDisabler>(this);
  backup_->SetFocus();
}

wxWindow* JobWindow::build_actions(wxWindow* parent) {
  auto* page = toolkit_owned<wxPanel>(parent);
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);

  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  name_label_ = toolkit_owned<wxStaticText>(page, wxID_ANY, wxString());
  rename_ = toolkit_owned<wxButton>(page, wxID_ANY, "Rename", wxDefaultPosition, wxSize(55, 20),
                                    wxBU_EXACTFIT);
  delete_ = toolkit_owned<wxButton>(page, wxID_ANY, "Delete", wxDefaultPosition, wxSize(50, 20),
                                    wxBU_EXACTFIT);
  row->Add(name_label_, 1, wxALIGN_CENTER_VERTICAL);
  row->AddSpacer(8);
  row->Add(rename_, 0, wxALIGN_CENTER_VERTICAL);
  row->AddSpacer(4);
  row->Add(delete_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(row, 0, wxEXPAND | wxALL, kBorder);

  // Builds one titled box and stores its new button in the member passed by reference. That
  // reference also tells the boxes apart: comparing its address with that of backup_ gives only
  // the Backup box the line about the last run.
  auto box = [&](const char* title, const char* text, wxButton*& button, const char* label,
                 int width) {
    auto* sizer = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, page, title);
    wxWindow* area = sizer->GetStaticBox();
    auto* explanation = toolkit_owned<wxStaticText>(area, wxID_ANY, text);
    explanation->Wrap(kWrap);
    button = toolkit_owned<wxButton>(area, wxID_ANY, label, wxDefaultPosition, wxSize(width, -1));
    sizer->Add(explanation, 0, wxALL, 4);
    if (&button == &backup_) {
      // How the last run went (runs of job mode and of this button are recorded).
      last_run_ = toolkit_owned<wxStaticText>(
          area, wxID_ANY,
          wx_text(last_run_text(scheduler::last_run(appstate::cfg().folder(), job_id_))));
      last_run_->Wrap(kWrap);
      sizer->Add(last_run_, 0, wxLEFT | wxRIGHT, 4);
    }
    sizer->Add(button, 0, wxALIGN_RIGHT | wxALL, 4);
    column->Add(sizer, 0, wxEXPAND | wxALL, kBorder);
  };
  box("Backup",
      "When you run the backup any files that were created or modified since the last run, will "
      "be uploaded to your secure online storage.",
      backup_, "Backup Now", 100);
  box("Settings",
      "Here you can change the location of the backed up folder and specify filetypes to exclude "
      "from the backup.",
      settings_, "Settings...", -1);
  page->SetSizer(column);

  rename_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_rename(); });
  delete_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_delete(); });
  backup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_backup_now(); });
  settings_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_settings(); });
  return page;
}

wxWindow* JobWindow::build_schedule(wxWindow* parent) {
  auto* page = toolkit_owned<wxPanel>(parent);
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  // Every kind other than "systemd" is described as a crontab.
  const std::string scheduler_name =
      scheduler_->kind() == "systemd" ? "a systemd timer of your user" : "your user's crontab";
  auto* info = toolkit_owned<wxStaticText>(
      page, wxID_ANY,
      wx_text(vesk::format("Brenvik uses your system's own scheduler (%s). It consumes "
                           "absolutely no resources when idle.\n\nBy default it runs daily at "
                           "5pm but you can change the schedule to run on chosen weekdays or "
                           "every few hours.",
                           scheduler_name)));
  wxFont font = info->GetFont();
  font.SetPointSize(10);
  info->SetFont(font);
  info->Wrap(kWrap);
  column->Add(info, 0, wxALL, kScheduleBorder);

  auto* buttons = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  enable_ = toolkit_owned<wxButton>(page, wxID_ANY, "Enable");
  disable_ = toolkit_owned<wxButton>(page, wxID_ANY, "Disable");
  edit_schedule_ = toolkit_owned<wxButton>(page, wxID_ANY, "Edit Schedule..");
  for (wxButton* button : {enable_, disable_, edit_schedule_}) buttons->Add(button, 0, wxALL, 2);
  column->Add(buttons, 0, wxALL, 10);

  schedule_text_ = toolkit_owned<wxStaticText>(page, wxID_ANY, wxString());
  column->Add(schedule_text_, 0, wxALL, kScheduleBorder);
  page->SetSizer(column);

  enable_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_enable(); });
  disable_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_disable(); });
  edit_schedule_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_edit_schedule(); });
  return page;
}

// Enable is offered only while no task is stored, the other two buttons only while one is.
void JobWindow::show_enabled(bool enabled) {
  enable_->Enable(!enabled);
  disable_->Enable(enabled);
  edit_schedule_->Enable(enabled);
}

// If the first read fails, stored is still false and only Enable is offered. If the task is found
// but its text can't be made, the buttons still show it as stored and the error takes the place of
// the text.
void JobWindow::show_schedule() {
  std::string text;
  bool stored = false;
  try {
    stored = scheduler::job_task(*scheduler_, job_.name).has_value();
    if (stored) {
      text = scheduler::job_schedule_text(*scheduler_, job_.name,
                                          scheduler::last_run(appstate::cfg().folder(), job_id_));
    }
  } catch (const vesk::Error& e) {
    text = vesk::format("The scheduler can't be read: %s", e.what());
  }
  show_enabled(stored);
  schedule_text_->SetLabel(wx_text(text));
  schedule_text_->Wrap(kScheduleWrap);
  // The new text may have a different size, so the page is laid out again.
  schedule_text_->GetParent()->Layout();
}

// Runs a change and shows a vesk::Error as a message; other exceptions pass through. The tab is
// read again after success and failure alike, which corrects buttons that on_enable or on_disable
// switched in advance.
void JobWindow::change_schedule(const std::function<void()>& change) {
  try {
    change();
  } catch (const vesk::Error& e) {
    message_box("Scheduled runs",
                vesk::format("The scheduled run could not be changed:\n%s", e.what()),
                wxOK | wxICON_ERROR, this);
  }
  if (scheduler_) show_schedule();
}

void JobWindow::on_enable() {
  // A new task runs daily at 17:00; one stored already keeps its schedule.
  show_enabled(true);
  change_schedule([this] {
    scheduler::schedule_job(*scheduler_, job_.name,
                            scheduler::job_command(job_.name, hooks_.process_args));
  });
}

void JobWindow::on_disable() {
  show_enabled(false);
  change_schedule([this] { scheduler::unschedule_job(*scheduler_, job_.name); });
}

void JobWindow::on_edit_schedule() {
  change_schedule([this] {
    scheduler::Task task(*scheduler_, scheduler::task_for_job(job_.name));
    // This return, like the one on Cancel, leaves only the lambda: change_schedule still refreshes
    // the tab, so a task that has gone shows as disabled.
    if (task.is_new()) return;  // disabled meanwhile (from the command line)
    ScheduleDialog dialog(this, task.schedule());
    if (dialog.ShowModal() != wxID_OK) return;
    // The registered command stays as it is; only the timing changes.
    task.set_schedule(dialog.schedule());
    task.save();
  });
}

void JobWindow::store(const fsmap::JobRecord& job) {
  appstate::cfg().edit([&](nlohmann::json& data) {
    // The jobs are read from the data being edited, not from an earlier copy, so the other jobs
    // are written back as they stand there.
    fsmap::BackupJobs jobs = appstate::backup_jobs(data);
    jobs[job_id_] = job;
    data[appstate::kBackupJobs] = fsmap::jobs_to_json(jobs);
  });
  // Set only after the edit: if that throws, the window keeps the old record.
  job_ = job;
}

void JobWindow::changed() {
  if (hooks_.jobs_changed) hooks_.jobs_changed();
}

void JobWindow::on_rename() {
  wxTextEntryDialog ask(this, "Enter the new name for this job:", "Rename this job",
                        wx_text(job_.name));
  if (ask.ShowModal() != wxID_OK) return;
  const std::string name = ask.GetValue().utf8_string();
  if (name.empty()) return;
  // Job mode finds jobs by name ignoring case: the new name must reach only this job.
  if (auto other = fsmap::find_job(appstate::cfg().settings()->backup_jobs, name, job_id_)) {
    message_box("Rename this job", vesk::format("A job named %r exists already", other->name),
                wxOK | wxICON_ERROR, this);
    return;
  }
  // Kept because job_ has the new name once store returns, while the task is still filed under the
  // old one.
  const std::string old_name = job_.name;
  fsmap::JobRecord renamed = job_;
  renamed.name = name;
  store(renamed);
  name_label_->SetLabel(wx_text(job_name_label(job_.name)));
  changed();
  // The scheduled run follows the job to its new name (same timing).
  if (scheduler_ && old_name != name) {
    change_schedule([&] { scheduler::rename_job_task(*scheduler_, old_name, name); });
  }
}

void JobWindow::on_delete() {
  const std::string text = wrap_words(
      "Deleting the job will NOT delete any local or remote files, it will only remove the job "
      "settings from the system.\nProceed?",
      70);
  if (message_box("Are you sure?", text, wxYES_NO | wxICON_QUESTION, this) != wxID_YES) return;
  // The job leaves the configuration first; a scheduler failure after that is reported but does
  // not bring it back.
  const std::string name = job_.name;
  appstate::cfg().edit([&](nlohmann::json& data) {
    fsmap::BackupJobs jobs = appstate::backup_jobs(data);
    jobs.erase(job_id_);
    data[appstate::kBackupJobs] = fsmap::jobs_to_json(jobs);
  });
  // The scheduled run and the record of the last run go with the job.
  if (scheduler_) change_schedule([&] { scheduler::unschedule_job(*scheduler_, name); });
  try {
    scheduler::forget_runs(appstate::cfg().folder(), job_id_);
  } catch (const vesk::Error&) {
    // Records are read by job id only: one left behind is never shown.
  }
  scheduler_.reset();
  Close();  // the menu is rebuilt as the window goes
}

// The run starts after the window has closed, so the callback holds its own copies of the hook,
// the id and the record and does not use this. Reading job_id_ after Close() relies on the
// deletion being deferred.
void JobWindow::on_backup_now() {
  fsmap::JobRecord job = job_;
  auto run = hooks_.run_backup;
  Close();
  if (run) WxLoop().call_later(kBackupDelay, [run, id = job_id_, job] { run(id, job); });
}

// No result means nothing is stored. An edited record is saved at once, but jobs_changed hears of
// it only when the window closes.
void JobWindow::on_settings() {
  if (!hooks_.configure) return;
  std::optional<fsmap::JobRecord> edited = hooks_.configure(this, job_);  // a copy
  if (edited) store(*edited);
}

}  // namespace gui
