// The bucket browser: one folder of a file system at a time, with back and forward history, a
// location box, and the uploads, downloads and deletions it hands to transfers with their own
// progress windows.
//
// It never waits for the store on the GUI thread: listings, lookups and folder creation run on
// worker threads (vesk::async::defer_to_thread) and their results come back to the GUI thread,
// where only the newest move's result is shown. Errors of those reach the error hooks; a path
// typed into the location box that does not exist leaves the current folder as it was.
//
// Keys in the listing: Backspace goes up, F5 refreshes, Delete deletes the selected rows; Enter or
// a double click opens a folder or downloads a file. Files dropped onto the listing are uploaded
// into the current folder.
#pragma once

#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/file_listing.h"
#include "vesk/async/co.h"
#include "vesk/fs/base.h"

namespace gui {

class FsNavigationPanel : public wxPanel {
 public:
  struct Hooks {
    // The Settings tool.
    std::function<void()> edit_settings;
    // Shows a status text while a listing runs ("" when it is over).
    std::function<void(const std::string&)> status;
  };

  // How the user picks local files and folders: the desktop's dialogs, or a test's answers.
  // Each answers nothing when the choice was cancelled.
  struct Choosers {
    std::function<std::optional<std::string>(wxWindow* parent, const std::string& message,
                                             const std::string& start)>
        folder;
    std::function<std::vector<std::string>(wxWindow* parent, const std::string& message)> files;
  };

  FsNavigationPanel(wxWindow* parent, Hooks hooks);

  Choosers choosers;

  // Empties both histories, shows `fs` with its root as the current folder (listed at once).
  void set_filesystem(vesk::fs::FsPtr fs);
  // Lists the current folder again (through the store, not the cache) and empties the forward
  // history.
  void refresh();
  void chdir(vesk::fs::ItemPtr folder);
  void back();
  void forward();
  // To the parent folder; nothing at the root.
  void up();
  // Looks the location box's text up and activates what it names.
  void go();
  // A folder becomes current; a file is downloaded.
  void activate(vesk::fs::ItemPtr item);
  // Asks for a name and makes the folder (with missing folders between) in the current folder.
  void mkdir();
  void upload(std::vector<std::string> paths);
  void download(std::vector<vesk::fs::ItemPtr> items);
  void delete_items(std::vector<vesk::fs::ItemPtr> items);

  std::vector<vesk::fs::ItemPtr> selected_objs() const { return listing_->selected_items(); }
  vesk::fs::ItemPtr curr_fsitem() const { return listing_->focused_item(); }
  vesk::fs::ItemPtr cwd() const { return cwd_; }
  const vesk::fs::FsPtr& filesystem() const { return fs_; }
  FileListing* listing() const { return listing_; }
  wxTextCtrl* location() const { return location_; }
  wxToolBar* nav_tools() const { return nav_tools_; }
  // Whether a listing, lookup or folder creation is on its way; for tests.
  bool busy() const { return pending_ > 0; }
  std::size_t back_depth() const { return history_back_.size(); }
  std::size_t forward_depth() const { return history_forward_.size(); }

  // Tool ids, for the tests and the frame.
  enum ToolId {
    kToolBack = wxID_HIGHEST + 100,
    kToolForward,
    kToolRefresh,
    kToolUp,
    kToolGo,
    kToolMkdir,
    kToolSettings
  };

 private:
  void build_toolbar(wxSizer& row);
  void bind_keys();
  // Lists `folder` (re-reading it first with `relist`) off the GUI thread, then shows it: the
  // rows, the location box and the tools' states. Only the newest request is shown.
  vesk::async::Co<> show_folder(vesk::fs::ItemPtr folder, bool relist);
  vesk::async::Co<> go_to(std::string path);
  vesk::async::Co<> make_folder(vesk::fs::FileRef ref);
  void step(std::vector<vesk::fs::ItemPtr>& from, std::vector<vesk::fs::ItemPtr>& to);
  void update_tools();
  void set_busy(bool busy);
  // Counts a piece of work off the GUI thread for its lifetime (while the panel lives).
  class Busy {
   public:
    explicit Busy(wxWeakRef<FsNavigationPanel>& panel);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    wxWeakRef<FsNavigationPanel>& panel_;
  };
  wxWindow* transfer_parent();

  Hooks hooks_;
  vesk::fs::FsPtr fs_;
  vesk::fs::ItemPtr cwd_;
  std::vector<vesk::fs::ItemPtr> history_back_;
  std::vector<vesk::fs::ItemPtr> history_forward_;
  std::string last_download_dir_;
  std::uint64_t request_ = 0;  // the newest listing request
  int pending_ = 0;

  wxToolBar* nav_tools_ = nullptr;
  wxToolBar* go_tools_ = nullptr;
  wxToolBar* folder_tools_ = nullptr;
  wxTextCtrl* location_ = nullptr;
  FileListing* listing_ = nullptr;
};

}  // namespace gui
