/*
 * Shows a job's rules, excluded folders and deletion limit, and writes the user's changes straight
 * into the job record the page was given. rebuild() carries data from the record to the controls;
 * the event handlers carry it back. Table rows stand in the same order as the record's vectors, so
 * a row number is also a vector index. To keep that true, a change either appends to both or edits
 * the vector and refills the table. The rule dialog works on a copy and hands back a new rule.
 */
#include "gui/job_rules_page.h"

#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/spinctrl.h>
#include <wx/wx.h>

#include <algorithm>
#include <vector>

#include "fsmap/default_target.h"
#include "gui/job_tree_states.h"
#include "gui/wx_util.h"
#include "platform/env.h"

namespace gui {

namespace {

// The page's initial choose_folder. Cancelling and an empty path give the same answer, so callers
// have one case to handle.
std::optional<std::string> ask_folder(wxWindow* parent, const std::string& message) {
  wxDirDialog dialog(parent, wx_text(message), wxString(),
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = dialog.GetPath().utf8_string();
  if (path.empty()) return std::nullopt;
  return path;
}

// Starting from -1 finds the first selected row, and each further call continues after the last
// one found, so the rows come out in ascending order. They are collected up front because later
// changes to the table or the vector would shift the numbers.
std::vector<long> selected_rows(const wxListCtrl& table) {
  std::vector<long> rows;
  for (long row = table.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = table.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    rows.push_back(row);
  }
  return rows;
}

// A right-aligned row of buttons below a table.
wxBoxSizer* button_row(wxSizer& block) {
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  block.Add(row, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  return row;
}

wxButton* add_button(wxWindow* parent, wxBoxSizer& row, const char* label) {
  auto* button = toolkit_owned<wxButton>(parent, wxID_ANY, label);
  row.Add(button, 0, wxALL, 4);
  return button;
}

}  // namespace

// ---- RuleEditDialog ----

RuleEditDialog::RuleEditDialog(wxWindow* parent, const fsmap::RuleRecord& rule)
    : wxDialog(parent, wxID_ANY, wx_text("Edit rule for " + rule.source_path)), rule_(rule) {
  auto* form = toolkit_owned<wxFlexGridSizer>(2, 4, 8);
  form->AddGrowableCol(1, 1);
  // Adds a label and a text box as one row of the two-column form and returns the box, which
  // result() reads later.
  auto field = [&](const char* label, const std::string& value) {
    form->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, label), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    auto* text = toolkit_owned<wxTextCtrl>(this, wxID_ANY, wx_text(value));
    form->Add(text, 1, wxEXPAND);
    return text;
  };
  source_ = field("Source path:", rule.source_path);
  target_ = field("Target path:", rule.target_path);
  masks_ = field("Exclude masks:", join_masks(rule.exclude_masks));

  auto* buttons = toolkit_owned<wxStdDialogButtonSizer>();
  buttons->AddButton(toolkit_owned<wxButton>(this, wxID_OK, "OK"));
  buttons->AddButton(toolkit_owned<wxButton>(this, wxID_CANCEL, "Cancel"));
  buttons->Realize();

  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  column->Add(form, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 8);
  column->Add(buttons, 0, wxEXPAND | wxALL, 8);
  SetSizer(column);
  // 400 pixels wide, as high as the form needs.
  SetSize(wxSize(400, column->GetMinSize().GetHeight() + (GetSize().y - GetClientSize().y)));
}

// Builds a fresh rule from the text boxes and leaves the one passed in untouched. `extra` has no
// box in the form, so it is copied across; without that line an edit would lose it. The masks make
// a round trip through join_masks() and parse_masks().
fsmap::RuleRecord RuleEditDialog::result() const {
  fsmap::RuleRecord rule;
  rule.source_path = source_->GetValue().utf8_string();
  rule.target_path = target_->GetValue().utf8_string();
  rule.exclude_masks = parse_masks(masks_->GetValue().utf8_string());
  rule.extra = rule_.extra;
  return rule;
}

std::optional<fsmap::RuleRecord> edit_rule(wxWindow* parent, const fsmap::RuleRecord& rule) {
  RuleEditDialog dialog(parent, rule);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.result();
}

// ---- JobRulesPage ----

JobRulesPage::JobRulesPage(wxWindow* parent, fsmap::JobRecord& job)
    : wxPanel(parent, wxID_ANY), choose_folder(ask_folder), job_(job) {
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  deletes_ = toolkit_owned<wxCheckBox>(this, wxID_ANY, "Delete remote files when deleted locally");
  // Just the enabled state of the limit controls follows this box. The limit stored in the record
  // stays as it is, so switching deletions off and on again keeps it.
  deletes_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    job_.propagate_deletes = deletes_->GetValue();
    enable_limit();
  });
  column->Add(deletes_, 0, wxTOP | wxLEFT | wxRIGHT, 12);
  build_limit_row(*column);
  build_include_block(*column);
  build_exclude_block(*column);
  SetSizer(column);
  // Comes last because it fills controls that all the build steps above create.
  rebuild();
}

