/*
 * Browses a file system in a panel. Tools, keys and the location field lead to a few methods that
 * change the current folder cwd_ and the two history stacks, then start show_folder(). Lookups,
 * listings and folder creation run on worker threads inside coroutines, which check after the wait
 * that the panel still exists before they touch it. request_ lets only the newest listing show,
 * and pending_ counts the running work for the status text. Uploads, downloads and deletions go to
 * run_transfer() as functions that fill a plan.
 */
#include "gui/fs_navigation.h"

#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/textdlg.h>
#include <wx/wx.h>

#include "gui/images.h"
#include "gui/transfer_progress_window.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_util.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"

namespace gui {

namespace {

using vesk::async::Co;
using vesk::async::defer_to_thread;
using vesk::async::WAIT;
using vesk::fs::ItemPtr;

constexpr int kBorder = 2;

// Files dropped from the desktop's file manager are uploaded into the current folder.
class UploadDrop : public wxFileDropTarget {
 public:
  explicit UploadDrop(FsNavigationPanel& panel) : panel_(panel) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<std::string> paths;
    for (const wxString& name : names) paths.push_back(name.utf8_string());
    // After the drop has ended: the transfer's window must not open inside the drag.
    panel_.CallAfter([&panel = panel_, paths] { panel.upload(paths); });
    return true;
  }

