// The job editor's advanced view: the "Delete remote files when deleted locally" box with the
// deletion limit below it ("Stop a run that would delete more than [50] % of the stored files or
// [1000] files": unchecked lifts the limit; it only counts, and is only enabled, while deletions
// are carried over), the two rule tables (include rules with their targets and masks; excluded
// folders), with their buttons, and the rule-edit dialog. Every change goes straight into the job
// record being edited.
//
// Made, used and destroyed on the GUI thread; the toolkit owns the page with its parent.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "fsmap/rules.h"

class wxButton;
class wxCheckBox;
class wxListCtrl;
class wxListEvent;
class wxSpinCtrl;
class wxStaticBoxSizer;
class wxTextCtrl;

namespace gui {

// "Edit rule for %s": the three fields of an include rule.
class RuleEditDialog : public wxDialog {
 public:
  RuleEditDialog(wxWindow* parent, const fsmap::RuleRecord& rule);

  // A new rule from the fields as they stand: the paths as typed, the masks split at ";",
  // stripped and upper-cased. Members of other program versions are kept from the edited rule.
  fsmap::RuleRecord result() const;

  wxTextCtrl* source_field() const { return source_; }
  wxTextCtrl* target_field() const { return target_; }
  wxTextCtrl* masks_field() const { return masks_; }

 private:
  fsmap::RuleRecord rule_;
  wxTextCtrl* source_;
  wxTextCtrl* target_;
  wxTextCtrl* masks_;
};

// Shows the rule-edit dialog: the new rule on OK, none on Cancel or when it is closed.
std::optional<fsmap::RuleRecord> edit_rule(wxWindow* parent, const fsmap::RuleRecord& rule);

class JobRulesPage : public wxPanel {
 public:
  // Asks the user for a local folder (message); none when nothing was chosen. Tests replace it.
  using FolderChooser = std::function<std::optional<std::string>(wxWindow*, const std::string&)>;

  // `job` is the record being edited; it must outlive the page.
  JobRulesPage(wxWindow* parent, fsmap::JobRecord& job);

  // Fills the box and both tables from the record again.
  void rebuild();

  // The buttons' actions.
  void add_source();
  void edit_selected();
  void remove_selected_rules();
  void exclude_path();
  void remove_selected_excludes();

  FolderChooser choose_folder;

  // For tests.
  wxCheckBox* deletes_box() const { return deletes_; }
  wxCheckBox* limit_box() const { return limit_; }
  wxSpinCtrl* limit_percent() const { return limit_percent_; }
  wxSpinCtrl* limit_files() const { return limit_files_; }
  wxListCtrl* include_table() const { return includes_; }
  wxListCtrl* exclude_table() const { return excludes_; }
  wxButton* edit_button() const { return edit_; }
  wxButton* remove_rule_button() const { return remove_rule_; }
  wxButton* remove_exclude_button() const { return remove_exclude_; }

 private:
  // A table of rules in `block` with these column titles; selecting in it updates the buttons,
  // and its columns follow its width.
  wxListCtrl* rule_table(wxStaticBoxSizer& block, std::initializer_list<const char*> columns);
  void build_limit_row(wxSizer& column);
  // The limit as the controls show it, into the record (a lifted limit when unchecked).
  void store_limit();
  void enable_limit();
  void build_include_block(wxSizer& column);
  void build_exclude_block(wxSizer& column);
  void rebuild_includes();
  void rebuild_excludes();
  void add_include_row(const fsmap::RuleRecord& rule);
  void add_exclude_row(const std::string& path);
  void fit_columns();
  void update_buttons();
  // The chosen folder's local path when it is a folder on the local disk.
  std::optional<std::string> chosen_folder(const std::string& message);

  fsmap::JobRecord& job_;
  wxCheckBox* deletes_ = nullptr;
  wxCheckBox* limit_ = nullptr;
  wxSpinCtrl* limit_percent_ = nullptr;
  wxSpinCtrl* limit_files_ = nullptr;
  wxListCtrl* includes_ = nullptr;
  wxListCtrl* excludes_ = nullptr;
  wxButton* edit_ = nullptr;
  wxButton* remove_rule_ = nullptr;
  wxButton* remove_exclude_ = nullptr;
};

}  // namespace gui
