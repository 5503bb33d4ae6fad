// The about box of the Help menu: the product's name, version and revision, its website, the
// copyright line and the credits, in an HTML view whose links open in the desktop's browser.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxHtmlWindow;

namespace gui {

// The page the about box shows: identity from the App service (name, version, website), the
// copyright line and the credits from the build metadata. "(c)" in the copyright line becomes the
// copyright sign.
std::string about_html();

// The dialog "About <name>": made, shown and destroyed on the GUI thread.
class AboutDialog : public wxDialog {
 public:
  explicit AboutDialog(wxWindow* parent);

  wxHtmlWindow* view() const { return view_; }
  wxButton* ok_button() const { return ok_; }

 private:
  wxHtmlWindow* view_ = nullptr;
  wxButton* ok_ = nullptr;
};

// Shows the about box, modal and centred on `parent` (the main window), and returns when it has
// been closed.
void show_about_dlg(wxWindow* parent);

}  // namespace gui