 private:
  // The listing owns this drop target and is itself a child of the panel, so the panel outlives
  // the reference.
  FsNavigationPanel& panel_;
};

wxToolBar* make_toolbar(wxWindow* parent, long extra_style = 0) {
  auto* tools = toolkit_owned<wxToolBar>(
      parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
      wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER | wxBORDER_NONE | extra_style);
  tools->SetToolBitmapSize(wxSize(16, 17));
  return tools;
}

void add_tool(wxToolBar& tools, int id, const std::string& label, const std::string& icon,
              const std::string& tooltip, const std::string& long_help) {
  tools.AddTool(id, wx_text(label), bitmap(icon), wx_text(tooltip));
  tools.SetToolLongHelp(id, wx_text(long_help));
}

// A fixed gap of `width` pixels between tools.
void add_gap(wxToolBar& tools, int width) {
  tools.AddControl(toolkit_owned<wxStaticText>(&tools, wxID_ANY, wxString(), wxDefaultPosition,
                                               wxSize(width, 1)));
}

// The local item at `path` (a file, or a folder named with or without its final "/").
ItemPtr local_item(const std::string& path) {
  // Folder paths end with "/" here, but a drop gives "/tmp/docs" for a folder: stat tells that it
  // is one, and "/tmp/docs/" is looked up. A path without file information is looked up as given.
  std::optional<platform::FileInfo> info = platform::Env::get().stat(path);
  if (info && info->is_dir && !path.ends_with("/")) return vesk::fs::localfs()->lookup(path + "/");
  return vesk::fs::localfs()->lookup(path);
}

std::optional<std::string> choose_folder(wxWindow* parent, const std::string& message,
                                         const std::string& start) {
  wxDirDialog dialog(parent, wx_text(message), wx_text(start));
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = dialog.GetPath().utf8_string();
  if (path.empty()) return std::nullopt;  // never "nowhere", which would be the root
  return path;
}

std::vector<std::string> choose_files(wxWindow* parent, const std::string& message) {
  wxFileDialog dialog(parent, wx_text(message), wxString(), wxString(), "*",
                      wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  // Cancelling answers an empty list, which upload() ignores.
  if (dialog.ShowModal() != wxID_OK) return {};
  wxArrayString chosen;
  dialog.GetPaths(chosen);
  std::vector<std::string> paths;
  for (const wxString& path : chosen) paths.push_back(path.utf8_string());
  return paths;
}

}  // namespace

FsNavigationPanel::FsNavigationPanel(wxWindow* parent, Hooks hooks)
    : wxPanel(parent, wxID_ANY), choosers{choose_folder, choose_files}, hooks_(std::move(hooks)) {
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  build_toolbar(*row);
  column->Add(row, 0, wxEXPAND);
  listing_ = toolkit_owned<FileListing>(this);
  column->Add(listing_, 1, wxEXPAND);
  SetSizer(column);
  listing_->SetDropTarget(toolkit_owned<UploadDrop>(*this));
  bind_keys();
  // Needs the toolbars and the location field, so it comes after build_toolbar(). With no file
  // system set yet, it turns off Back, Forward, Up and Refresh.
  update_tools();
}

void FsNavigationPanel::build_toolbar(wxSizer& row) {
  nav_tools_ = make_toolbar(this);
  add_tool(*nav_tools_, kToolBack, "Back", "s3nav_back", "Back", "Back");
  add_tool(*nav_tools_, kToolForward, "Forward", "s3nav_forward", "Forward", "Forward");
  add_gap(*nav_tools_, 4);
  add_tool(*nav_tools_, kToolRefresh, "Refresh", "s3nav_refresh", "Refresh", "Refresh");
  add_tool(*nav_tools_, kToolUp, "Up", "s3nav_dirup", "Up", "Goto parent folder");
  // A toolbar lays out its tools in Realize(), so this follows the last tool added to it.
  nav_tools_->Realize();

  // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and pressing Enter would
  // not reach go().
  location_ = toolkit_owned<wxTextCtrl>(this, wxID_ANY, wxString(), wxDefaultPosition,
                                        wxDefaultSize, wxTE_PROCESS_ENTER);

  go_tools_ = make_toolbar(this, wxTB_HORZ_TEXT);
  add_tool(*go_tools_, kToolGo, "Go", "s3nav_go", "Go", "Go");
  add_gap(*go_tools_, 2);
  go_tools_->Realize();

  folder_tools_ = make_toolbar(this);
  add_tool(*folder_tools_, kToolMkdir, "Create folder", "s3nav_mkdir", "Create folder",
           "Create new subfolder");
  folder_tools_->AddSeparator();
  add_tool(*folder_tools_, kToolSettings, "Settings", "s3nav_settings", "Settings", "Settings");
  folder_tools_->Realize();

  row.Add(nav_tools_, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
  row.Add(location_, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
  row.Add(go_tools_, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
  row.Add(folder_tools_, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);

  for (wxToolBar* tools : {nav_tools_, go_tools_, folder_tools_}) {
    // One handler serves all three bars, so a tool's id must be unique across them, not just
    // within its own bar.
    tools->Bind(wxEVT_TOOL, [this](wxCommandEvent& event) {
      switch (event.GetId()) {
        case kToolBack:
          back();
          break;
        case kToolForward:
          forward();
          break;
        case kToolRefresh:
          refresh();
          break;
        case kToolUp:
          up();
          break;
        case kToolGo:
          go();
          break;
        case kToolMkdir:
          mkdir();
          break;
        case kToolSettings:
          if (hooks_.edit_settings) hooks_.edit_settings();
          break;
        default:
          event.Skip();
      }
    });
    // The long help goes to the frame's status bar while the pointer rests on a tool.
    tools->Bind(wxEVT_TOOL_ENTER, [this, tools](wxCommandEvent& event) {
      if (!hooks_.status) return;
      // The event's selection is the id of the tool under the pointer, or -1 when the pointer has
      // left, which clears the status text.
      int id = event.GetSelection();
      hooks_.status(id >= 0 ? tools->GetToolLongHelp(id).utf8_string() : std::string());
    });
  }
  location_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { go(); });
}

void FsNavigationPanel::bind_keys() {
  // The keys handled here are not skipped, so the list control doesn't act on them as well.
  listing_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
      case WXK_BACK:
        up();
        break;
      case WXK_F5:
        refresh();
        break;
      case WXK_DELETE:
        delete_items(selected_objs());
        break;
      default:
        event.Skip();
    }
  });
  listing_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
    long row = event.GetIndex();
    if (row >= 0 && row < static_cast<long>(listing_->rows().size())) {
      activate(listing_->rows()[row].item);
    }
  });
}

// The items in both stacks belong to the previous file system, so they are dropped with it. The
// new root becomes the current folder but isn't listed: the rows stay empty until refresh() or a
// move. A null `fs` leaves cwd_ null, which refresh(), up(), mkdir() and upload() take as a reason
// to do nothing.
void FsNavigationPanel::set_filesystem(vesk::fs::FsPtr fs) {
  history_back_.clear();
  history_forward_.clear();
  fs_ = std::move(fs);
  cwd_ = fs_ ? fs_->root() : nullptr;
  listing_->set_rows({});
  update_tools();
}

void FsNavigationPanel::refresh() {
  if (!cwd_) return;
  history_forward_.clear();
  // Passing true makes the worker refresh the folder before taking its items; the moves pass
  // false. The result is discarded because nothing here waits for the listing.
  static_cast<void>(show_folder(cwd_, true));
}

