// The backup job editor: the modal dialog in which the user decides what a job covers. It edits
// its own copy of the job record and hands it back on OK; it stores nothing itself (the caller
// stores the result through a configuration edit).
//
// Two views of the same record: "Simple configuration", a tree of the local disk in which every
// folder shows by its icon whether and why it is backed up (a click on the icon adds or removes a
// rule), and "Advanced configuration", the rules as two tables and a check box. The view that
// becomes visible is redrawn from the record, so a change made in one shows in the other.
//
// Made, used and destroyed on the GUI thread.
#pragma once

#include <wx/dialog.h>

#include <optional>
#include <string>

#include "fsmap/rules.h"

class wxNotebook;

namespace gui {

class FolderTree;
class JobRulesPage;

class JobEditorDialog : public wxDialog {
 public:
  // `start` is the folder the tree opens down to; the user's home folder when empty.
  JobEditorDialog(wxWindow* parent, fsmap::JobRecord job, const std::string& start = {});

  // The record as edited so far.
  const fsmap::JobRecord& job() const { return job_; }

  // Makes "Simple configuration" (0) or "Advanced configuration" (1) the visible tab, as the
  // user's click on it does.
  void show_tab(int page);

  // For tests.
  wxNotebook* notebook() const { return notebook_; }
  FolderTree* tree() const { return tree_; }
  JobRulesPage* rules_page() const { return rules_; }

 private:
  wxWindow* build_simple_page();
  void on_tab_changed(int page);

  fsmap::JobRecord job_;
  wxNotebook* notebook_ = nullptr;
  FolderTree* tree_ = nullptr;
  JobRulesPage* rules_ = nullptr;
};

// Shows the editor for `job` (the caller's copy: the caller's stored record is never touched) and
// answers the edited record on OK, none on Cancel or when the dialog is closed.
std::optional<fsmap::JobRecord> gui_configure_backup_job(wxWindow* parent, fsmap::JobRecord job);

}  // namespace gui