void JobRulesPage::build_limit_row(wxSizer& column) {
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  limit_ = toolkit_owned<wxCheckBox>(this, wxID_ANY, "Stop a run that would delete more than");
  limit_percent_ = toolkit_owned<wxSpinCtrl>(
      this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
      fsmap::kNoDeletionLimitPercent, fsmap::kDefaultDeletionLimitPercent);
  // Counts beyond an int are more than any backup here holds.
  limit_files_ = toolkit_owned<wxSpinCtrl>(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, wxSP_ARROW_KEYS, 0, 1000000000,
                                           static_cast<int>(fsmap::kDefaultDeletionLimitFiles));
  auto text = [this](const char* label) {
    return toolkit_owned<wxStaticText>(this, wxID_ANY, label);
  };
  // Three short rows: GTK's spin controls are wide, and one row would not fit the dialog.
  const wxSizerFlags next = wxSizerFlags().CenterVertical().Border(wxLEFT, 4);
  row->AddSpacer(FromDIP(18));  // indented below the box it depends on
  row->Add(limit_, wxSizerFlags().CenterVertical());
  auto* share = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  share->AddSpacer(FromDIP(42));  // below the box's text
  share->Add(limit_percent_, wxSizerFlags().CenterVertical());
  share->Add(text("% of the stored files"), next);
  auto* count = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  count->AddSpacer(FromDIP(42));
  count->Add(text("or more than"), wxSizerFlags().CenterVertical());
  count->Add(limit_files_, next);
  count->Add(text("files"), next);
  // Ticking the box stores the numbers now in the spin controls; unticking lifts the limit.
  limit_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    store_limit();
    enable_limit();
  });
  limit_percent_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { store_limit(); });
  limit_files_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { store_limit(); });
  column.Add(row, 0, wxTOP | wxLEFT | wxRIGHT, 6);
  column.Add(share, 0, wxTOP | wxLEFT | wxRIGHT, 4);
  column.Add(count, 0, wxTOP | wxLEFT | wxRIGHT, 4);
}

// Lifting the limit leaves the spin controls alone. With 30 and 500 showing, unticking and ticking
// again stores 30 and 500, as long as no rebuild() has put the defaults there in between. Both
// numbers are stored together, so changing the percentage also writes the count on display, even
// where the record held none.
void JobRulesPage::store_limit() {
  if (!limit_->GetValue()) return fsmap::lift_deletion_limit(job_);
  job_.deletion_limit_percent = limit_percent_->GetValue();
  job_.deletion_limit_files = limit_files_->GetValue();
}

// With deletions off all the limit controls are grey; with deletions on but the limit unticked,
// just its box can be used. The state is read from the check boxes, not the record, so rebuild()
// sets those first.
void JobRulesPage::enable_limit() {
  limit_->Enable(deletes_->GetValue());
  limit_percent_->Enable(deletes_->GetValue() && limit_->GetValue());
  limit_files_->Enable(deletes_->GetValue() && limit_->GetValue());
}

// The table is a child of the static box, as wxWidgets expects for controls laid out inside one.
// Several rows can be selected at once, so handlers must not assume a single row. The size event
// is skipped so that the list control still does its own layout.
wxListCtrl* JobRulesPage::rule_table(wxStaticBoxSizer& block,
                                     std::initializer_list<const char*> columns) {
  auto* table = toolkit_owned<wxListCtrl>(block.GetStaticBox(), wxID_ANY, wxDefaultPosition,
                                          wxDefaultSize, wxLC_REPORT);
  for (const char* title : columns) table->AppendColumn(title);
  table->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { update_buttons(); });
  table->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { update_buttons(); });
  table->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    fit_columns();
    event.Skip();
  });
  table->SetMinSize(FromDIP(wxSize(-1, 80)));
  block.Add(table, 1, wxEXPAND);
  return table;
}