void FsNavigationPanel::chdir(ItemPtr folder) {
  if (!folder) return;
  // Pushed before cwd_ is replaced, so Back returns to the folder being left. A new move also ends
  // the forward trail, since those folders no longer lie ahead.
  if (cwd_) history_back_.push_back(cwd_);
  history_forward_.clear();
  cwd_ = std::move(folder);
  static_cast<void>(show_folder(cwd_, false));
}

void FsNavigationPanel::back() {
  step(history_back_, history_forward_);
}

void FsNavigationPanel::forward() {
  step(history_forward_, history_back_);
}

// Takes one step from one stack to the other. With A and B in the back stack and C current, back()
// leaves A there, makes B current and puts C on the forward stack; forward() does the same with
// the stacks swapped. A non-empty stack implies that cwd_ is set, because chdir() pushes only a
// set folder and set_filesystem() clears both stacks, so no null item is pushed.
void FsNavigationPanel::step(std::vector<ItemPtr>& from, std::vector<ItemPtr>& to) {
  if (from.empty()) return;
  to.push_back(cwd_);
  cwd_ = from.back();
  from.pop_back();
  static_cast<void>(show_folder(cwd_, false));
}

void FsNavigationPanel::up() {
  if (!cwd_ || !fs_ || cwd_->path() == fs_->path_to_root()) return;
  auto parent = vesk::fs::FileRef(fs_, cwd_->path()).upref();
  if (!parent) return;
  // The parent is looked up by its path and entered through activate() and chdir(), so going up is
  // a move that Back can undo.
  static_cast<void>(go_to(parent->path_as_dir()));
}

void FsNavigationPanel::go() {
  if (!fs_) return;
  // The text may name a folder or a file: activate() then opens the folder or offers the file for
  // download.
  static_cast<void>(go_to(location_->GetValue().utf8_string()));
}

void FsNavigationPanel::activate(ItemPtr item) {
  if (!item) return;
  if (item->is_folder()) {
    chdir(std::move(item));
  } else {
    download({std::move(item)});
  }
}

void FsNavigationPanel::mkdir() {
  if (!cwd_) return;
  wxTextEntryDialog dialog(this, "Enter the name for the new folder", "Create folder");
  if (dialog.ShowModal() != wxID_OK) return;
  std::string name = dialog.GetValue().utf8_string();
  if (name.empty()) return;
  // "a/b" makes "a" and "b" inside it; a name that leaves the folder ("/x", "..") is refused by
  // the reference.
  vesk::fs::FileRef ref = cwd_->ref().join(name.ends_with("/") ? name : name + "/");
  static_cast<void>(make_folder(std::move(ref)));
}

void FsNavigationPanel::upload(std::vector<std::string> paths) {
  if (!cwd_ || paths.empty()) return;
  ItemPtr target = cwd_;  // a later move doesn't change where the files go
  run_transfer(transfer_parent(), "Uploading files..",
               [paths = std::move(paths), target](planning::Plan& plan) {
                 // The local items are looked up when the plan is filled, not when upload() is
                 // called.
                 for (const std::string& path : paths) plan.copy(local_item(path), target);
               });
}

void FsNavigationPanel::download(std::vector<ItemPtr> items) {
  if (items.empty()) return;
  std::optional<std::string> chosen =
      choosers.folder(this, "Download files to:", last_download_dir_);
  // Cancelling leaves last_download_dir_ as it was, so the next dialog starts where the last
  // completed choice was made.
  if (!chosen) return;
  last_download_dir_ = *chosen;
  std::string folder =
      last_download_dir_.ends_with("/") ? last_download_dir_ : last_download_dir_ + "/";
  run_transfer(transfer_parent(), "Downloading files..",
               [items = std::move(items), folder](planning::Plan& plan) {
                 vesk::fs::FileRef destination(vesk::fs::localfs(), folder);
                 for (const ItemPtr& item : items) plan.copy(item, destination);
               });
}

void FsNavigationPanel::delete_items(std::vector<ItemPtr> items) {
  std::string question =
      items.size() == 1
          ? vesk::format("Are you sure you want to delete \"%s\"?", items[0]->basename())
          : vesk::format("Are you sure you want to delete these %d items?", items.size());
  // Any answer but Yes ends here, before the items are moved into the plan's function.
  if (message_box("Confirm delete", question, wxYES_NO | wxICON_EXCLAMATION, this) != wxID_YES) {
    return;
  }
  if (items.empty()) return;
  run_transfer(transfer_parent(), "Deleting remote items..",
               [items = std::move(items)](planning::Plan& plan) {
                 for (const ItemPtr& item : items) plan.delete_item(item);
               });
}

