// The folder tree of the job editor's simple view: the local disk's folders, each showing by its
// icon whether and why the job backs it up (job_tree_states.h). A left click on a folder's icon
// adds or removes a rule in the job record; a click elsewhere on the item only selects it.
//
// The tree is filled as the user opens it: an item is made without children but with an
// expander, and every expansion lists the folder again (one folder level, on the GUI thread).
// The states are never stored in the control: they are recomputed from the record's rules index
// after every change.
//
// Made, used and destroyed on the GUI thread; the toolkit owns it with its parent.
#pragma once

#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include <string>

#include "fsmap/rules.h"
#include "fsmap/rules_index.h"
#include "gui/job_tree_states.h"

namespace gui {

// The image of a state, 16x16, the same in the tree and in the legend.
wxBitmap folder_state_bitmap(FolderState state);

class FolderTree : public wxTreeCtrl {
 public:
  // `job` is the record being edited; it must outlive the tree.
  FolderTree(wxWindow* parent, fsmap::JobRecord& job);

  // Makes the top level (the root folder "/") and opens every folder down to `start` (a local
  // folder path, ending with "/") and `start` itself, as far as those folders exist; then scrolls
  // to the top.
  void show(const std::string& start);

  // Opens the folders on the way to `folder_path` and answers its item; an invalid id when a
  // folder on the way is not shown.
  wxTreeItemId expand_to(const std::string& folder_path);

  // The local path of an item's folder ("/" for the root folder, ending with "/").
  std::string path_of(const wxTreeItemId& item) const;
  // The state the item's icon shows.
  FolderState state_of(const wxTreeItemId& item) const;

  // What a left click on the item's icon does: changes the record, rebuilds the index, and
  // redraws the item, its ancestors and every loaded item below it. A rule that can't be found
  // for removal changes nothing and goes to the uncaught-error reporting.
  void click_icon(const wxTreeItemId& item);

  // Rebuilds the index from the record and redraws every loaded item (after the record changed
  // elsewhere).
  void refresh_all();

 private:
  wxTreeItemId add_folder(const wxTreeItemId& parent, const std::string& path);
  void fill(const wxTreeItemId& item);
  void redraw(const wxTreeItemId& item);
  void redraw_below(const wxTreeItemId& item);
  void on_expanding(wxTreeEvent& event);
  void on_left_down(wxMouseEvent& event);

  fsmap::JobRecord& job_;
  fsmap::RulesIndex index_;
};

}  // namespace gui