void JobRulesPage::build_include_block(wxSizer& column) {
  auto* block = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, this, "Backup paths:");
  wxWindow* box = block->GetStaticBox();
  includes_ = rule_table(*block, {"Backup source path", "Target path", "Exclude masks"});
  // Enter or a double click on a row takes the same path as the edit button.
  includes_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { edit_selected(); });
  wxBoxSizer* row = button_row(*block);
  // This button isn't kept in a member because it never changes state, unlike the two below, which
  // update_buttons() switches.
  add_button(box, *row, "Add source..")->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    add_source();
  });
  edit_ = add_button(box, *row, "Edit rule..");
  edit_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { edit_selected(); });
  remove_rule_ = add_button(box, *row, "Remove");
  remove_rule_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove_selected_rules(); });
  column.Add(block, 1, wxEXPAND | wxALL, 8);
}

void JobRulesPage::build_exclude_block(wxSizer& column) {
  auto* block = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, this, "Exclude from backup:");
  wxWindow* box = block->GetStaticBox();
  excludes_ = rule_table(*block, {"Exclude path from backup"});
  wxBoxSizer* row = button_row(*block);
  add_button(box, *row, "Exclude path..")->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    exclude_path();
  });
  remove_exclude_ = add_button(box, *row, "Remove");
  remove_exclude_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove_selected_excludes(); });
  column.Add(block, 1, wxEXPAND | wxALL, 8);
}

// Setting these values from code sends no change events, so filling the controls doesn't write
// back into the record.
void JobRulesPage::rebuild() {
  deletes_->SetValue(job_.propagate_deletes);
  // A lifted limit shows the defaults, ready to be checked again; a lifted count alone shows the
  // highest count, which holds nothing back either.
  const bool lifted = fsmap::deletion_limit_lifted(job_);
  limit_->SetValue(!lifted);
  limit_percent_->SetValue(lifted ? fsmap::kDefaultDeletionLimitPercent
                                  : job_.deletion_limit_percent);
  const std::int64_t files = lifted ? fsmap::kDefaultDeletionLimitFiles
                                    : job_.deletion_limit_files.value_or(limit_files_->GetMax());
  // The comparison is made in 64 bits before the cast: a stored 5000000000 would not fit an int,
  // and shows as 1000000000, the control's maximum. A missing count shows the same number.
  limit_files_->SetValue(static_cast<int>(std::min<std::int64_t>(files, limit_files_->GetMax())));
  enable_limit();
  rebuild_includes();
  rebuild_excludes();
}

// Emptying the table also drops its selection, so the buttons are brought up to date afterwards.
void JobRulesPage::rebuild_includes() {
  includes_->DeleteAllItems();
  for (const fsmap::RuleRecord& rule : job_.include_folders) add_include_row(rule);
  update_buttons();
}

void JobRulesPage::rebuild_excludes() {
  excludes_->DeleteAllItems();
  for (const std::string& path : job_.exclude_folders) add_exclude_row(path);
  update_buttons();
}

// Appends at the end, where the matching rule sits in the vector. The columns are fitted again
// because the new texts may be wider than the ones before.
void JobRulesPage::add_include_row(const fsmap::RuleRecord& rule) {
  const long row = includes_->InsertItem(includes_->GetItemCount(), wx_text(rule.source_path));
  includes_->SetItem(row, 1, wx_text(rule.target_path));
  includes_->SetItem(row, 2, wx_text(join_masks(rule.exclude_masks)));
  fit_columns();
}

// No fitting is needed here: the single column takes its width from the table, not from its texts.
void JobRulesPage::add_exclude_row(const std::string& path) {
  excludes_->InsertItem(excludes_->GetItemCount(), wx_text(path));
}