// Marks one piece of work as running for as long as the object lives. As a local of a coroutine it
// lowers the count on every way out, whether the coroutine finishes, returns early or leaves by an
// exception. It takes the weak reference because the panel may be gone by the time the destructor
// runs.
FsNavigationPanel::Busy::Busy(wxWeakRef<FsNavigationPanel>& panel) : panel_(panel) {
  panel_->set_busy(true);
}

FsNavigationPanel::Busy::~Busy() {
  if (panel_) panel_->set_busy(false);
}

Co<> FsNavigationPanel::show_folder(ItemPtr folder, bool relist) {
  wxWeakRef<FsNavigationPanel> self(this);
  // Each call takes the next number and compares it after the wait. If folder A is request 1 and
  // folder B request 2, and A's rows arrive last, 1 no longer equals request_ and they are
  // dropped.
  const std::uint64_t request = ++request_;
  // The tools and the location field switch to the new folder at once; the old rows stay in view
  // until the new ones arrive.
  update_tools();
  Busy busy(self);
  // Futures are named before they are waited for: temporaries inside a co_await expression are
  // destroyed twice by GCC 12.
  // The rows travel in a shared box: a folder of thousands of items is not copied on the way.
  auto listing = defer_to_thread([folder, relist] {
    // Runs on the worker with its own copy of the item pointer, so the folder stays alive even if
    // the panel closes or moves on meanwhile. Nothing of the panel may be touched here.
    if (relist) folder->refresh();
    return std::make_shared<std::vector<ListingRow>>(make_rows(folder->items()));
  });
  std::shared_ptr<std::vector<ListingRow>> rows = co_await WAIT(listing);
  // A newer move wins; a closed window shows nothing.
  if (!self || request != self->request_) co_return;
  self->listing_->set_rows(std::move(*rows));
}

// Needs fs_ to be set, which up() and go() check first. The file system is remembered before the
// wait: if set_filesystem() has put another in its place by then, the item found belongs to the
// old one and is not opened.
Co<> FsNavigationPanel::go_to(std::string path) {
  wxWeakRef<FsNavigationPanel> self(this);
  vesk::fs::FsPtr fs = fs_;
  Busy busy(self);
  auto lookup = defer_to_thread([fs, path] { return fs->lookup_typed(path); });
  ItemPtr item = co_await WAIT(lookup);
  if (self && self->fs_ == fs) self->activate(item);
}

Co<> FsNavigationPanel::make_folder(vesk::fs::FileRef ref) {
  wxWeakRef<FsNavigationPanel> self(this);
  Busy busy(self);
  auto made = defer_to_thread([ref] { ref.mkdir(true); });
  co_await WAIT(made);
  // Lists whichever folder is current by now, which need not be the one the dialog was opened in.
  if (self && self->fs_ == ref.fs()) self->refresh();
}

void FsNavigationPanel::update_tools() {
  // Having no folder counts as being at the root, so Up is off in both cases.
  const bool at_root = !cwd_ || !fs_ || cwd_->path() == fs_->path_to_root();
  nav_tools_->EnableTool(kToolBack, !history_back_.empty());
  nav_tools_->EnableTool(kToolForward, !history_forward_.empty());
  nav_tools_->EnableTool(kToolUp, !at_root);
  nav_tools_->EnableTool(kToolRefresh, cwd_ != nullptr);
  // ChangeValue() sets the text without sending a text event, as SetValue() would. Anything typed
  // but not yet entered is replaced.
  location_->ChangeValue(cwd_ ? wx_text(cwd_->path()) : wxString());
}

void FsNavigationPanel::set_busy(bool busy) {
  // A count rather than a flag, because pieces of work overlap. When go_to() opens a folder the
  // count is 1 during the lookup, 2 once the listing has started, 1 when go_to() ends and 0 when
  // the rows are in, and only then is the status text cleared.
  pending_ += busy ? 1 : -1;
  if (hooks_.status) hooks_.status(pending_ > 0 ? "Listing directory..." : "");
}

// Transfers get the top-level window around the panel as their parent, not the panel itself.
wxWindow* FsNavigationPanel::transfer_parent() {
  return wxGetTopLevelParent(this);
}

}  // namespace gui
