#include "gui/folder_tree.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "gui/images.h"
#include "gui/wx_util.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/log/log.h"

namespace gui {

namespace {

const vesk::log::Logger& logger() {
  static const vesk::log::Logger logger("main");
  return logger;
}

// What an item carries: its folder's local path.
class FolderData : public wxTreeItemData {
 public:
  explicit FolderData(std::string path) : path(std::move(path)) {}
  std::string path;
};

// The label of a folder: its base name, or its full path when that is empty (the root).
std::string label_of(const std::string& path) {
  std::string bare = path;
  if (bare.size() > 1 && bare.ends_with("/")) bare.pop_back();
  const std::size_t slash = bare.rfind('/');
  std::string name = slash == std::string::npos ? bare : bare.substr(slash + 1);
  return name.empty() ? path : name;
}

}  // namespace

wxBitmap folder_state_bitmap(FolderState state) {
  const FolderStateLook& look = folder_state_looks()[static_cast<std::size_t>(state)];
  wxBitmap image = bitmap(look.icon);
  if (!image.IsOk()) return wxBitmap(16, 16);  // keeps the image list's order
  // The passive states show their active image greyed: the rule is in force here, but it was set
  // on another folder.
  if (state == FolderState::kIncluded || state == FolderState::kExcludedByMatch) {
    return image.ConvertToDisabled();
  }
  return image;
}

FolderTree::FolderTree(wxWindow* parent, fsmap::JobRecord& job)
    // A real size from the start: in a notebook page the toolkit sizes the tree's scroll bars
    // before the page's sizer has placed it, and complains about a size of nothing.
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 200),
                 wxTR_HIDE_ROOT | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      job_(job),
      index_(tree_index(job)) {
  // In the order of the states, so that a state is its image's index.
  auto* images = toolkit_owned<wxImageList>(16, 16, true, kFolderStateCount);
  for (const FolderStateLook& look : folder_state_looks()) {
    images->Add(folder_state_bitmap(look.state));
  }
  AssignImageList(images);
  AddRoot(wxString());
  Bind(wxEVT_TREE_ITEM_EXPANDING, &FolderTree::on_expanding, this);
  Bind(wxEVT_LEFT_DOWN, &FolderTree::on_left_down, this);
}

void FolderTree::show(const std::string& start) {
  DeleteChildren(GetRootItem());
  // The local disk's root path is "/" here, so the top level is the root folder alone (a disk
  // without one root path would show its drives instead).
  const wxTreeItemId top = add_folder(GetRootItem(), vesk::fs::localfs()->root()->path());
  Expand(top);
  if (const wxTreeItemId shown = expand_to(start); shown.IsOk() && !IsExpanded(shown)) {
    Expand(shown);
  }
  ScrollTo(top);
}

wxTreeItemId FolderTree::expand_to(const std::string& folder_path) {
  wxTreeItemIdValue cookie;
  wxTreeItemId item = GetFirstChild(GetRootItem(), cookie);
  if (!item.IsOk()) return item;
  std::vector<std::string> segments;
  try {
    segments = vesk::fs::localfs()->split_path(folder_path);
  } catch (const vesk::ValueError&) {
    return wxTreeItemId();
  }
  for (const std::string& segment : segments) {
    if (!IsExpanded(item)) Expand(item);
    wxTreeItemId found;
    for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk();
         child = GetNextChild(item, cookie)) {
      if (label_of(path_of(child)) == segment) {
        found = child;
        break;
      }
    }
    if (!found.IsOk()) return found;
    item = found;
  }
  return item;
}

std::string FolderTree::path_of(const wxTreeItemId& item) const {
  const auto* data = dynamic_cast<const FolderData*>(GetItemData(item));
  return data ? data->path : std::string();
}

FolderState FolderTree::state_of(const wxTreeItemId& item) const {
  return static_cast<FolderState>(GetItemImage(item));
}

void FolderTree::click_icon(const wxTreeItemId& item) {
  const std::string path = path_of(item);
  if (path.empty()) return;
  try {
    apply_click(job_, path, decide(index_, path));
  } catch (const vesk::Error&) {
    vesk::excepthook::handle_uncaught(std::current_exception());
    return;
  }
  index_ = tree_index(job_);
  for (wxTreeItemId up = item; up.IsOk() && up != GetRootItem(); up = GetItemParent(up)) {
    redraw(up);
  }
  redraw_below(item);
}

void FolderTree::refresh_all() {
  index_ = tree_index(job_);
  redraw_below(GetRootItem());
}

wxTreeItemId FolderTree::add_folder(const wxTreeItemId& parent, const std::string& path) {
  const wxTreeItemId item =
      AppendItem(parent, wx_text(label_of(path)), static_cast<int>(decide(index_, path)), -1,
                 toolkit_owned<FolderData>(path));
  SetItemHasChildren(item, true);
  return item;
}

void FolderTree::fill(const wxTreeItemId& item) {
  const std::string path = path_of(item);
  DeleteChildren(item);
  std::vector<std::string> folders;
  try {
    for (const vesk::fs::ItemPtr& child : vesk::fs::localfs()->lookup(path)->items()) {
      if (child->is_folder()) folders.push_back(child->path());
    }
  } catch (const vesk::IOError& e) {
    logger().info("Error listing %s: %s", path, e.what());
    folders.clear();
  }
  // Sorted by name, so the tree reads like a file manager's (the disk lists in no useful order).
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders) add_folder(item, folder);
  if (folders.empty()) SetItemHasChildren(item, false);
}

void FolderTree::redraw(const wxTreeItemId& item) {
  const std::string path = path_of(item);
  if (!path.empty()) SetItemImage(item, static_cast<int>(decide(index_, path)));
}

void FolderTree::redraw_below(const wxTreeItemId& item) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk();
       child = GetNextChild(item, cookie)) {
    redraw(child);
    redraw_below(child);
  }
}

void FolderTree::on_expanding(wxTreeEvent& event) {
  fill(event.GetItem());
  event.Skip();
}

void FolderTree::on_left_down(wxMouseEvent& event) {
  int flags = 0;
  const wxTreeItemId item = HitTest(event.GetPosition(), flags);
  if (item.IsOk() && (flags & wxTREE_HITTEST_ONITEMICON)) {
    click_icon(item);
    return;  // the icon changes the rule; it doesn't select
  }
  event.Skip();
}

}  // namespace gui
