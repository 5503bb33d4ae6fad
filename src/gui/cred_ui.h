// The input side of the live key check: the Id and Secret fields, coloured by the check's status,
// and a one-line status display that shows at most one of its entries.
#pragma once

#include <wx/colour.h>
#include <wx/panel.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "gui/cred_check.h"

class wxTextCtrl;

namespace gui {

// A line that shows one of its entries (an icon and a text, or any window) at a time, or none.
class StatusLine : public wxPanel {
 public:
  explicit StatusLine(wxWindow* parent);
  // Adds an entry made of the image `icon` and `text`.
  void add_entry(const std::string& key, const std::string& icon, const std::string& text);
  // Adds an entry whose content the caller built with this line as its parent.
  void add_entry(const std::string& key, wxWindow* content);
  // Shows the entry `key` (none: no entry).
  void show(const std::optional<std::string>& key);
  // The entry shown, if any.
  std::optional<std::string> shown() const { return shown_; }

 private:
  std::map<std::string, wxWindow*> entries_;
  std::optional<std::string> shown_;
};

// An image followed by a text, side by side.
wxWindow* icon_label(wxWindow* parent, const std::string& icon, const std::string& text);

class S3CredUi {
 public:
  // Field colours by status, as red, green, blue; none: the system's colour.
  struct FieldColours {
    std::optional<wxColour> id;
    std::optional<wxColour> secret;
  };
  static std::optional<FieldColours> colours_for(CredStatus status);

  // Builds the fields (preset to `id` and `secret`) and the status line as children of `parent`,
  // and adds its status handler to `checker` before any of the caller's. `endpoint` gives the
  // endpoint the check is to use (the one being edited).
  S3CredUi(wxWindow* parent, S3CredChecker& checker, const std::string& id,
           const std::string& secret, std::function<vesk::aws::S3Endpoint()> endpoint);

  // Hands the trimmed fields and the endpoint to the checker and classifies them.
  void on_input();

  wxTextCtrl* txt_id = nullptr;
  wxTextCtrl* txt_secret = nullptr;
  StatusLine* status = nullptr;
  // Which entry of the status line each status shows; a status without one shows none.
  std::map<CredStatus, std::string> status_keys;

 private:
  void show_status(std::optional<CredStatus> status);

  S3CredChecker& checker_;
  std::function<vesk::aws::S3Endpoint()> endpoint_;
};

}  // namespace gui