void JobRulesPage::fit_columns() {
  // The paths as wide as their longest text, the masks (or the one column) the rest.
  includes_->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
  includes_->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
  const int rest =
      includes_->GetClientSize().x - includes_->GetColumnWidth(0) - includes_->GetColumnWidth(1);
  // In a table 480 wide with paths of 200 and 120, the masks get 160. With paths of 300 and 200
  // the rest would be -20, so 60 is used and the table scrolls sideways.
  includes_->SetColumnWidth(2, std::max(rest, 60));
  excludes_->SetColumnWidth(0, std::max(excludes_->GetClientSize().x, 60));
}

// Runs on each selection change and after each refill, so the buttons match the rows now selected.
void JobRulesPage::update_buttons() {
  const bool rules = includes_->GetSelectedItemCount() > 0;
  edit_->Enable(rules);
  remove_rule_->Enable(rules);
  remove_exclude_->Enable(excludes_->GetSelectedItemCount() > 0);
}

// Turns "/data" into "/data/" and then checks that it is a folder on this machine. The check
// applies to whatever choose_folder answers, the dialog or a replacement. A file, or a folder that
// has vanished since, is treated like a cancelled choice.
std::optional<std::string> JobRulesPage::chosen_folder(const std::string& message) {
  std::optional<std::string> path = choose_folder(this, message);
  if (!path || path->empty()) return std::nullopt;
  if (!path->ends_with("/")) *path += "/";
  std::optional<platform::FileInfo> info = platform::Env::get().stat(*path);
  if (!info || !info->is_dir) return std::nullopt;
  return path;
}

void JobRulesPage::add_source() {
  std::optional<std::string> path = chosen_folder("Choose a folder to back up");
  if (!path) return;
  job_.include_folders.push_back(fsmap::new_rule(*path));
  // The row is made from the stored rule rather than from the path, so it also shows the target
  // and masks that new_rule() filled in.
  add_include_row(job_.include_folders.back());
}

// Does nothing unless exactly one row is selected. The old rule is copied, found again by value
// once the dialog closes, and replaced by an entry at the end: editing A in A, B, C leaves B, C,
// A. That changes the order, so the table is refilled rather than one row updated. Cancelling
// leaves record and table alone.
void JobRulesPage::edit_selected() {
  const std::vector<long> rows = selected_rows(*includes_);
  if (rows.size() != 1) return;
  const fsmap::RuleRecord old = job_.include_folders.at(static_cast<std::size_t>(rows[0]));
  std::optional<fsmap::RuleRecord> edited = edit_rule(this, old);
  if (!edited) return;
  auto& rules = job_.include_folders;
  if (auto it = std::find(rules.begin(), rules.end(), old); it != rules.end()) rules.erase(it);
  rules.push_back(std::move(*edited));
  rebuild_includes();
}

// The rules are copied out before anything is erased, while row numbers still match the vector.
// With rows 0 and 2 of A, B, C selected, erasing A first would move C to index 1. Each copy
// removes one equal entry, so of two identical rules with one selected, one remains.
void JobRulesPage::remove_selected_rules() {
  std::vector<fsmap::RuleRecord> gone;
  for (long row : selected_rows(*includes_)) {
    gone.push_back(job_.include_folders.at(static_cast<std::size_t>(row)));
  }
  auto& rules = job_.include_folders;
  for (const fsmap::RuleRecord& rule : gone) {
    if (auto it = std::find(rules.begin(), rules.end(), rule); it != rules.end()) rules.erase(it);
  }
  rebuild_includes();
}

// The record and the table get the same path, each at its end, which keeps rows and indexes in
// step without a refill.
void JobRulesPage::exclude_path() {
  std::optional<std::string> path = chosen_folder("Choose a folder to leave out");
  if (!path) return;
  job_.exclude_folders.push_back(*path);
  add_exclude_row(*path);
}

// Works by value like remove_selected_rules(), for the same reason. The refill clears the
// selection, which leaves the Remove button disabled.
void JobRulesPage::remove_selected_excludes() {
  std::vector<std::string> gone;
  for (long row : selected_rows(*excludes_)) {
    gone.push_back(job_.exclude_folders.at(static_cast<std::size_t>(row)));
  }
  auto& paths = job_.exclude_folders;
  for (const std::string& path : gone) {
    if (auto it = std::find(paths.begin(), paths.end(), path); it != paths.end()) paths.erase(it);
  }
  rebuild_excludes();
}

}  // namespace gui
