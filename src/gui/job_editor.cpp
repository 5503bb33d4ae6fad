/*
 * Puts the folder tree and the rules page into one notebook and hands both the dialog's own job_.
 * Edits go into that record as they are made, and switching tabs redraws the page that comes to
 * the front. OK and Cancel therefore decide just whether gui_configure_backup_job() returns the
 * record or drops it.
 */
#include "gui/job_editor.h"

#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/wx.h>

#include "gui/folder_tree.h"
#include "gui/job_rules_page.h"
#include "gui/job_tree_states.h"
#include "gui/wx_util.h"
#include "platform/env.h"
#include "vesk/log/log.h"

namespace gui {

namespace {

const vesk::log::Logger& logger() {
  static const vesk::log::Logger logger("main");
  return logger;
}

// "/home/u" becomes "/home/u/"; an empty home folder becomes "/", the root of the disk.
std::string home_folder() {
  std::string home = platform::Env::get().home_dir();
  if (!home.ends_with("/")) home += "/";
  return home;
}

// The six states, an icon and its text each, two to a line in the states' order.
wxSizer* legend(wxWindow* parent) {
  auto* grid = toolkit_owned<wxFlexGridSizer>(2, 4, 16);
  for (const FolderStateLook& look : folder_state_looks()) {
    auto* cell = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
    cell->Add(toolkit_owned<wxStaticBitmap>(parent, wxID_ANY, folder_state_bitmap(look.state)), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    cell->Add(toolkit_owned<wxStaticText>(parent, wxID_ANY, look.legend), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(cell);
  }
  return grid;
}

}  // namespace

// The title reads job.name before job_ takes the record over: the base class is initialised first,
// so the move can't empty the name too early.
JobEditorDialog::JobEditorDialog(wxWindow* parent, fsmap::JobRecord job, const std::string& start)
    : wxDialog(parent, wxID_ANY, wx_text("Configure backup: " + job.name), wxDefaultPosition,
               wxSize(500, 600), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      job_(std::move(job)) {
  // Such rules are kept and stay editable; the user's log just gets a warning for each.
  for (const fsmap::RuleRecord& rule : job_.include_folders) {
    if (is_unc_path(rule.source_path)) {
      logger().warning("UNC paths are only partially supported: %s", rule.source_path);
    }
  }
  notebook_ = toolkit_owned<wxNotebook>(this, wxID_ANY);
  notebook_->AddPage(build_simple_page(), "Simple configuration");
  rules_ = toolkit_owned<JobRulesPage>(notebook_, job_);
  notebook_->AddPage(rules_, "Advanced configuration");
  // Bound after both pages are in place, so an event sent while pages are being added can't reach
  // rules_ while it is still null. The handler's page numbers follow the order of the AddPage
  // calls.
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
    on_tab_changed(event.GetSelection());
    event.Skip();
  });

  auto* buttons = toolkit_owned<wxStdDialogButtonSizer>();
  buttons->AddButton(toolkit_owned<wxButton>(this, wxID_OK, "OK"));
  buttons->AddButton(toolkit_owned<wxButton>(this, wxID_CANCEL, "Cancel"));
  buttons->Realize();

  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  column->Add(notebook_, 1, wxEXPAND | wxALL, 4);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
  SetSizer(column);
  SetSize(wxSize(500, 600));
  tree_->show(start.empty() ? home_folder() : start);
}

wxWindow* JobEditorDialog::build_simple_page() {
  auto* page = toolkit_owned<wxPanel>(notebook_, wxID_ANY);
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  column->Add(legend(page), 0, wxALL, 8);
  tree_ = toolkit_owned<FolderTree>(page, job_);
  column->Add(tree_, 1, wxEXPAND);
  page->SetSizer(column);
  return page;
}

// Asking for the tab already shown returns early, without a redraw.
void JobEditorDialog::show_tab(int page) {
  if (notebook_->GetSelection() == page) return;
  // ChangeSelection sends no event; the redraw is the one a click on the tab gives.
  notebook_->ChangeSelection(static_cast<std::size_t>(page));
  on_tab_changed(page);
}

// A selection of -1, meaning no page, matches neither branch and is ignored.
void JobEditorDialog::on_tab_changed(int page) {
  if (page == 1) {
    rules_->rebuild();
  } else if (page == 0) {
    tree_->refresh_all();
  }
}

std::optional<fsmap::JobRecord> gui_configure_backup_job(wxWindow* parent, fsmap::JobRecord job) {
  JobEditorDialog dialog(parent, std::move(job));
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  // Copies the record out before the dialog on the stack is destroyed.
  return dialog.job();
}

}  // namespace gui
