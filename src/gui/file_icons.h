// The listing's row icons: "generic_folder" for folders; for files the icon the desktop's MIME
// database gives the extension, else one of ours for common types, else "generic_file". Each
// extension's icon joins the image list once and is reused.
//
// The desktop's database takes a moment to read (about 0.2 s, longer on a slow disk), so it is
// read once on a worker thread (prepare_desktop_types(), called by the first FileIcons); until it
// is there, files show our icons, and the callbacks of when_desktop_types_ready() run on the GUI
// thread once it is.
#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>

#include <functional>
#include <map>
#include <string>

namespace gui {

class FileIcons {
 public:
  // Adds the folder and file icons to `list` (16x16), which must outlive this object.
  explicit FileIcons(wxImageList& list);

  int folder() const { return folder_; }
  // The icon for a file named `name`.
  int file(const std::string& name);

 private:
  wxImageList& list_;
  int folder_ = -1;
  int generic_file_ = -1;
  std::map<std::string, int> by_extension_;
  std::map<std::string, int> provisional_;  // before the desktop's database is read
};

// The desktop's icon for files with the extension `ext` (without the dot), 16x16; an invalid
// bitmap when the desktop knows no type or no icon for it, or its database isn't read yet.
wxBitmap desktop_file_icon(const std::string& ext);

// Starts reading the desktop's type database, once per process. GUI thread.
void prepare_desktop_types();
bool desktop_types_ready();
// Waits until the reader has finished: the toolkit must not go while it reads. GUI thread.
void finish_desktop_types();
// Runs `fn` on the GUI thread once the database is read (not at all when it is already).
void when_desktop_types_ready(std::function<void()> fn);

// Our own image name for common extensions ("filetype_pdf"); empty for the others.
std::string fallback_icon_name(const std::string& ext);

}  // namespace gui
